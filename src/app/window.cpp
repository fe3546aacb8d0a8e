#include "app/window.hpp"

#include "app/process.hpp"
#include "common/console.hpp"

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace folio::app {
namespace {

constexpr std::array<const char*, 5> APP_BROWSERS = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"};

// xdg-open normally hands the address to the desktop and returns at once; some set-ups run the
// browser in the foreground, which must not hold up the server.
constexpr std::chrono::milliseconds XDG_OPEN_WAIT{3000};

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void print_address(const std::string& url) {
    folio::console_line("Open this address in a browser: " + url);
}

// Our own profile keeps the app window apart from the user's browsing and lets the window open
// even while the user's browser runs. Cookies (our token's among them) live there: owner only.
std::filesystem::path browser_profile() {
    auto profile = user_cache_folder() / "folio" / "browser-profile";
    std::error_code ec;
    std::filesystem::create_directories(profile.parent_path(), ec);
    ::mkdir(profile.c_str(), 0700);
    return profile;
}

} // namespace

WindowKind open_window(const std::string& url) {
    if (const char* no_browser = std::getenv("FOLIO_NO_BROWSER");
        no_browser != nullptr && std::string_view{no_browser} == "1") {
        print_address(url);
        return WindowKind::none;
    }
    // A browser started without a display dies at once and xdg-open may fall back to a text
    // browser with no terminal: the printed address is all that can help there.
    if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
        print_address(url);
        return WindowKind::none;
    }
    for (const char* browser : APP_BROWSERS) {
        if (!find_on_path(browser)) {
            continue;
        }
        if (spawn_detached({browser, "--app=" + url, "--window-size=1400,900",
                            "--user-data-dir=" + browser_profile().string()})) {
            return WindowKind::app_window;
        }
    }
    const auto opened = spawn_detached_and_wait({"xdg-open", url}, XDG_OPEN_WAIT);
    if (opened.started && opened.exit_code.value_or(0) == 0) {
        return WindowKind::default_browser;
    }
    print_address(url);
    return WindowKind::none;
}

} // namespace folio::app
