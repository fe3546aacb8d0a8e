#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "render/context.hpp"
#include "render/fields.hpp"

namespace folio::render {

// The photo grid's editing form: the pictures as cards with the hooks the editor wires
// (data-block-id, gallery-btn-add, gallery-btn-delete, gallery-preview-list with id
// gallery-<block id>, gallery-preview-card with data-idx, drag-handle). Makes no variants and
// counts no image priority.
std::string get_html_photo_grid_interactive(const Json& block, std::string_view block_id);

// The flex container's editing form: the site form with a dashed frame, tinted cells, pictures
// straight from the context's asset base (no variants) and buttons without hover handlers.
std::string get_html_container_interactive(const Json& block, RenderContext& ctx);

// The error box shown in place of a block that cannot be rendered.
std::string error_markup(std::string_view message);

// The preview of one block as the editor holds it. `block_id` counts when it is a non-empty
// text: photo grids and containers then get their editing forms. The site form of any other
// block (and of those without an id) follows, its picture addresses in the asset route (the
// document's raw texts rewritten with rewrite_asset_urls); a type the system does not know, or
// none, gives the empty text. Never throws: any failure gives the error markup. Galleries read
// `document` (site_title, projects); pictures resolve in `root` (VariantsOnDemand), which may be
// empty (no project open: nothing is written). Image priorities come from the program's count.
std::string render_block_html(const Json& block_data, const Json& block_id, const Json& document,
                              const std::filesystem::path& root);

// The same preview, but a failure throws (RenderError or whatever the rendering threw) instead of
// becoming the error markup, so that a caller can report it in its own way.
std::string render_block_preview(const Json& block_data, const Json& block_id, const Json& document,
                                 const std::filesystem::path& root);

} // namespace folio::render
