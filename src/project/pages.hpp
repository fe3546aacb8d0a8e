#pragma once

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::project {

// Each operation holds the project lock from its first read of the document until its save has
// finished. Before a project folder is open they change nothing: update_page_order answers
// {success: false, message: NO_FOLDER_OPEN}, the other two throw std::runtime_error with it.

// Sets page_order to the entries of `new_order` that name pages, then the pages it left out,
// and saves: {success: true}, or {success: false, message} on any failure (a new order set
// before a failed save stays in memory).
Json update_page_order(Store& store, const Json& new_order);

// Adds a page under a unique slug of `page_name`, titled `page_name`, makes it current and
// saves: {success: true, key}. Throws on failure: a name that is not text or a document without
// `pages`/`page_titles` (nothing changed), or a failed save (the change stays in memory).
Json add_new_page(Store& store, const Json& page_name);

// Deletes a page and saves: {success: true}; {success: false, message: "Cannot delete Index
// page."} for "index"; {success: false} for an unknown key (both change nothing). A deletion
// makes `index` the current page. Throws on a failed save.
Json delete_page(Store& store, const Json& page_key);

} // namespace folio::project
