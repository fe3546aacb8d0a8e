#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "project/store.hpp"
#include "render/fields.hpp"

namespace folio::render {

// The URL prefix under which the editor reaches the open project's files.
inline constexpr std::string_view ASSET_ROUTE = "/project_assets/";

// Points relative picture URLs of preview markup into the asset route. First every src="V"
// (any attribute name ending in src, double quotes, V not empty): V becomes /project_assets/V
// unless it begins with "/", a URL scheme and "://", or "data:". Then every srcset="..." is
// rebuilt: candidates split at commas, trimmed, empty ones dropped, each URL treated like a src,
// each written as the URL and its descriptor (runs of white space made one blank), joined by
// ", ". Plain text scans, linear in the markup's size.
std::string rewrite_asset_urls(std::string_view markup);

// The photo grid's editing form: the pictures as cards with the hooks the editor wires
// (data-block-id, gallery-btn-add, gallery-btn-delete, gallery-preview-list with id
// gallery-<block id>, gallery-preview-card with data-idx, drag-handle). Makes no variants and
// counts no image priority.
std::string get_html_photo_grid_interactive(const Json& block, std::string_view block_id);

// The flex container's editing form: the site form with a dashed frame, tinted cells, pictures
// straight from the asset route (no variants) and buttons without hover handlers.
std::string get_html_container_interactive(const Json& block);

// The error box shown in place of a block that cannot be rendered.
std::string error_markup(std::string_view message);

// The preview of one block as the editor holds it. `block_id` counts when it is a non-empty
// text: photo grids and containers then get their editing forms. The site form of any other
// block (and of those without an id) follows, its URLs rewritten into the asset route; a type
// the system does not know, or none, gives the empty text. Never throws: any failure gives the
// error markup. Galleries read `document` (site_title, projects); pictures resolve in `root`,
// which may be empty (no project open: nothing is written).
std::string render_block_html(const Json& block_data, const Json& block_id, const Json& document,
                              const std::filesystem::path& root);

// Exposed operation render_block_html: takes the open folder and, for galleries, the document's
// site_title and projects under the project lock, then renders without holding it.
std::string render_block_html(project::Store& store, const Json& block_data, const Json& block_id);

} // namespace folio::render
