#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/coded_error.hpp"

namespace folio::app {

// No dialog program can run: neither zenity nor kdialog is there (code "no_dialog_program"),
// or neither DISPLAY nor WAYLAND_DISPLAY is set (code "no_display").
struct DialogUnavailable : CodedError {
    using CodedError::CodedError;
    static DialogUnavailable no_program() {
        return {"no_dialog_program", "No file dialog available: install zenity"};
    }
    static DialogUnavailable no_display() {
        return {"no_display", "No display to show a file dialog on"};
    }
};

// The dialogs run zenity, or kdialog when zenity is missing, and wait for it. Either needs a
// display (DISPLAY or WAYLAND_DISPLAY set); without one, or without either program, they throw
// DialogUnavailable. An exit status other than 0 (chosen) or 1 (cancelled), for example a
// dialog program that crashed, throws std::runtime_error naming the program and the status.

// The folder dialog, titled "Projektmappa kiválasztása". Nothing when cancelled, and nothing when
// the answer is not an existing folder (a name typed into the dialog), which counts as a cancel.
std::optional<std::filesystem::path> choose_folder();

// The picture dialog starting in `project_folder` (the home folder when that is empty); one
// picture, or several with `multiple`, in the dialog's order. Paths without a
// .jpg/.jpeg/.png/.webp extension (any case) are dropped; empty when cancelled.
std::vector<std::filesystem::path> choose_images(const std::filesystem::path& project_folder,
                                                 bool multiple);

} // namespace folio::app
