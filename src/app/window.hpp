#pragma once

#include <string>

namespace folio::app {

enum class WindowKind { app_window, default_browser, none };

// Opens `url` for the user: an app-mode window of the first Chromium-family browser on PATH
// (chromium, chromium-browser, google-chrome, google-chrome-stable, microsoft-edge; 1400×900,
// its own profile folder under the user's cache), else the default browser (xdg-open), else
// prints "Open this address in a browser: URL". With FOLIO_NO_BROWSER=1, or when there is no
// display (neither DISPLAY nor WAYLAND_DISPLAY set), opens nothing and prints that line. Never
// blocks on the browser: xdg-open is given a few seconds to report a failure, then left running.
WindowKind open_window(const std::string& url);

} // namespace folio::app
