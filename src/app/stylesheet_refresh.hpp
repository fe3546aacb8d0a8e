// The project's look kept in step with its document: style.css in the project folder, and the
// stylesheet of the editor's preview, which the server hands out from memory as /preview.css.
// Each running program, and so each person on a machine, previews its own open project.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::app {

// The theme and font of a document as the stylesheet takes them: a missing theme is "Dark", a
// missing font the default font, and a value that is not a text its JSON text.
struct Look {
    std::string theme;
    std::string font;

    static Look of(const project::Json& document);
};

class StylesheetRefresh {
  public:
    // Until a folder opens, the preview has the default look.
    StylesheetRefresh();

    // The store's observers: style.css is written when a folder opens (a failure fails the open)
    // and after every save (a failure is printed; the save stands); the preview's stylesheet
    // follows every change of the document in memory.
    project::StoreObservers observers();

    // Writes style.css for the look of `document` into `folder`. Throws when it cannot.
    void write(const std::filesystem::path& folder, const project::Json& document);

    // The preview's stylesheet: style.css's text for the document in memory. Any thread.
    std::string preview_css() const;

  private:
    mutable std::mutex mutex_;
    std::string preview_css_;
    // The stylesheet of the document being opened or saved, until it is the one in memory.
    std::string pending_css_;
};

} // namespace folio::app
