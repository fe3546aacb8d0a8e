// Work taken off the loop and done in the order it came, on one thread of its own: the block
// previews, whose pictures may need their variants made first.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace folio::app {

class BackgroundQueue {
  public:
    BackgroundQueue() = default;
    // Does what is queued, then ends its thread.
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Queues `work`, which runs after everything queued before it, on the queue's thread (made
    // on first use). `work` reports its own failures. Any thread.
    void post(std::function<void()> work);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queued_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace folio::app
