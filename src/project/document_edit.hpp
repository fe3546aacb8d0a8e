#pragma once

#include <string>
#include <vector>

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::project {

// One change of the document in memory by an operation that edits it in place (the page and
// block operations), saved as a whole: the change stays only when its save succeeds.
//
// Before it changes a member, the operation names it with keep(), or removes it with erase().
// When the save fails, or the operation throws before saving, every kept member is put back
// (at its place in the key order) and the current page is restored: the document, the current
// page and the revision are as they were before the change. Only the members named are copied,
// never the whole document.
//
// Holds the project lock for its whole life.
class DocumentEdit {
  public:
    // A member of the document by its keys from the top level, such as {"blocks_data", id, field}.
    using Path = std::vector<std::string>;

    explicit DocumentEdit(Store& store);
    ~DocumentEdit(); // takes the change back unless save() succeeded
    DocumentEdit(const DocumentEdit&) = delete;
    DocumentEdit& operator=(const DocumentEdit&) = delete;

    // The document to change.
    Json& document();

    // Remembers the member at `path` (or that it is missing) before the caller changes or
    // replaces it. The caller may change it or add it, but must not remove it, nor any member on
    // the way to it: removals go through erase(). REQUIRES: `path` is not empty.
    void keep(const Path& path);

    // Removes the member at `path`, when there is one, remembering it and its position.
    void erase(const Path& path);

    // Sets the current page; the previous one comes back with the rest of the change.
    void set_current_page(std::string page);

    // Saves the document as it stands (without ai_settings) and keeps the change: the store
    // normalises it, raises the revision and refreshes the stylesheets, as for any save. Throws
    // the save's error after taking the change back.
    void save();

  private:
    struct Undo;
    void undo() noexcept;

    Store::Locked lock_;
    Store& store_;
    std::vector<Undo> undo_log_;
    std::optional<std::string> previous_page_;
    bool saved_ = false;
};

} // namespace folio::project
