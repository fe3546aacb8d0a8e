#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/coded_error.hpp"
#include "project/document.hpp"

namespace folio::project {

// The message of every operation that would write while no project folder is open.
inline constexpr const char* NO_FOLDER_OPEN = "No project folder is open";

// Thrown with NO_FOLDER_OPEN by whatever needs an open folder; its code is "no_folder".
struct NoFolderOpen : CodedError {
    NoFolderOpen() : CodedError("no_folder", NO_FOLDER_OPEN) {}
};

// Asks the user for a folder; nothing when the user cancels. Plugged in by the application
// (a dialog program) and by tests (a lambda).
using FolderChooser = std::function<std::optional<std::filesystem::path>()>;

// What the application does when the document in memory comes from projekt.json or goes to it
// (the stylesheets written beside it). Each runs under the project lock, on the thread of the
// open or the save, with the open folder and the document as it now stands.
struct StoreObservers {
    // An open has read the folder's document and takes effect when this returns. Throwing fails
    // the open, which then changes nothing.
    std::function<void(const std::filesystem::path& folder, const Json& document)> opening;
    // A save has taken effect (save_project_data, a DocumentEdit, the manual repair, an AI
    // merge): projekt.json and the document in memory are the new ones. The save stands whatever
    // happens here, so this reports its own failures; an exception it lets out is printed.
    std::function<void(const std::filesystem::path& folder, const Json& document)> saved;
    // The document in memory is another one, whoever changed it (an open, or any save above),
    // and `revision` is its new number; called after `opening` or `saved`. Reports its own
    // failures, like `saved`.
    std::function<void(std::uint64_t revision, const Json& document)> changed;
};

class DocumentEdit;

// Owns the state record and the project lock, and numbers the changes of the document: the
// revision and the openings. Every public method takes the lock itself; the lock is recursive,
// so operations holding it may call each other. Whoever needs several members of the state to
// agree, or a read-modify-save of the document, holds the lock through lock().
//
// The document in memory changes only as a whole step that has succeeded: an open that fails,
// or a save whose projekt.json cannot be written, leaves the folder, the document, the current
// page and the revision as they were. The document is normalised right after each load and
// each save, so reading it never changes it.
class Store {
  public:
    // The project lock, held from lock() until this goes out of scope, and the state record it
    // guards. Change the document through save_project_data or a DocumentEdit, never directly.
    class Locked {
      public:
        AppState& state() { return store_.state_; }

      private:
        friend class Store;
        explicit Locked(Store& store) : lock_(store.mutex_), store_(store) {}
        std::lock_guard<std::recursive_mutex> lock_;
        Store& store_;
    };

    explicit Store(StoreObservers observers = {});

    // Takes the project lock for the life of the returned guard (waiting for a holder on another
    // thread). Hold it for the whole of any read-modify-save of the document.
    Locked lock() { return Locked(*this); }

    // Takes the project lock and never gives it back: the program's last step before it exits,
    // so that a save under way (an AI edit's) finishes whole and no other starts.
    void lock_for_exit();

    // Shows the chooser (without the lock); on a choice opens that folder (open_folder). False
    // when cancelled. Throws, changing nothing, when the folder cannot be opened.
    bool select_working_directory(const FolderChooser& choose);

    // Opens `folder` as the project folder: makes `kepek` and `munkaim`, loads projekt.json by
    // merging it over a fresh default document, tells the `opening` observer, and removes
    // temporary files left by an interrupted save. The current page becomes "index".
    // A projekt.json that cannot be read, is not JSON or is not a JSON object does not stop the
    // open: the document is the default one, load_error() says what was wrong, and the file is
    // moved aside (set_aside_unreadable) before anything writes projekt.json over it.
    // Throws when the folders cannot be made or the observer throws; nothing has changed then.
    void open_folder(const std::filesystem::path& folder);

    // A copy of the document. Changes nothing. Throws when `pages` is not an object.
    Json get_project_data();

    std::string get_current_page();
    void set_current_page(std::string page_name);

    // Saves `new_data` as the document: strips ai_settings, writes projekt.json atomically, then
    // takes it as the document in memory (normalised) and tells the `saved` observer. Returns
    // "Saved successfully!". Throws, changing nothing in memory, when no folder is open
    // (NO_FOLDER_OPEN), when `new_data` is not an object or its `pages` not an object, and when
    // projekt.json cannot be written.
    std::string save_project_data(Json new_data);

    // Raised once on every change of the document in memory: an open, a save, an edit.
    std::uint64_t revision();

    // The number of successful opens so far. Work prepared from one opening (an AI answer) is
    // not merged into the document of a later one.
    std::uint64_t openings();

    // Why the open folder's projekt.json failed to load; empty when it loaded (or was missing).
    std::string load_error();

    // {"folder": path or null, "current_page", "revision", "document"}, plus "load_error" when
    // the open folder's projekt.json failed to load. Changes nothing.
    Json get_project_state();

    // Saves `new_data` when `base_revision` is current: {"success": true, "revision"}; otherwise
    // {"success": false, "conflict": true, "revision", "document"} and nothing changes.
    Json save_project_revision(Json new_data, std::uint64_t base_revision);

    // The open folder, empty when none is open.
    std::filesystem::path work_dir();

    // True when a folder is open and still exists.
    bool project_open();

    // Throws NoFolderOpen when no folder is open.
    void require_open();

  private:
    friend class DocumentEdit;

    // Writes `document` as projekt.json of the open folder, first moving aside a projekt.json
    // that failed to load. Changes nothing in memory. Throws when no folder is open, when the
    // document or its `pages` is not an object, and when the file cannot be written.
    // REQUIRES: the project lock is held.
    void write_document(const Json& document);

    // The steps after the document in memory became the one just written: normalises it,
    // raises the revision and tells the `saved` and `changed` observers (an exception from
    // either is printed).
    // REQUIRES: the project lock is held.
    void after_save();

    // Tells the `changed` observer of the document now in memory; an exception from it is
    // printed. REQUIRES: the project lock is held.
    void tell_changed();

    // Prints the line that says ai_settings is dropped from a saved document.
    static void print_ai_settings_removed();

    StoreObservers observers_;
    std::recursive_mutex mutex_;
    AppState state_;
    std::uint64_t revision_ = 0;
    std::uint64_t openings_ = 0;
    std::string load_error_;         // see load_error()
    bool set_aside_pending_ = false; // the file that failed to load is still at projekt.json
};

} // namespace folio::project
