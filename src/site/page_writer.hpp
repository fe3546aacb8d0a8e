// One page of the published site as one HTML file: the head, the navigation bar, the blocks, the
// footer and the lightbox markup that lightbox.js drives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/document.hpp"
#include "render/context.hpp"

namespace folio::site {

using project::Json;

// "../" repeated `depth` times: what a file `depth` folders below the project folder puts before
// a site-wide file's name.
std::string link_prefix(int depth);

// The navigation list of a site page: `page_order` when present and not empty, else the keys of
// `pages` in the document's order; of those, in that order, the keys of `pages` that are not
// hidden. A key listed twice gets two entries.
std::vector<std::string> navigation_list(const Json& document);

// Whether `page_hidden` of `document` marks the page `key` as hidden (true, not just truthy).
bool page_hidden(const Json& document, const std::string& key);

// A document value written into a page raw: a text as it is, a number as the site writes
// numbers. Anything else throws RenderError naming `what`.
std::string page_text(const Json& value, std::string_view what);

// `site_title` of `document` as pages write it. Throws RenderError when it is missing or is not
// text.
std::string site_title_text(const Json& document);

// `page_titles` of `document`, or an empty record when it has none.
const Json& page_titles_of(const Json& document);

// Appends to `out` everything from the doctype to the end of the navigation bar. The navigation
// list and the page titles may be absent (nullptr). Only the description is escaped (" as
// &quot;); every other text goes in raw. `head_links` goes into the head as it is, after the
// stylesheet's link.
void write_header(std::string& out, std::string_view page_title, std::string_view site_title,
                  const std::vector<std::string>* navigation = nullptr,
                  const Json* page_titles = nullptr, std::string_view page_description = {},
                  std::string_view site_description = {}, int depth = 0,
                  std::string_view head_links = {});

// Appends to `out` the closing part of a page, from the end of `main` to the end of the file:
// the footer (`footer_text` whenever present, else "&copy; " and the site title), the lightbox
// and the script.
void write_footer(std::string& out, const Json& document, int depth = 0);

// The records of `blocks` that a page with `block_ids` shows, in order: ids that are no text,
// ids without a record and empty records are passed over. Throws RenderError when `block_ids` is
// no list or `blocks` no record (`page_key` names the page).
std::vector<const Json*> page_blocks(const Json& block_ids, const Json& blocks,
                                     const std::optional<std::string>& page_key = std::nullopt);

// The whole text of one site page: header, the markup of each block of page_blocks (unknown
// types write nothing), closing part. The page counts its own image priorities; its pictures
// come from `pictures`. Throws when `site_title` is missing, a title is not text, or a block
// cannot be rendered.
std::string page_markup(render::PictureLookup& pictures, std::string_view page_title,
                        const Json& block_ids, const Json& blocks, const Json& document,
                        int depth = 0, const std::optional<std::string>& page_key = std::nullopt);

// Writes page_markup(...) as `root`/`file_name`, whole (a temporary file renamed into place).
// Throws on any failure; then no file has changed.
void write_page(const std::filesystem::path& root, const std::string& file_name,
                render::PictureLookup& pictures, std::string_view page_title, const Json& block_ids,
                const Json& blocks, const Json& document, int depth = 0,
                const std::optional<std::string>& page_key = std::nullopt);

} // namespace folio::site
