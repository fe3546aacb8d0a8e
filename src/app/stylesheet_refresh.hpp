// The project's stylesheets kept in step with its document: style.css in the project folder and
// the editor's copy of it, preview.css, which the server hands to the preview.
#pragma once

#include <filesystem>
#include <mutex>

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::app {

class StylesheetRefresh {
  public:
    // preview.css goes into `web_folder` (the editor's files), else, when that folder does not
    // take it (an installed, read-only copy), into `fallback_folder`.
    StylesheetRefresh(std::filesystem::path web_folder, std::filesystem::path fallback_folder);

    // The store's observers: the stylesheets are written when a folder opens (a failure fails the
    // open) and after every save (a failure is printed; the save stands).
    project::StoreObservers observers();

    // Writes style.css for the theme and font of `document` into `folder` and copies it to
    // preview.css. Throws when style.css cannot be written; a preview.css that cannot be written
    // leaves the previous one.
    void write(const std::filesystem::path& folder, const project::Json& document);

    // Where the last preview.css was written; empty before the first. Any thread.
    std::filesystem::path preview_css_path() const;

  private:
    std::filesystem::path web_folder_;
    std::filesystem::path fallback_folder_;
    mutable std::mutex mutex_;
    std::filesystem::path preview_path_;
};

} // namespace folio::app
