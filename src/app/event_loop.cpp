/*
 * Wraps a single asio io_context that is run on one thread. post and schedule hand work to it from
 * any thread. Timers and the signal set are kept alive by shared ownership rather than by members
 * that callers manage.
 */
#include "app/event_loop.hpp"

#include <csignal>
#include <utility>

#include <boost/asio.hpp>

namespace folio::app {

// The concurrency hint of 1 tells asio that only one thread runs this context.
EventLoop::EventLoop() : context_(std::make_unique<boost::asio::io_context>(1)) {}

EventLoop::~EventLoop() = default;

void EventLoop::run() {
    context_->run();
}

void EventLoop::stop() {
    context_->stop();
}

void EventLoop::post(std::function<void()> fn) {
    boost::asio::post(*context_, std::move(fn));
}

void EventLoop::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The timer is created on the loop's thread so that this may be called from any thread.
    boost::asio::post(*context_, [this, delay, fn = std::move(fn)]() mutable {
        // The timer is owned by a shared_ptr captured in its own handler, so it lives until the
        // wait ends; a cancelled or failed wait skips `fn`.
        auto timer = std::make_shared<boost::asio::steady_timer>(*context_, delay);
        timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& error) {
            if (!error) {
                fn();
            }
        });
    });
}

} // namespace folio::app

namespace folio::app {

void EventLoop::on_termination(std::function<void()> fn) {
    // The signal set is armed once, so `fn` runs at most once; `signals_` keeps it alive after
    // this returns.
    auto signals = std::make_shared<boost::asio::signal_set>(*context_, SIGINT, SIGTERM, SIGHUP);
    signals->async_wait([fn = std::move(fn)](const boost::system::error_code& error, int) {
        if (!error) {
            fn();
        }
    });
    signals_ = std::move(signals);
}

} // namespace folio::app
