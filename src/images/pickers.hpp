#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "project/store.hpp"

namespace folio::images {

// Shows a picture dialog starting in `project_folder`: one picture, or several with `multiple`,
// in the dialog's order; empty when the user picks nothing. Plugged in by the application (the
// dialog program) and by tests.
using ImageChooser = std::function<std::vector<std::filesystem::path>(
    const std::filesystem::path& project_folder, bool multiple)>;

// The project-relative path ("/"-separated) of a picked picture. A picture outside `root` is
// first copied into kepek/ (a number added to its name when the name is taken) and the copy's
// path is returned, so the preview and the published site can reach it. Throws when the copy
// fails.
std::string picked_picture_path(const std::filesystem::path& root,
                                const std::filesystem::path& picked);

// Told after each picked picture's variants are made: `done` of `total`, and its path.
using PickProgress =
    std::function<void(std::size_t done, std::size_t total, const std::string& path)>;

// Exposed operation pick_image: the picked picture's project-relative path, its variants made
// at once, or null when nothing is picked. Throws NO_FOLDER_OPEN (showing no dialog) while no
// project folder is open. The project lock is not held: the dialog and the variants take long,
// and the open folder is read once the dialog has closed (an open made meanwhile wins, and the
// pictures go to the folder open when the dialog closed).
project::Json pick_image(project::Store& store, const ImageChooser& choose,
                         const PickProgress& progress = {});

// Exposed operation pick_images_multiselect: the same for several pictures, as a list in the
// dialog's order; empty when nothing is picked.
project::Json pick_images_multiselect(project::Store& store, const ImageChooser& choose,
                                      const PickProgress& progress = {});

} // namespace folio::images
