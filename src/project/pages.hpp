#pragma once

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::project {

// Each operation holds the project lock from its first read of the document until its save has
// finished, and changes the document only together with a successful save: when anything fails,
// the failed save included, the document, the current page and the revision stay as they were.
// Before a project folder is open they change nothing: update_page_order answers
// {success: false, message: NO_FOLDER_OPEN}, the other two throw std::runtime_error with it.

// Sets page_order to the entries of `new_order` that name pages, then the pages it left out,
// and saves: {success: true}, or {success: false, message} on any failure.
Json update_page_order(Store& store, const Json& new_order);

// Adds a page under a unique key made from `page_name` (slug_with_fallback for a page, so never
// empty), titled `page_name`, makes it current and saves: {success: true, key}. Throws on any
// failure: a name that is not text, a document without `pages`/`page_titles`, a failed save.
Json add_new_page(Store& store, const Json& page_name);

// Deletes a page and saves: {success: true}; {success: false, message: "Cannot delete Index
// page."} for "index"; {success: false} for an unknown key (both change nothing). A deletion
// makes `index` the current page. Throws on any other failure, a failed save included.
Json delete_page(Store& store, const Json& page_key);

} // namespace folio::project
