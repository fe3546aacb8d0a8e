/*
 * Tracks one connection's outgoing messages: push counts bytes against the cap and says when to
 * start a write, write_finished releases the front and says whether to go on, and close drops the
 * waiting messages but keeps the one in flight.
 */
#include "app/outbound_queue.hpp"

#include <utility>

namespace folio::app {

OutboundQueue::Push OutboundQueue::push(std::shared_ptr<const std::string> message) {
    if (closed_) {
        return Push::closed;
    }
    // An empty queue takes any size: with a 100-byte cap, a 500-byte message passes when unsent_
    // is 0.
    if (unsent_ > 0 && unsent_ + message->size() > max_unsent_) {
        return Push::over_limit;
    }
    unsent_ += message->size();
    queue_.push_back(std::move(message));
    if (writing_) {
        return Push::queued;
    }
    writing_ = true;
    return Push::write_now;
}

bool OutboundQueue::write_finished() {
    unsent_ -= queue_.front()->size();
    queue_.pop_front();
    writing_ = !closed_ && !queue_.empty();
    return writing_;
}

void OutboundQueue::close() {
    closed_ = true;
    // Everything but the message in flight goes at once.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
        unsent_ -= queue_.back()->size();
        queue_.pop_back();
    }
}

} // namespace folio::app
