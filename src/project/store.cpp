#include "project/store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"
#include "project/normalise.hpp"
#include "theme/stylesheet.hpp"

namespace folio::project {
namespace fs = std::filesystem;
namespace {

bool is_document_key(std::string_view name) {
    for (auto key : DOCUMENT_KEYS)
        if (key == name)
            return true;
    return false;
}

bool is_block_record(const Json& value) {
    return value.is_object() && (value.contains("type") || value.contains("id"));
}

constexpr const char* PROJECT_FILE = "projekt.json";

// A document read from a project folder.
struct Loaded {
    Json data;         // projekt.json merged over a fresh default document, normalised
    std::string error; // why projekt.json failed to load; empty when it loaded or is missing
};

// Each top-level member of `loaded` replaces the same member of `base` or joins at its end.
void merge_over(Json& base, Json&& loaded) {
    using Members = std::vector<Json::object_t::value_type>;
    auto& members = static_cast<Members&>(*base.get_ptr<Json::object_t*>());
    const std::size_t base_count = members.size();
    for (auto& [key, value] : *loaded.get_ptr<Json::object_t*>()) {
        // Only the base's own members need looking up: the loaded keys are unique.
        std::size_t i = 0;
        while (i < base_count && members[i].first != key)
            ++i;
        if (i < base_count)
            members[i].second = std::move(value);
        else
            members.emplace_back(key, std::move(value));
    }
}

// Loads `file` over the defaults. Never throws: a file that cannot be read, is not JSON or is
// not a JSON object leaves the defaults and says why. Other damage goes through the repair.
Loaded load_document(const fs::path& file) {
    Loaded result{default_data(), {}};
    std::optional<std::string> text;
    try {
        text = read_file_if_exists(file);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    if (!text)
        return result;
    Json loaded;
    try {
        loaded = parse_json(*text);
    } catch (const JsonParseError& e) {
        result.error = std::string(PROJECT_FILE) + " is not valid JSON: " + e.what();
        return result;
    }
    repair_corrupted_project_data(loaded); // prints its error line for a value that is no object
    if (!loaded.is_object()) {
        result.error = std::string(PROJECT_FILE) + " does not hold a JSON object";
        return result;
    }
    merge_over(result.data, std::move(loaded));
    normalise_loaded(result.data);
    return result;
}

// A document that can be written: an object whose pages are an object.
void check_document(const Json& data) {
    // Anything else would be written out as the project and break every later step.
    if (!data.is_object())
        throw std::runtime_error("The project document must be a JSON object");
    auto pages = data.find("pages");
    if (pages == data.end() || !pages->is_object())
        throw std::runtime_error("The project document's pages must be an object");
}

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

Json& repair_corrupted_project_data(Json& data) {
    try {
        if (!data.is_object())
            throw std::runtime_error("project data is not a JSON object");
        static const Json no_blocks = Json::object();
        const Json& block_map = data.contains("blocks_data") ? data["blocks_data"] : no_blocks;
        if (!block_map.is_object()) {
            console_line("[Data Repair] blocks_data is not a dict, skipping repair");
            return data;
        }
        bool corrupted = false;
        // The blocks to keep, by name through an index (a lookup by name in an ordered object is
        // a linear search); they are copied only when the map needs rebuilding.
        std::vector<std::pair<std::string_view, const Json*>> kept;
        std::unordered_map<std::string_view, std::size_t> kept_index;
        auto keep = [&](const std::string& name, const Json& value) {
            auto [it, fresh] = kept_index.emplace(name, kept.size());
            if (fresh)
                kept.emplace_back(name, &value);
            else
                kept[it->second].second = &value;
        };
        const Json* nested = nullptr;
        // Keys lifted to the top level are added after the walk: adding them at once could move
        // the block map being walked.
        std::vector<std::pair<std::string, const Json*>> lifted;
        for (const auto& [name, value] : block_map.items()) {
            if (name == "blocks_data" && value.is_object()) {
                nested = &value;
                corrupted = true;
            } else if (is_document_key(name)) {
                corrupted = true;
                if (!data.contains(name)) {
                    lifted.emplace_back(name, &value);
                    console_line("[Data Repair] Moved '" + name +
                                 "' from blocks_data to top-level");
                }
            } else if (is_block_record(value)) {
                keep(name, value);
            }
        }
        if (nested != nullptr && !nested->empty()) {
            console_line("[Data Repair] Found nested blocks_data, merging " +
                         std::to_string(nested->size()) + " blocks");
            for (const auto& [name, value] : nested->items())
                if (is_block_record(value))
                    keep(name, value);
        }
        // Copy out everything needed before changing `data`: a change may move the block map.
        Json lifted_values = Json::object();
        for (const auto& [name, value] : lifted)
            lifted_values[name] = *value;
        Json rebuilt = Json::object();
        if (corrupted) {
            auto& members = *rebuilt.get_ptr<Json::object_t*>();
            members.reserve(kept.size());
            for (const auto& [name, value] : kept)
                members.emplace_back(std::string(name), *value);
        }
        for (auto& [name, value] : lifted_values.items())
            data[name] = std::move(value);
        if (!corrupted)
            return data;
        console_line("[Data Repair] Corruption detected, rebuilding blocks_data with " +
                     std::to_string(rebuilt.size()) + " clean blocks");
        data["blocks_data"] = std::move(rebuilt);
        if (data.contains("pages") && data["pages"].is_object()) {
            for (const auto& [name, value] : data["pages"].items()) {
                if (value.is_object() && value.contains("index") && value["index"].is_array()) {
                    Json fixed = Json::object();
                    for (const auto& [key, ids] : value.items())
                        if (ids.is_array())
                            fixed[key] = ids;
                    data["pages"] = std::move(fixed);
                    console_line("[Data Repair] Fixed corrupted pages structure");
                    break;
                }
            }
        }
        return data;
    } catch (const std::exception& e) {
        console_line(std::string("[Data Repair Error] ") + e.what());
        return data;
    }
}

std::optional<fs::path> set_aside_unreadable(const fs::path& file, const std::tm& local_time) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local_time);
    const std::string name = file.filename().string() + ".unreadable-" + stamp;
    for (int n = 1;; ++n) {
        const fs::path target =
            file.parent_path() / (n == 1 ? name : name + "-" + std::to_string(n));
        // RENAME_NOREPLACE makes "the name is free" and "take the name" one step.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without that rename: a hard link never replaces either. Should the
            // old name survive the unlink, the next atomic write replaces it all the same.
            if (::link(file.c_str(), target.c_str()) == 0) {
                ::unlink(file.c_str());
                return target;
            }
            error = errno;
        }
        if (error == EEXIST)
            continue;
        if (error == ENOENT)
            return std::nullopt;
        throw std::runtime_error("Cannot move " + file.string() + " aside as " +
                                 target.filename().string() + ": " + std::strerror(error));
    }
}

