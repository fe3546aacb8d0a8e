#include "project/normalise.hpp"

#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include "project/pages.hpp"

namespace folio::project {
namespace {

// Sets `page_order` to its entries that name a page (in their order, repeats kept) followed by
// the pages it does not name, in the order of `pages`. Returns whether it changed.
bool complete_page_order(Json& data, bool only_when_incomplete) {
    const Json& pages = data["pages"];
    if (!pages.is_object())
        throw std::runtime_error("pages is not an object");
    const auto found = data.find("page_order");
    const Json* order = found != data.end() ? &*found : nullptr;
    Json completed = ordered_page_keys(pages, order, PageOrderReading::completed);
    // The pages a non-empty order names are all of them when completing it adds none.
    if (only_when_incomplete && order != nullptr && order->is_array() && !order->empty() &&
        ordered_page_keys(pages, order, PageOrderReading::listed).size() == completed.size())
        return false;
    if (order != nullptr && *order == completed)
        return false;
    data["page_order"] = std::move(completed);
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

bool pages_are_an_object(const Json& data) {
    if (!data.is_object())
        return false;
    auto pages = data.find("pages");
    return pages != data.end() && pages->is_object();
}

} // namespace

void normalise_loaded(Json& data) {
    if (!data.is_object())
        return;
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
    fill_block_defaults(data);
}

void normalise_saved(Json& data) {
    if (!pages_are_an_object(data))
        return;
    complete_page_order(data, true);
    fill_block_defaults(data);
}

std::string capitalize(std::string_view key) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), int32_t(key.size())));
    if (text.isEmpty())
        return std::string(key);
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

} // namespace folio::project
