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

// Exposed operation pick_image: the picked picture's project-relative path, its variants made
// at once, or null when nothing is picked. Throws NO_FOLDER_OPEN (showing no dialog) while no
// project folder is open. Takes the project lock only after the dialog has closed.
project::Json pick_image(project::Store& store, const ImageChooser& choose);

// Exposed operation pick_images_multiselect: the same for several pictures, as a list in the
// dialog's order; empty when nothing is picked.
project::Json pick_images_multiselect(project::Store& store, const ImageChooser& choose);

} // namespace folio::images
