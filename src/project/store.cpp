#include "project/store.hpp"

#include <stdexcept>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/document_file.hpp"
#include "project/normalise.hpp"
#include "theme/stylesheet.hpp"

namespace folio::project {
namespace fs = std::filesystem;
namespace {

// The text of a stylesheet setting: a non-text theme matches no theme (so "Dark"); a non-text
// font is taken as its JSON text (which the stylesheet writer then judges).
std::string text_field(const Json& data, const char* key, std::string_view fallback) {
    if (!data.is_object())
        return std::string(fallback);
    auto it = data.find(key);
    if (it == data.end())
        return std::string(fallback);
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Writes style.css for `data` into `folder` (throws when that fails) and copies it to
// preview.css; returns where the copy went, empty when nowhere.
fs::path write_stylesheets(const fs::path& folder, const Json& data, const StoreOptions& options) {
    theme::generate_css_file(folder, text_field(data, "theme", "Dark"),
                             text_field(data, "font", theme::DEFAULT_FONT));
    return theme::copy_preview_css(folder / "style.css", options.web_folder,
                                   options.preview_fallback);
}

} // namespace

Store::Store(StoreOptions options) : options_(std::move(options)) {}

void Store::lock_for_exit() {
    mutex_.lock();
}

bool Store::select_working_directory(const FolderChooser& choose) {
    std::optional<fs::path> folder = choose();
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
    for (const char* sub : {"kepek", "munkaim"})
        fs::create_directories(folder / sub);
    LoadedDocument loaded = load_document(folder / PROJECT_FILE);
    fs::path preview = write_stylesheets(folder, loaded.data, options_);
    // Under the lock no save of ours is running, so these are an interrupted save's leftovers.
    remove_leftover_temporaries(folder / PROJECT_FILE);

    state_.work_dir = std::move(folder);
    state_.data = std::move(loaded.data);
    state_.current_page = "index";
    load_error_ = std::move(loaded.error);
    set_aside_pending_ = !load_error_.empty();
    if (!preview.empty())
        preview_path_ = std::move(preview);
    ++revision_;
    ++openings_;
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
        throw std::runtime_error(NO_FOLDER_OPEN);
}

void Store::print_ai_settings_removed() {
    console_line("[Security] Removing ai_settings from project data (should be in "
                 "localStorage only)");
}

std::string Store::save_project_data(Json new_data) {
    std::lock_guard lock(mutex_);
    require_open();
    check_document(new_data);
    if (new_data.contains("ai_settings")) {
        print_ai_settings_removed();
        new_data.erase("ai_settings");
    }
    write_document(new_data);
    state_.data = std::move(new_data);
    after_save();
    return "Saved successfully!";
}

void Store::write_document(const Json& document) {
    require_open();
    check_document(document);
    const fs::path file = state_.work_dir / PROJECT_FILE;
    if (set_aside_pending_) {
        // The file that failed to load is the user's work: it is moved aside whole, never
        // replaced. Without a successful move there is no write.
        set_aside_failed_load(file, load_error_);
        set_aside_pending_ = false;
    }
    write_document_file(file, document);
}

void Store::after_save() {
    normalise_saved(state_.data);
    ++revision_;
    try {
        export_preview_css();
    } catch (const std::exception& e) {
        // projekt.json holds the document, so the save stands; only the look lags behind.
        console_line(std::string("[ERROR] The project was saved, but its stylesheet was not "
                                 "refreshed: ") +
                     e.what());
    }
}

void Store::export_preview_css() {
    std::lock_guard lock(mutex_);
    require_open();
    fs::path written = write_stylesheets(state_.work_dir, state_.data, options_);
    if (!written.empty())
        preview_path_ = std::move(written);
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
    return !state_.work_dir.empty() && fs::is_directory(state_.work_dir, ec);
}

fs::path Store::preview_css_path() {
    std::lock_guard lock(mutex_);
    return preview_path_;
}

} // namespace folio::project
