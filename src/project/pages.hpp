#pragma once

#include <string>
#include <vector>

#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::project {

// How a list of page keys is read against the pages that exist. Every reading keeps, in their
// order and repeats included, the entries that are text naming a key of `pages`; the readings
// differ in what an absent, empty or malformed list stands for and in the pages it leaves out.
enum class PageOrderReading {
    // The pages the list names, even when that is none (an emptied order writes no page); every
    // page in the order of `pages` only when there is no list at all; no page when it is there
    // but not a list. The pages generation writes.
    listed,
    // The pages a non-empty list names; every page in the order of `pages` when the list is
    // absent, empty or not a list. The site's navigation, before hidden pages are left out.
    listed_or_all,
    // The pages the list names, followed by the pages it leaves out in the order of `pages`
    // (so every page, when the list is absent, empty or not a list). What a stored order
    // becomes, and the editor's order.
    completed,
};

// The keys of `pages` in the order `order` gives, read as `reading` says; `order` is nullptr
// when there is no list. Nothing when `pages` is not an object.
std::vector<std::string> ordered_page_keys(const Json& pages, const Json* order,
                                           PageOrderReading reading);

// ordered_page_keys of the document's `pages` and `page_order`.
std::vector<std::string> page_order(const Json& document, PageOrderReading reading);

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
