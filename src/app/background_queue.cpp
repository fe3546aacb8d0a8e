/*
 * Runs posted work in order on one thread that starts on first use. The destructor's stop flag
 * lets that thread finish the queue before it is joined.
 */
#include "app/background_queue.hpp"

namespace folio::app {

BackgroundQueue::~BackgroundQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackgroundQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(work));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
}

void BackgroundQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The lock is released while each piece of work runs, so work may post more work without a
        // deadlock.
        wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) {
            return; // stopping, with nothing left
        }
        auto work = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace folio::app
