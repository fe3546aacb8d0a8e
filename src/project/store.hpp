#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "project/document.hpp"

namespace folio::project {

// The message of every operation that would write while no project folder is open.
inline constexpr const char* NO_FOLDER_OPEN = "No project folder is open";

// Asks the user for a folder; nothing when the user cancels. Plugged in by the application
// (a dialog program) and by tests (a lambda).
using FolderChooser = std::function<std::optional<std::filesystem::path>()>;

struct StoreOptions {
    std::filesystem::path web_folder;       // the editor's folder; preview.css goes here
    std::filesystem::path preview_fallback; // where preview.css goes when web_folder is read-only
};

// Repairs known damage of a loaded document in place and returns it (console lines as it goes).
// Never throws: a failure prints "[Data Repair Error] ..." and returns `data` as it stands.
Json& repair_corrupted_project_data(Json& data);

// Owns the state record and the project lock. Every public method takes the lock itself; the
// lock is recursive, so operations holding it may call each other.
class Store {
  public:
    explicit Store(StoreOptions options);

    // The project lock. Hold it for the whole of any read-modify-save of the document.
    std::recursive_mutex& mutex() { return mutex_; }

    // The state record. REQUIRES: the project lock is held.
    AppState& state() { return state_; }

    // Shows the chooser (without the lock); on a choice opens that folder: makes `kepek` and
    // `munkaim`, loads projekt.json and refreshes the preview stylesheet. False when cancelled.
    bool select_working_directory(const FolderChooser& choose);

    // Opens `folder` as the project folder (the part of select_working_directory after the
    // dialog). Throws when the folders cannot be made; work_dir already holds `folder` then.
    void open_folder(const std::filesystem::path& folder);

    // Merges projekt.json of the open folder over the document in memory and normalises it.
    // Any failure ends the load silently (after the repair's own lines).
    void load_data_internal();

    // The document after the fetch normalisation. Throws when `pages` is not an object.
    Json get_project_data();

    std::string get_current_page();
    void set_current_page(std::string page_name);

    // Replaces the document, strips ai_settings, writes projekt.json atomically and refreshes the
    // preview stylesheet. Returns "Saved successfully!". Throws NO_FOLDER_OPEN (changing
    // nothing) when no folder is open, and the write's error when it fails.
    std::string save_project_data(Json new_data);

    // Saves the document in memory as it stands: the save step of the operations that change it
    // in place. The change stays in memory, counted as a change, even when the write fails.
    // Throws NO_FOLDER_OPEN when no folder is open, and the write's error when it fails.
    std::string save_current();

    // Repairs the document in memory and saves it: {success, message}.
    Json repair_project_data_manual();

    // Writes style.css for the document's theme and font into the open folder and copies it
    // to preview.css. Throws when style.css cannot be written. REQUIRES: a folder is open.
    void export_preview_css();

    // Raised on every change of the document in memory.
    std::uint64_t revision();

    // Marks the document as changed. REQUIRES: the project lock is held.
    void touch() { ++revision_; }

    // {"folder": path or null, "current_page", "revision", "document"}.
    Json get_project_state();

    // Saves `new_data` when `base_revision` is current: {"success": true, "revision"}; otherwise
    // {"success": false, "conflict": true, "revision", "document"} and nothing changes.
    Json save_project_revision(Json new_data, std::uint64_t base_revision);

    // The open folder, empty when none is open.
    std::filesystem::path work_dir();

    // True when a folder is open and still exists.
    bool project_open();

    // Throws std::runtime_error(NO_FOLDER_OPEN) when no folder is open.
    // REQUIRES: the project lock is held.
    void require_open() const;

    // Where the last preview.css was written; empty before the first refresh.
    std::filesystem::path preview_css_path();

  private:
    Json fetch_normalised(); // REQUIRES: lock held

    StoreOptions options_;
    std::recursive_mutex mutex_;
    AppState state_;
    std::uint64_t revision_ = 0;
    std::filesystem::path preview_path_;
};

} // namespace folio::project
