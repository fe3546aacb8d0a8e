/*
 * Tries a non-empty $HOME first, then the password entry for getuid(), and only then the caller's
 * chosen fallback.
 */
#include "common/home_folder.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace folio {

std::filesystem::path home_folder(HomeFallback fallback) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // An entry whose pw_dir is null is skipped rather than returned.
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return fallback == HomeFallback::root_folder ? std::filesystem::path("/")
                                                 : std::filesystem::current_path();
}

} // namespace folio
