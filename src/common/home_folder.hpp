// The user's home folder, from which the per-user folders (cache, configuration) are found.
#pragma once

#include <filesystem>

namespace folio {

// What home_folder gives when neither $HOME nor the password database names a folder.
enum class HomeFallback {
    // "/": a folder that is always there, for a place to start a dialog or put a cache under.
    root_folder,
    // The current working folder, as command-line tools fall back to it for their settings.
    current_folder,
};

// $HOME when set and not empty, else the home folder of the password database's entry for the
// real user, else the fallback. Throws only as std::filesystem::current_path does, when the
// current folder is asked for and cannot be learnt.
std::filesystem::path home_folder(HomeFallback fallback);

} // namespace folio
