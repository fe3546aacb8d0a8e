/*
 * Implements the project store: opening a folder, saving the document, and numbering and
 * announcing each change. Each change follows one pattern: every step that can throw runs before
 * the state is touched, then the state is committed, then the observers hear of it. A save checks,
 * writes projekt.json, takes the document into memory, normalises it, raises the revision and
 * tells `saved` and then `changed`. Public methods call each other while holding the recursive
 * lock, for example save_project_data calling require_open.
 */
#include "project/store.hpp"

#include <stdexcept>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/document_file.hpp"
#include "project/normalise.hpp"

namespace folio::project {
namespace fs = std::filesystem;
Store::Store(StoreObservers observers) : observers_(std::move(observers)) {}

void Store::lock_for_exit() {
    // There is no guard and no unlock, so every later lock from another thread waits for ever.
    mutex_.lock();
}

bool Store::select_working_directory(const FolderChooser& choose) {
    // The chooser runs without the lock, so a dialog left open blocks no other operation.
    std::optional<fs::path> folder = choose();
    // An empty path counts as a cancel.
    if (!folder || folder->empty())
        return false;
    open_folder(*folder);
    return true;
}

void Store::open_folder(const fs::path& chosen) {
    std::lock_guard lock(mutex_);
    // Everything that can fail happens before the state changes, so a failed open leaves the
    // previous project open as it was.
    fs::path folder = fs::weakly_canonical(fs::absolute(chosen));
    // Existing folders are fine; a folder that cannot be made throws before any state changes.
    for (const char* sub : {"kepek", "munkaim"})
        fs::create_directories(folder / sub);
    LoadedDocument loaded = load_document(folder / PROJECT_FILE);
    // The observer runs before the commit, so if it throws the previous project stays open.
    if (observers_.opening)
        observers_.opening(folder, loaded.data);
    // Under the lock no save of ours is running, so these are an interrupted save's leftovers.
    remove_leftover_temporaries(folder / PROJECT_FILE);

    state_.work_dir = std::move(folder);
    state_.data = std::move(loaded.data);
    state_.current_page = "index";
    load_error_ = std::move(loaded.error);
    // A load error makes the next write move the unreadable file aside before writing.
    set_aside_pending_ = !load_error_.empty();
    ++revision_;
    ++openings_;
    tell_changed();
}

Json Store::get_project_data() {
    std::lock_guard lock(mutex_);
    const Json& data = state_.data;
    if (!data.is_object() || !data.contains("pages") || !data["pages"].is_object())
        throw std::runtime_error("The project's pages are not an object");
    return data;
}

std::string Store::get_current_page() {
    std::lock_guard lock(mutex_);
    return state_.current_page;
}

void Store::set_current_page(std::string page_name) {
    std::lock_guard lock(mutex_);
    state_.current_page = std::move(page_name);
}

void Store::require_open() {
    std::lock_guard lock(mutex_);
    if (state_.work_dir.empty())
        throw NoFolderOpen();
}

void Store::print_ai_settings_removed() {
    console_line("[Security] Removing ai_settings from project data (should be in "
                 "localStorage only)");
}

std::string Store::save_project_data(Json new_data) {
    std::lock_guard lock(mutex_);
    require_open();
    check_document(new_data);
    // The erase applies only to this by-value copy, never to the caller's document.
    if (new_data.contains("ai_settings")) {
        print_ai_settings_removed();
        new_data.erase("ai_settings");
    }
    write_document(new_data);
    // Memory is assigned only after write_document returns, so a failed write leaves the old
    // document and revision.
    state_.data = std::move(new_data);
    after_save();
    return "Saved successfully!";
}

void Store::write_document(const Json& document) {
    require_open();
    check_document(document);
    const fs::path file = state_.work_dir / PROJECT_FILE;
    // If moving the file aside throws, the flag stays set and nothing is written, so the next save
    // tries the move again.
    if (set_aside_pending_) {
        // The file that failed to load is the user's work: it is moved aside whole, never
        // replaced. Without a successful move there is no write.
        set_aside_failed_load(file, load_error_);
        set_aside_pending_ = false;
    }
    write_document_file(file, document);
}

void Store::after_save() {
    // The document is normalised after the write, so what is in memory can differ from what was
    // just written.
    normalise_saved(state_.data);
    ++revision_;
    if (observers_.saved) {
        try {
            observers_.saved(state_.work_dir, state_.data);
        } catch (const std::exception& e) {
            // projekt.json holds the document, so the save stands.
            console_line(std::string("[ERROR] The project was saved, but what follows a save "
                                     "failed: ") +
                         e.what());
        }
    }
    tell_changed();
}

void Store::tell_changed() {
    if (!observers_.changed)
        return;
    try {
        observers_.changed(revision_, state_.data);
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] The project changed, but telling of it failed: ") +
                     e.what());
    }
}

std::uint64_t Store::revision() {
    std::lock_guard lock(mutex_);
    return revision_;
}

std::uint64_t Store::openings() {
    std::lock_guard lock(mutex_);
    return openings_;
}

std::string Store::load_error() {
    std::lock_guard lock(mutex_);
    return load_error_;
}

// The document is fetched first, so a document whose `pages` is not an object throws before any
// result is built.
Json Store::get_project_state() {
    std::lock_guard lock(mutex_);
    Json document = get_project_data();
    Json result = Json::object();
    result["folder"] = state_.work_dir.empty() ? Json(nullptr) : Json(state_.work_dir.string());
    result["current_page"] = state_.current_page;
    result["revision"] = revision_;
    if (!load_error_.empty())
        result["load_error"] = load_error_;
    result["document"] = std::move(document);
    return result;
}

Json Store::save_project_revision(Json new_data, std::uint64_t base_revision) {
    std::lock_guard lock(mutex_);
    // The check and the save happen under one held lock, so no other save can slip between them.
    // For example, a client that read revision 4 after another save made it 5 gets a conflict with
    // document 5; a matching base of 4 saves and answers revision 5.
    if (base_revision != revision_) {
        Json document = get_project_data();
        Json result = Json::object();
        result["success"] = false;
        result["conflict"] = true;
        result["revision"] = revision_;
        result["document"] = std::move(document);
        return result;
    }
    save_project_data(std::move(new_data));
    return {{"success", true}, {"revision", revision_}};
}

fs::path Store::work_dir() {
    std::lock_guard lock(mutex_);
    return state_.work_dir;
}

bool Store::project_open() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The error_code overload turns a vanished or unreadable folder into false instead of an
    // exception.
    return !state_.work_dir.empty() && fs::is_directory(state_.work_dir, ec);
}

} // namespace folio::project
