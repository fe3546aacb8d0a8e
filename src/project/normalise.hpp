#pragma once

#include <string>
#include <string_view>

#include "project/document.hpp"

namespace folio::project {

// The normalisation of a document just loaded (merged over the defaults), in this order: `pages`
// where missing becomes `index` and `rolam` with empty lists; `page_titles` where missing gets
// one title per page (the key with its first character in upper case, the rest in lower case);
// `page_order` where missing or empty becomes the page keys, otherwise its entries that name a
// page (in their order, repeats kept) followed by the pages it leaves out; `page_hidden` where
// missing becomes {}; then the block defaults (below). Stops, leaving the rest as it is, when
// `pages` is not an object.
void normalise_loaded(Json& data);

// The normalisation of a document just saved: when some page is missing from `page_order`, the
// order becomes its entries that name a page followed by the pages it leaves out (an order that
// names every page stays as it is, stray entries included; a missing or empty order becomes the
// page keys); then the block defaults: photo grids listed on a page get `grid_layout` "row",
// containers `container_items` [], `container_layout` "row", `container_gap` "20px" and
// `container_height` 0, where missing. Nothing happens when `pages` is not an object.
void normalise_saved(Json& data);

// The key with its first character in upper case and all others in lower case ("rolam" →
// "Rolam", "ÉLET" → "Élet"): the title of a page that has none.
std::string capitalize(std::string_view key);

} // namespace folio::project
