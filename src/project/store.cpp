#include "project/store.hpp"

#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"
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

// The key with its first character in upper case and the rest in lower case.
std::string capitalize(const std::string& key) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(key);
    if (text.isEmpty())
        return key;
    int32_t first_length = U16_LENGTH(text.char32At(0));
    icu::UnicodeString first(text, 0, first_length);
    icu::UnicodeString rest(text, first_length);
    first.toTitle(nullptr, icu::Locale::getRoot(),
                  U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    rest.toLower(icu::Locale::getRoot());
    std::string out;
    (first + rest).toUTF8String(out);
    return out;
}

// Sets `page_order` to its entries that name a page (in their order, repeats kept) followed by
// the pages it does not name, in the order of `pages`. Returns whether it changed.
bool complete_page_order(Json& data, bool only_when_incomplete) {
    const Json& pages = data["pages"];
    if (!pages.is_object())
        throw std::runtime_error("pages is not an object");
    Json* order = data.contains("page_order") ? &data["page_order"] : nullptr;
    if (order == nullptr || !order->is_array() || order->empty()) {
        Json fresh = Json::array();
        for (const auto& [key, value] : pages.items())
            fresh.push_back(key);
        if (order != nullptr && *order == fresh)
            return false;
        data["page_order"] = std::move(fresh);
        return true;
    }
    std::unordered_set<std::string_view> page_keys;
    for (const auto& [key, value] : pages.items())
        page_keys.insert(key);
    std::unordered_set<std::string_view> named;
    Json kept = Json::array();
    for (const auto& entry : *order) {
        if (entry.is_string() && page_keys.count(entry.get_ref<const std::string&>())) {
            named.insert(entry.get_ref<const std::string&>());
            kept.push_back(entry);
        }
    }
    bool all_named = named.size() == page_keys.size();
    if (all_named && only_when_incomplete)
        return false;
    for (const auto& [key, value] : pages.items())
        if (!named.count(key))
            kept.push_back(key);
    if (kept == *order)
        return false;
    *order = std::move(kept);
    return true;
}

