#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::project {

// The block factory: a fresh id (type, '_', 8 random lower-case hex digits) and the new record
// with `type`, `id`, `height` and the defaults of its type. An empty or missing theme means
// "Dark"; the theme only sets a hero's overlay. Never fails.
std::pair<std::string, Json> create_block(std::string_view type_name,
                                          std::optional<std::string_view> theme = std::nullopt);

// The exposed operation: the theme argument when it is non-empty text, else the document's
// `theme` when that is text. Returns {id, content}; the document is not changed, so this works
// before a folder is open. Throws when `block_type` is not text.
Json create_block(Store& store, const Json& block_type, const Json& theme);

// Sets one field of the first block on the current page whose `id` field is `block_id`, and
// saves: {success: true}; {success: false, message: "Block not found"}; or {success: false,
// message: the failure}, NO_FOLDER_OPEN and a failed save included. Whenever the result is not
// a success, the document and the revision are as they were.
Json update_block_data(Store& store, const Json& block_id, const Json& key, const Json& value);

} // namespace folio::project