Store::Store(StoreOptions options) : options_(std::move(options)) {}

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
    Loaded loaded = load_document(folder / PROJECT_FILE);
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

void Store::require_open() const {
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
        std::time_t now = std::time(nullptr);
        std::tm local_time{};
        ::localtime_r(&now, &local_time);
        std::optional<fs::path> moved = set_aside_unreadable(file, local_time);
        set_aside_pending_ = false;
        if (moved)
            console_line("[Data Repair] " + std::string(PROJECT_FILE) + " could not be loaded (" +
                         load_error_ + "); moved it aside as " + moved->filename().string());
    }
    write_file_atomic(file, to_file_form(document), true);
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

Json Store::repair_project_data_manual() {
    std::lock_guard lock(mutex_);
    if (state_.data.is_object() && state_.data.empty())
        return {{"success", false}, {"message", "No project loaded"}};
    if (state_.work_dir.empty())
        return {{"success", false}, {"message", NO_FOLDER_OPEN}};
    try {
        console_line("[Manual Repair] Starting data repair...");
        // The repair works on a copy, so that a failed save leaves the document as it was.
        Json repaired = state_.data;
        repair_corrupted_project_data(repaired);
        save_project_data(std::move(repaired));
        return {{"success", true}, {"message", "Data structure repaired and saved successfully"}};
    } catch (const std::exception& e) {
        console_line(std::string("[Manual Repair Error] ") + e.what());
        return {{"success", false}, {"message", std::string("Repair failed: ") + e.what()}};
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