// Default fields of photo grids and containers listed on a page. Returns whether any was added.
bool fill_block_defaults(Json& data) {
    if (!data.contains("blocks_data") || !data["blocks_data"].is_object())
        return false;
    Json& blocks = data["blocks_data"];
    // One index for the whole walk: lookups in an ordered object are linear.
    std::unordered_map<std::string_view, Json*> by_id;
    by_id.reserve(blocks.size());
    for (auto& [key, value] : blocks.items())
        by_id.emplace(key, &value);

    auto set_missing = [](Json& block, const char* field, Json value) {
        if (block.contains(field))
            return false;
        block[field] = std::move(value);
        return true;
    };
    bool changed = false;
    for (const auto& [page, ids] : data["pages"].items()) {
        if (!ids.is_array())
            continue;
        for (const auto& id : ids) {
            if (!id.is_string())
                continue;
            auto found = by_id.find(id.get_ref<const std::string&>());
            if (found == by_id.end() || !found->second->is_object())
                continue;
            Json& block = *found->second;
            const Json* type = block.contains("type") ? &block["type"] : nullptr;
            if (type == nullptr || !type->is_string())
                continue;
            if (*type == "photo_grid") {
                changed |= set_missing(block, "grid_layout", "row");
            } else if (*type == "container") {
                changed |= set_missing(block, "container_items", Json::array());
                changed |= set_missing(block, "container_layout", "row");
                changed |= set_missing(block, "container_gap", "20px");
                changed |= set_missing(block, "container_height", 0);
            }
        }
    }
    return changed;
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

Store::Store(StoreOptions options) : options_(std::move(options)) {}

bool Store::select_working_directory(const FolderChooser& choose) {
    std::optional<fs::path> folder = choose();
    if (!folder || folder->empty())
        return false;
    open_folder(*folder);
    return true;
}

void Store::open_folder(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    state_.work_dir = fs::weakly_canonical(fs::absolute(folder));
    for (const char* sub : {"kepek", "munkaim"})
        fs::create_directories(state_.work_dir / sub);
    load_data_internal();
    export_preview_css();
}

void Store::load_data_internal() {
    std::lock_guard lock(mutex_);
    if (state_.work_dir.empty())
        return;
    fs::path file = state_.work_dir / "projekt.json";
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    try {
        Json loaded = parse_json(read_file(file));
        repair_corrupted_project_data(loaded);
        if (!loaded.is_object())
            return;
        Json& data = state_.data;
        touch();
        for (auto& [key, value] : loaded.items())
            data[key] = std::move(value);

        if (!data.contains("pages"))
            data["pages"] = Json::object({{"index", Json::array()}, {"rolam", Json::array()}});
        if (!data["pages"].is_object())
            return;
        if (!data.contains("page_titles")) {
            Json titles = Json::object();
            for (const auto& [key, value] : data["pages"].items())
                titles[key] = capitalize(key);
            data["page_titles"] = std::move(titles);
        }
        complete_page_order(data, false);
        if (!data.contains("page_hidden"))
            data["page_hidden"] = Json::object();
    } catch (const std::exception&) {
        // An unreadable projekt.json leaves the document as it is, without a message.
    }
}

Json Store::fetch_normalised() {
    Json& data = state_.data;
    if (!data.is_object() || !data.contains("pages") || !data["pages"].is_object())
        throw std::runtime_error("The project's pages are not an object");
    bool changed = complete_page_order(data, true);
    changed |= fill_block_defaults(data);
    if (changed)
        touch();
    return data;
}

Json Store::get_project_data() {
    std::lock_guard lock(mutex_);
    return fetch_normalised();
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

std::string Store::save_project_data(Json new_data) {
    std::lock_guard lock(mutex_);
    require_open();
    // Anything but an object would be written out as the project and break every later step.
    if (!new_data.is_object())
        throw std::runtime_error("The project document must be a JSON object");
    state_.data = std::move(new_data);
    return save_current();
}

std::string Store::save_current() {
    std::lock_guard lock(mutex_);
    require_open();
    touch();
    if (state_.data.is_object() && state_.data.contains("ai_settings")) {
        console_line("[Security] Removing ai_settings from project data (should be in "
                     "localStorage only)");
        state_.data.erase("ai_settings");
    }
    write_file_atomic(state_.work_dir / "projekt.json", to_file_form(state_.data), true);
    export_preview_css();
    return "Saved successfully!";
}

Json Store::repair_project_data_manual() {
    std::lock_guard lock(mutex_);
    if (state_.data.is_object() && state_.data.empty())
        return {{"success", false}, {"message", "No project loaded"}};
    if (state_.work_dir.empty())
        return {{"success", false}, {"message", NO_FOLDER_OPEN}};
    try {
        console_line("[Manual Repair] Starting data repair...");
        repair_corrupted_project_data(state_.data);
        save_current();
        return {{"success", true}, {"message", "Data structure repaired and saved successfully"}};
    } catch (const std::exception& e) {
        console_line(std::string("[Manual Repair Error] ") + e.what());
        return {{"success", false}, {"message", std::string("Repair failed: ") + e.what()}};
    }
}

void Store::export_preview_css() {
    std::lock_guard lock(mutex_);
    require_open();
    const Json& data = state_.data;
    auto text_field = [&](const char* key, const char* fallback) -> std::string {
        if (!data.is_object() || !data.contains(key))
            return fallback;
        const Json& value = data[key];
        // A non-text theme matches no theme (so "Dark"); a non-text font is written as JSON.
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    theme::generate_css_file(state_.work_dir, text_field("theme", "Dark"),
                             text_field("font", "Segoe UI"));
    fs::path written = theme::copy_preview_css(state_.work_dir / "style.css", options_.web_folder,
                                               options_.preview_fallback);
    if (!written.empty())
        preview_path_ = written;
}

std::uint64_t Store::revision() {
    std::lock_guard lock(mutex_);
    return revision_;
}

Json Store::get_project_state() {
    std::lock_guard lock(mutex_);
    Json document = fetch_normalised();
    Json result = Json::object();
    result["folder"] = state_.work_dir.empty() ? Json(nullptr) : Json(state_.work_dir.string());
    result["current_page"] = state_.current_page;
    result["revision"] = revision_;
    result["document"] = std::move(document);
    return result;
}

Json Store::save_project_revision(Json new_data, std::uint64_t base_revision) {
    std::lock_guard lock(mutex_);
    if (base_revision != revision_) {
        Json document = fetch_normalised();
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
