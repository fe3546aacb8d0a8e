#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace folio::app {

enum class WindowKind { app_window, default_browser, none };

// What the window opens. `url` is the tokened address of the editor: it is what a person is
// shown when no window can be opened. A browser is handed `redirect` instead, a file that only
// the user can read and that sends the browser on to `url`: any user of the machine can read a
// process's command line (/proc/PID/cmdline), so the token never goes on one.
struct WindowAddress {
    std::string url;
    std::filesystem::path redirect; // empty when no redirect file could be written
    // True when the address was printed already (the program prints its own at every start):
    // a window that cannot be opened then prints nothing more.
    bool printed = false;
};

// Where the redirect file of the instance serving on `port` lives: open-PORT.html in the folder
// folio of $XDG_RUNTIME_DIR (private to the user, emptied at log-out), else of the user's cache
// folder. The folder is made with mode 0700 when missing.
std::filesystem::path redirect_file_path(int port);

// Writes the redirect file for `url` at `path` with mode 0600: a page that sends the browser on
// to `url` at once. Prints a line and returns false when it cannot be written, or when its
// folder is not a folder of this user's that only this user may enter.
bool write_redirect_file(const std::filesystem::path& path, const std::string& url);

// Opens the editor for the user: an app-mode window of the first Chromium-family browser on
// PATH (chromium, chromium-browser, google-chrome, google-chrome-stable, microsoft-edge;
// 1400×900, its own profile folder under the user's cache), else the default browser
// (xdg-open), both on the redirect file's file:// address; else prints "Open this address in a
// browser: URL". With FOLIO_NO_BROWSER=1, with no display (neither DISPLAY nor WAYLAND_DISPLAY
// set) or without a redirect file, opens nothing and prints that line. Never blocks on the
// browser: xdg-open is given a few seconds to report a failure, then left running.
WindowKind open_window(const WindowAddress& address);

// Prints "Open this address in a browser: URL", the line a person (or a script) starts from.
void print_open_address(const std::string& url);

// The file:// URL of an absolute path, its bytes percent-encoded where a URL path needs it.
std::string file_url(const std::filesystem::path& path);

} // namespace folio::app
