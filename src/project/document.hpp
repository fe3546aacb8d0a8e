#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace folio::project {

// Documents keep their key order, as the file form and the editor rely on it.
using Json = nlohmann::ordered_json;

// A fresh copy of the default document, keys in their fixed order.
Json default_data();

// Block type → display label, in catalogue order.
extern const std::array<std::pair<std::string_view, std::string_view>, 10> BLOCK_TYPES;

// The offered font families, in catalogue order.
extern const std::array<std::string_view, 11> AVAILABLE_FONTS;

// Top-level names that the repair recognises when it finds them inside `blocks_data`.
extern const std::array<std::string_view, 16> DOCUMENT_KEYS;

// The back end's one state record. Guarded by the project lock of the store.
struct AppState {
    std::filesystem::path work_dir; // the open project folder; empty until one is opened
    Json data = default_data();     // the project document
    std::string current_page = "index";
};

} // namespace folio::project
