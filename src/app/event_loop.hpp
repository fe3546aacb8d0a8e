#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace folio::app {

// The program's one event loop (an asio io_context on the main thread): the server, every
// WebSocket session, every operation and the lifecycle timers run on it, one at a time.
class EventLoop {
  public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs the loop on the calling thread until stop() or until nothing is left to do.
    void run();

    // Makes run() return. Any thread.
    void stop();

    // Runs `fn` on the loop's thread. Any thread.
    void post(std::function<void()> fn);

    // Runs `fn` once on the loop's thread after `delay`. Any thread.
    void schedule(std::chrono::milliseconds delay, std::function<void()> fn);

    // Runs `fn` on the loop's thread when the process is asked to end (SIGINT, SIGTERM,
    // SIGHUP), instead of dying where it stands. Call once, on the loop's thread.
    void on_termination(std::function<void()> fn);

    boost::asio::io_context& context() { return *context_; }

  private:
    std::unique_ptr<boost::asio::io_context> context_;
    std::shared_ptr<void> signals_;
};

} // namespace folio::app
