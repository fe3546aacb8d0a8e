#include "app/window.hpp"

#include "app/process.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/html_text.hpp"
#include "common/paths.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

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

void print_address(const WindowAddress& address) {
    if (!address.printed) {
        print_open_address(address.url);
    }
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

// The folder of the redirect files: $XDG_RUNTIME_DIR/folio when that variable names a folder,
// else the cache folder's folio.
std::filesystem::path redirect_folder() {
    std::error_code ec;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) {
        return std::filesystem::path{runtime} / "folio";
    }
    return user_cache_folder() / "folio";
}

// Makes `folder` (mode 0700) when missing and checks that it is a real folder of this user's
// that no one else may enter; the token must not be readable by anyone else.
bool private_folder(const std::filesystem::path& folder, std::string& problem) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        problem = "not a folder of this user's";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

void print_open_address(const std::string& url) {
    folio::console_line("Open this address in a browser: " + url);
}

std::filesystem::path redirect_file_path(int port) {
    return redirect_folder() / ("open-" + std::to_string(port) + ".html");
}

bool write_redirect_file(const std::filesystem::path& path, const std::string& url) {
    std::string problem;
    if (!private_folder(path.parent_path(), problem)) {
        folio::console_line("[Main] Cannot use " + path.parent_path().string() +
                            " for the window's start page: " + problem);
        return false;
    }
    const std::string target = escape_html(url);
    // No script: the refresh alone sends the browser on, and the link serves when refreshes
    // are turned off. The referrer policy keeps the file's name out of the editor's requests.
    const std::string page = "<!DOCTYPE html>\n"
                             "<html lang=\"hu\">\n"
                             "<head>\n"
                             "<meta charset=\"utf-8\">\n"
                             "<meta name=\"referrer\" content=\"no-referrer\">\n"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" +
                             target +
                             "\">\n"
                             "<title>Folio</title>\n"
                             "</head>\n"
                             "<body>\n"
                             "<p><a href=\"" +
                             target +
                             "\">Folio megnyitása</a></p>\n"
                             "</body>\n"
                             "</html>\n";
    try {
        folio::write_file_atomic(path, page, false, 0600);
    } catch (const std::exception& e) {
        folio::console_line(std::string("[Main] Cannot write the window's start page: ") +
                            e.what());
        return false;
    }
    return true;
}

std::string file_url(const std::filesystem::path& path) {
    return "file://" + folio::percent_encode_path(path.string());
}

WindowKind open_window(const WindowAddress& address) {
    if (const char* no_browser = std::getenv("FOLIO_NO_BROWSER");
        no_browser != nullptr && std::string_view{no_browser} == "1") {
        print_address(address);
        return WindowKind::none;
    }
    // A browser started without a display dies at once and xdg-open may fall back to a text
    // browser with no terminal: the printed address is all that can help there. Without the
    // redirect file the address would have to go on a command line: printed it stays private.
    if ((!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) || address.redirect.empty()) {
        print_address(address);
        return WindowKind::none;
    }
    const std::string start = file_url(address.redirect);
    for (const char* browser : APP_BROWSERS) {
        if (!find_on_path(browser)) {
            continue;
        }
        if (spawn_detached({browser, "--app=" + start, "--window-size=1400,900",
                            "--user-data-dir=" + browser_profile().string()})) {
            return WindowKind::app_window;
        }
    }
    const auto opened = spawn_detached_and_wait({"xdg-open", start}, XDG_OPEN_WAIT);
    if (opened.started && opened.exit_code.value_or(0) == 0) {
        return WindowKind::default_browser;
    }
    print_address(address);
    return WindowKind::none;
}

} // namespace folio::app
