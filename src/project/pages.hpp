#pragma once

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::project {

// Sets page_order to the entries of `new_order` that name pages, then the pages it left out,
// and saves: {success: true}, or {success: false, message} on any failure.
Json update_page_order(Store& store, const Json& new_order);

// Adds a page under a unique slug of `page_name`, titled `page_name`, makes it current and
// saves: {success: true, key}. Throws on failure (a name that is not text, a failed save).
Json add_new_page(Store& store, const Json& page_name);

// Deletes a page and saves: {success: true}; {success: false, message: "Cannot delete Index
// page."} for "index"; {success: false} for an unknown key. Throws on a failed save.
Json delete_page(Store& store, const Json& page_key);

} // namespace folio::project
