#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace folio::app {

// Decides, each time a page's connection closes, whether the program ends or keeps running.
// While any page is still connected it keeps running. Once none is: a real close of the window
// (announced by the page), a page refresh (the page comes back and asks whether a project is
// open), a lost connection with a project open (keeps running), or no project open (ends). Runs
// on the loop's thread only; it needs no lock.
class Lifecycle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Hooks {
        std::function<Clock::time_point()> now;
        // Calls the function once after the delay, on the loop's thread.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
        std::function<bool()> project_open;
        // The number of pages connected now.
        std::function<std::size_t()> pages_connected;
        // Ends the program with exit code 0. Expected not to return.
        std::function<void()> exit;
    };

    static constexpr std::chrono::milliseconds EXIT_CHECK_DELAY{3000};
    static constexpr std::chrono::milliseconds RECHECK_DELAY{2000};
    static constexpr std::chrono::milliseconds REFRESH_WINDOW{2000};

    explicit Lifecycle(Hooks hooks);

    // The page announces that its window really closes: "close_acknowledged".
    std::string signal_window_close();

    // The page (re)loaded: clears the pending close; whether a project is open.
    bool check_if_project_loaded();

    // A page's connection closed; `still_open` connections remain. Schedules an exit check.
    void on_close(std::size_t still_open);

    // The exit check, 3000 ms after a close (and 2000 ms after a refresh wait). Does nothing
    // but print a line while a page is connected: the check of the last page's close decides.
    void delayed_exit();

    bool user_intentionally_closing() const { return user_intentionally_closing_; }
    std::optional<Clock::time_point> websocket_disconnect_time() const {
        return websocket_disconnect_time_;
    }

  private:
    Hooks hooks_;
    bool user_intentionally_closing_ = false;
    std::optional<Clock::time_point> websocket_disconnect_time_;
};

} // namespace folio::app
