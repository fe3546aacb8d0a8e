/*
 * Cleans up a document whose blocks_data holds entries that belong elsewhere, and offers that
 * cleanup as a saved manual step. repair_corrupted_project_data walks blocks_data once and sorts
 * each entry: a nested blocks_data to merge, a document key to lift to the top level, or a block
 * record to keep. Any other entry is dropped, but only when the walk found corruption.
 * repair_project_data_manual runs the repair on a copy under the project lock and saves that copy
 * through the store.
 */
#include "project/repair.hpp"

#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/console.hpp"
#include "project/outcome.hpp"
#include "project/store.hpp"

namespace folio::project {
namespace {

bool is_document_key(std::string_view name) {
    for (auto key : DOCUMENT_KEYS)
        if (key == name)
            return true;
    return false;
}

// Entries with neither "type" nor "id" are not blocks; they survive only when nothing forces a
// rebuild.
bool is_block_record(const Json& value) {
    return value.is_object() && (value.contains("type") || value.contains("id"));
}

} // namespace

Json& repair_corrupted_project_data(Json& data) {
    try {
        if (!data.is_object())
            throw std::runtime_error("project data is not a JSON object");
        static const Json no_blocks = Json::object();
        // A document without blocks_data walks an empty map, finds no corruption and comes back
        // unchanged.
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
        // A name seen again keeps its first position but takes the later value.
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
                // A key already at the top level wins; its copy inside blocks_data is still
                // dropped, because it is neither lifted nor kept.
                if (!data.contains(name)) {
                    lifted.emplace_back(name, &value);
                    console_line("[Data Repair] Moved '" + name +
                                 "' from blocks_data to top-level");
                }
            } else if (is_block_record(value)) {
                keep(name, value);
            }
        }
        // Nested entries are merged after the top-level walk, so they override top-level blocks of
        // the same name: {"a": A1, "blocks_data": {"a": A2}} rebuilds as {"a": A2}.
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
        // The rebuilt map is copied out of the kept pointers before the lifted keys are written,
        // since those pointers point into the block map.
        Json rebuilt = Json::object();
        if (corrupted) {
            // The member list is filled directly: kept_index already made the names unique, so no
            // key lookup is needed.
            auto& members = *rebuilt.get_ptr<Json::object_t*>();
            members.reserve(kept.size());
            for (const auto& [name, value] : kept)
                members.emplace_back(std::string(name), *value);
        }
        for (auto& [name, value] : lifted_values.items())
            data[name] = std::move(value);
        // Lifting happens only on corruption, so here data is exactly as it came in.
        if (!corrupted)
            return data;
        console_line("[Data Repair] Corruption detected, rebuilding blocks_data with " +
                     std::to_string(rebuilt.size()) + " clean blocks");
        data["blocks_data"] = std::move(rebuilt);
        if (data.contains("pages") && data["pages"].is_object()) {
            for (const auto& [name, value] : data["pages"].items()) {
                // A page holding an array under "index" is taken for the whole pages map stored as
                // one page, and pages becomes that page's array members. For example, {"p":
                // {"index": [1], "about": [2], "t": "x"}} becomes {"index": [1], "about": [2]}.
                // Only the first such page is used.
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

Json repair_project_data_manual(Store& store) {
    auto locked = store.lock();
    const AppState& state = locked.state();
    // Only an empty object counts as no project; a document of any other kind goes on to the
    // repair.
    if (state.data.is_object() && state.data.empty())
        return refusal("no_project", "No project loaded");
    if (state.work_dir.empty())
        return refusal("no_folder", NO_FOLDER_OPEN);
    try {
        console_line("[Manual Repair] Starting data repair...");
        // The repair works on a copy, so that a failed save leaves the document as it was.
        Json repaired = state.data;
        // The repair prints and swallows its own failures, so an exception caught below comes from
        // copying or saving.
        repair_corrupted_project_data(repaired);
        // save_project_data takes the recursive lock again, raises the revision and tells the
        // observers.
        store.save_project_data(std::move(repaired));
        return {{"success", true}, {"message", "Data structure repaired and saved successfully"}};
    } catch (const std::exception& e) {
        console_line(std::string("[Manual Repair Error] ") + e.what());
        return refusal(failure_code(e, "repair_failed"), std::string("Repair failed: ") + e.what());
    }
}

} // namespace folio::project
