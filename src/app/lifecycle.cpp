#include "app/lifecycle.hpp"

#include "common/console.hpp"

namespace folio::app {

Lifecycle::Lifecycle(Hooks hooks) : hooks_(std::move(hooks)) {}

std::string Lifecycle::signal_window_close() {
    user_intentionally_closing_ = true;
    console_line("Felhasználó bezárja az ablakot - kilépés után...");
    return "close_acknowledged";
}

bool Lifecycle::check_if_project_loaded() {
    if (user_intentionally_closing_) {
        console_line("Browser reconnected after refresh - resetting close flag");
        user_intentionally_closing_ = false;
    }
    websocket_disconnect_time_.reset();
    return hooks_.project_open();
}

void Lifecycle::on_close(std::size_t still_open) {
    websocket_disconnect_time_ = hooks_.now();
    console_line("Websocket kapcsolat szűnt meg (sockets: " + std::to_string(still_open) + ")");
    // Every close schedules its own check; earlier ones stay scheduled.
    hooks_.schedule(EXIT_CHECK_DELAY, [this] { delayed_exit(); });
}

void Lifecycle::delayed_exit() {
    if (const auto pages = hooks_.pages_connected(); pages > 0) {
        console_line("Van még csatlakozott oldal (sockets: " + std::to_string(pages) +
                     "). Az app marad futni.");
        // An announced close was that window's, and it is gone; the pages left have not
        // announced theirs, and one of them losing its connection later must not end the
        // program under it.
        user_intentionally_closing_ = false;
        return;
    }
    if (user_intentionally_closing_) {
        console_line("Felhasználó szándékosan bezárta az ablakot. A háttérfolyamat kilép.");
        hooks_.exit();
        return;
    }
    if (!hooks_.project_open()) {
        console_line("Nincs aktív projekt. A háttérfolyamat kilép.");
        hooks_.exit();
        return;
    }
    if (websocket_disconnect_time_ && hooks_.now() - *websocket_disconnect_time_ < REFRESH_WINDOW) {
        console_line("Websocket disconnect lehet F5 refresh - várakozás újracsatlakozásra (max "
                     "2mp)...");
        hooks_.schedule(RECHECK_DELAY, [this] { delayed_exit(); });
        return;
    }
    console_line("Aktív projekt van + nem volt szándékos bezárás. Az app marad futni (alvó mód "
                 "vagy háttér).");
}

} // namespace folio::app
