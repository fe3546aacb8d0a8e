/*
 * Makes new block records and changes one field of an existing block in the project document. The
 * store overload of create_block takes a theme from its argument or from the document while
 * holding the project lock. It then passes that theme to the factory overload, which builds the id
 * and the ordered record; nothing is saved. update_block_data matches the current page's block
 * list against an index of blocks_data, records the field with a DocumentEdit, then saves. Any
 * exception, a failed save included, becomes a refusal after the edit takes its change back.
 */
#include "project/blocks.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include "project/document_edit.hpp"
#include "project/outcome.hpp"
#include "theme/themes.hpp"

namespace folio::project {

namespace {

// The message of both not-found refusals: a missing current page and no matching block.
constexpr const char* BLOCK_NOT_FOUND = "Block not found";

// 32 fresh random bits as 8 lower-case hex digits, the first group of a version-4 UUID.
std::string random_hex8() {
    // One device per thread, so concurrent calls never share it; each call draws one 32-bit value.
    thread_local std::random_device device;
    const std::uint32_t bits = static_cast<std::uint32_t>(device());
    char digits[9];
    // Nine bytes hold eight digits and the terminator, and %08x pads with zeros, so 0x2f gives
    // "0000002f" and every id suffix is exactly eight characters.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(bits));
    return std::string(digits, 8);
}

// The per-type default fields, appended after `type`, `id` and `height`.
void add_type_defaults(Json& block, std::string_view type, std::string_view theme) {
    // The record is an ordered object, so these defaults follow type, id and height in the order
    // set here; a type with no branch keeps only those three fields.
    if (type == "hero") {
        block["title"] = "Weboldal Címe";
        block["subtitle"] = "Alcím helye";
        block["image"] = "kepek/home_cover.jpg";
        block["height"] = 60; // overwritten in place: `height` stays the third field
        block["overlay"] = folio::theme::hero_overlay(theme);
        block["text_align"] = "center";
    } else if (type == "text") {
        block["title"] = "Új Szekció";
        block["text"] = "Ide írd a szöveget...";
        block["text_align"] = "center";
    } else if (type == "image") {
        block["image"] = "kepek/rolam.jpg";
        block["caption"] = "Képaláírás";
        block["alt"] = "Kép leírása";
    } else if (type == "image_text" || type == "image_text_left") {
        block["title"] = "Rólam";
        block["text"] = "Bemutatkozás...";
        block["image"] = "kepek/rolam.jpg";
        block["alt"] = "Kép leírása";
        block["description"] = "";
        block["text_align"] = "left";
    } else if (type == "gallery") {
        block["title"] = "Galériáim";
    } else if (type == "photo_grid") {
        block["title"] = "Képeim";
        block["images"] = Json::array();
        block["grid_layout"] = "row";
    } else if (type == "html") {
        block["title"] = "Egyedi Kód";
        block["html_code"] = "";
    } else if (type == "button") {
        block["button_text"] = "Click Me";
        block["button_url"] = "https://example.com";
        block["button_color"] = "#007acc";
        block["button_align"] = "center";
        block["margin"] = "20px 0";
    } else if (type == "container") {
        block["container_items"] = Json::array();
        block["container_layout"] = "row";
        block["container_gap"] = "20px";
        block["container_height"] = 0;
    }
}

// The empty values that the update skips as "no record": null, {}, [], "", 0 and false.
bool is_empty_record(const Json& record) {
    // Numbers are compared as double, so 0, 0u, 0.0 and -0.0 all count as empty while 0.5 does
    // not; JSON types not listed, such as binary, never count as empty.
    switch (record.type()) {
    case Json::value_t::null:
        return true;
    case Json::value_t::object:
    case Json::value_t::array:
        return record.empty();
    case Json::value_t::string:
        return record.get_ref<const std::string&>().empty();
    case Json::value_t::boolean:
        return !record.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return record.get<double>() == 0.0;
    default:
        return false;
    }
}

} // namespace

std::pair<std::string, Json> create_block(std::string_view type_name,
                                          std::optional<std::string_view> theme) {
    // The id is made first and stored in the record, so the returned id and block["id"] are the
    // same string, such as "hero_0000002f".
    std::string id = std::string(type_name) + "_" + random_hex8();
    Json block = Json::object();
    block["type"] = std::string(type_name);
    block["id"] = id;
    block["height"] = 0;
    // A theme that is given but empty falls back to "Dark", just like a missing one.
    const std::string_view theme_name = theme && !theme->empty() ? *theme : "Dark";
    add_type_defaults(block, type_name, theme_name);
    return {std::move(id), std::move(block)};
}

Json create_block(Store& store, const Json& block_type, const Json& theme) {
    if (!block_type.is_string()) {
        throw std::invalid_argument("Block type is not text");
    }
    // Held while the document's theme is read.
    auto locked = store.lock();
    std::optional<std::string> theme_name;
    // A non-text or empty theme argument is ignored; the document's theme is then used only when
    // it is text, and an empty one still ends as "Dark" in the factory.
    if (theme.is_string() && !theme.get_ref<const std::string&>().empty()) {
        theme_name = theme.get<std::string>();
    } else {
        const Json& data = locked.state().data;
        if (data.is_object()) {
            const auto it = data.find("theme");
            if (it != data.end() && it->is_string()) {
                theme_name = it->get<std::string>();
            }
        }
    }
    auto [id, content] =
        create_block(block_type.get_ref<const std::string&>(),
                     theme_name ? std::optional<std::string_view>(*theme_name) : std::nullopt);
    Json result = Json::object();
    result["id"] = std::move(id);
    result["content"] = std::move(content);
    return result;
}

Json update_block_data(Store& store, const Json& block_id, const Json& key, const Json& value) {
    // Taken before the try, so refusals are also built while the lock is held.
    auto locked = store.lock();
    try {
        store.require_open();
        if (!key.is_string()) {
            throw std::invalid_argument("Field name is not text");
        }
        // Created inside the try: an exception thrown before save() destroys it during unwinding,
        // and its destructor restores the kept member before the catch builds the refusal.
        DocumentEdit edit(store);
        const std::string& current_page = locked.state().current_page;
        Json& data = edit.document();
        if (!data.is_object()) {
            throw std::runtime_error("The project document is not an object");
        }
        const auto pages = data.find("pages");
        if (pages == data.end() || !pages->is_object()) {
            throw std::runtime_error("The project document has no pages");
        }
        const auto blocks = data.find("blocks_data");
        if (blocks == data.end() || !blocks->is_object()) {
            throw std::runtime_error("The project document has no blocks_data");
        }

        // Only the current page is searched, so a block listed on another page is reported as not
        // found.
        const auto page = pages->find(current_page);
        if (page == pages->end()) {
            return refusal("block_not_found", BLOCK_NOT_FOUND);
        }
        if (!page->is_array()) {
            throw std::runtime_error("The block list of page '" + current_page + "' is not a list");
        }

        // blocks_data is a vector underneath: index it once instead of searching per id.
        std::unordered_map<std::string_view, Json*> records;
        records.reserve(blocks->size());
        for (auto it = blocks->begin(); it != blocks->end(); ++it) {
            // The keys are views of blocks_data's own keys; the loop below adds no member to
            // blocks_data and removes none.
            records.emplace(it.key(), &it.value());
        }

        // Page order decides: when two listed records share the id, the first one listed is
        // changed. Non-text entries, ids without a record and empty records are passed over.
        for (const Json& listed : *page) {
            if (!listed.is_string()) {
                continue;
            }
            const auto found = records.find(listed.get_ref<const std::string&>());
            if (found == records.end() || is_empty_record(*found->second)) {
                continue;
            }
            Json& record = *found->second;
            if (!record.is_object()) {
                throw std::runtime_error("Block record '" + std::string(found->first) +
                                         "' is not an object");
            }
            const auto own_id = record.find("id");
            // Compared as JSON values, so a text block_id never matches a numeric id field.
            if (own_id == record.end() || *own_id != block_id) {
                continue;
            }
            const std::string& field = key.get_ref<const std::string&>();
            // Recorded before the assignment, so a failed save restores the old value or removes a
            // field that was new.
            edit.keep({"blocks_data", std::string(found->first), field});
            record[field] = value;
            // save() throws after taking the change back; the catch below turns that into a
            // refusal.
            edit.save();
            return {{"success", true}};
        }
        return refusal("block_not_found", BLOCK_NOT_FOUND);
    } catch (const std::exception& e) {
        // Every exception thrown above, a failed save included, leaves as a refusal carrying its
        // message.
        return refusal(failure_code(e, "bad_block_data"), e.what());
    }
}

} // namespace folio::project
