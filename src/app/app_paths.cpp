/*
 * Finds the application folder from the running program's own path, read from /proc/self/exe, and
 * prefers the program's folder when it holds web/index.html.
 */
#include "app/app_paths.hpp"

#include <system_error>

namespace folio::app {

std::filesystem::path find_app_root() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        exe = std::filesystem::absolute("folio");
    }
    const auto folder = exe.parent_path();
    if (std::filesystem::is_regular_file(folder / "web" / "index.html", error)) {
        return folder;
    }
    return (folder / ".." / "share" / "folio").lexically_normal();
}

} // namespace folio::app
