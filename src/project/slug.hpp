#pragma once

#include <string>
#include <string_view>

#include "project/document.hpp"

namespace folio::project {

// Turns a name into a page key or folder name: NFKD, nonspacing marks removed, full lower-case,
// everything but word characters, whitespace and '-' removed, trimmed, and every run of
// whitespace and '-' replaced by one '-'. May return the empty text. Input is UTF-8; invalid
// sequences are treated as U+FFFD (and so removed).
std::string slugify(std::string_view text);

// `base_slug` when it is not a key of `existing_pages`, else the first free `base_slug-N`, N ≥ 1.
std::string make_unique_slug(std::string_view base_slug, const Json& existing_pages);

} // namespace folio::project
