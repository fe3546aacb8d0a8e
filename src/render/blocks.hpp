#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "images/srcset.hpp"
#include "render/context.hpp"
#include "render/fields.hpp"

namespace folio::render {

// The site's markup of each block type. Each takes a block record and the context it is rendered
// in, and returns a fragment of a page.
//
// Pictures are found through the context's lookup, and written with the context's addresses;
// the gallery and the photo grid take one image priority per picture from the context's count,
// and a page's first cover takes its first picture. Document texts that the markup takes raw go
// through the context (RenderContext::raw). The renderers write no file and create no folder:
// the lookup does what it needs.
//
// A block that is not a record, a field of the wrong kind or a missing `projects` list throws
// RenderError.

std::string get_html_hero(const Json& block, RenderContext& ctx);
std::string get_html_text(const Json& block, RenderContext& ctx);
std::string get_html_simple_image(const Json& block, RenderContext& ctx);
std::string get_html_image_text(const Json& block, RenderContext& ctx);
std::string get_html_image_text_left(const Json& block, RenderContext& ctx);
// Reads `site_title` and `projects` of `document`.
std::string get_html_gallery(const Json& block, const Json& document, RenderContext& ctx);
std::string get_html_photo_grid(const Json& block, RenderContext& ctx);
std::string get_html_raw_html(const Json& block, RenderContext& ctx);
std::string get_html_button(const Json& block, RenderContext& ctx);
std::string get_html_container(const Json& block, RenderContext& ctx);

// The site form of any block by its `type`; the empty text for any other type or none.
std::string render_block(const Json& block, const Json& document, RenderContext& ctx);

// The stored paths of the pictures that render_block looks up for `block`, in the order it looks
// them up (repeats kept, empty paths too), without rendering: so a run can make every picture's
// variants before it writes any page. A block that cannot be rendered may give fewer.
std::vector<std::string> pictures_of_block(const Json& block, const Json& document);

// One img start tag (no closing slash) for a picture of the project: src, then srcset and
// `sizes_attr` only with a srcset, then alt (raw) and loading "lazy".
std::string image_tag(RenderContext& ctx, std::string_view rel_img_path, std::string_view alt_text,
                      std::string_view sizes_attr = "100vw");

// The width and height attribute texts of the picture `src` names, both empty when its size is
// unknown. They let a browser keep the picture's place before it has loaded.
struct PixelSize {
    std::string width;
    std::string height;
    bool known() const { return !width.empty(); }
};
PixelSize pixel_size(const images::SrcSet& sources);

// `img` as it is without WebP twins; with them (`webp_srcset` not empty) inside a <picture> whose
// <source type="image/webp"> offers them with the img's `sizes` ("" for none), the img the
// fallback in the original format.
std::string with_webp(std::string_view webp_srcset, std::string_view sizes, std::string img);

// The `sizes` of thumbnails shown 250 px high (photo grids, gallery tiles, gallery pages).
std::string thumbnail_sizes(const images::SrcSet& sources);

// The container's preview form differs from the site form in a few places.
enum class ContainerForm { site, preview };
std::string container_markup(const Json& block, RenderContext& ctx, ContainerForm form);

} // namespace folio::render
