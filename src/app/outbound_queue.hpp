#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace folio::app {

// The messages waiting to go out on one WebSocket connection. One of them at a time is being
// written; the bytes not yet sent are capped, so that a page that never reads cannot make the
// server hold every answer it asks for.
class OutboundQueue {
  public:
    explicit OutboundQueue(std::size_t max_unsent_bytes) : max_unsent_(max_unsent_bytes) {}

    enum class Push {
        write_now,  // nothing was being written: start writing in_flight()
        queued,     // waits behind the write in flight
        over_limit, // would take the unsent bytes past the cap; not queued: close the connection
        closed,     // after close(): dropped
    };

    // Adds a message. A message larger than the cap is still taken when nothing else is unsent.
    Push push(std::shared_ptr<const std::string> message);

    // The message being written. REQUIRES: writing().
    const std::string& in_flight() const { return *queue_.front(); }

    // The write of in_flight() has ended, well or not: releases it. True when another message
    // waits and its write should start now; always false after close().
    // REQUIRES: writing().
    bool write_finished();

    // Takes no more messages and drops the waiting ones. The one in flight stays alive until
    // write_finished(), as the write still reads from it.
    void close();

    bool writing() const { return writing_; }
    bool closed() const { return closed_; }
    // The bytes of the message in flight and of those waiting.
    std::size_t unsent_bytes() const { return unsent_; }

  private:
    std::size_t max_unsent_;
    std::deque<std::shared_ptr<const std::string>> queue_; // the front is in flight when writing_
    std::size_t unsent_ = 0;
    bool writing_ = false;
    bool closed_ = false;
};

} // namespace folio::app
