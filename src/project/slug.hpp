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

// What a name is slugged for. Each use has its own fallback name for an empty slug.
enum class SlugUse {
    page,    // a page key, which names the page's file <key>.html
    project, // a portfolio project, whose slug names munkaim/<slug>/ and its gallery page
};

// The slug of `name` for a page key or a portfolio project's folder: slugify(name), or, when that
// comes out empty, "oldal" for a page and "projekt" for a project. Names of punctuation alone
// ("!!!", "/", "."), of blanks, or of characters that NFKD turns into blanks and marks (U+037A,
// U+FE70, U+FF9E) have an empty slug, and an empty key or folder name would name the file
// ".html" or the folder munkaim/ itself. Every place that turns a name into a key, a file name
// or a folder name takes its slug from here; uniqueness is make_unique_slug's job.
std::string slug_with_fallback(std::string_view name, SlugUse use);

// `base_slug` when it is not a key of `existing_pages`, else the first free `base_slug-N`, N ≥ 1.
std::string make_unique_slug(std::string_view base_slug, const Json& existing_pages);

} // namespace folio::project
