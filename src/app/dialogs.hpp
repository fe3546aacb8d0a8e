#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace folio::app {

// No dialog program can run (neither zenity nor kdialog, or no display).
struct DialogUnavailable : std::runtime_error {
    DialogUnavailable() : std::runtime_error("No file dialog available: install zenity") {}
};

// The folder dialog, titled "Select Project Folder". Nothing when cancelled.
// Throws DialogUnavailable.
std::optional<std::filesystem::path> choose_folder();

// The picture dialog starting in `project_folder`; one picture, or several with `multiple`.
// Paths without a .jpg/.jpeg/.png/.webp extension (any case) are dropped; empty when cancelled.
// Throws DialogUnavailable.
std::vector<std::filesystem::path> choose_images(const std::filesystem::path& project_folder,
                                                 bool multiple);

} // namespace folio::app
