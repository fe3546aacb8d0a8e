#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "images/srcset.hpp"
#include "render/fields.hpp"

namespace folio::render {

// The site's markup of each block type. Each takes a block record and the project folder its
// pictures live in (`root`), and returns a fragment of a page.
//
// Pictures go through images::build_srcset, which makes or refreshes their width variants under
// smal/ and prints its lines; the gallery also creates a missing munkaim/<slug>/ folder, and the
// gallery and the photo grid take one image priority per picture from the calling thread's
// counter. With an empty `root` (no project folder open) nothing is written: pictures get the
// fallback srcset and no folder is made.
//
// A block that is not a record, a field of the wrong kind, a missing `projects` list or a
// folder that cannot be made throws (RenderError or the file system's error).

std::string get_html_hero(const Json& block, const std::filesystem::path& root);
std::string get_html_text(const Json& block);
std::string get_html_simple_image(const Json& block, const std::filesystem::path& root);
std::string get_html_image_text(const Json& block, const std::filesystem::path& root);
std::string get_html_image_text_left(const Json& block, const std::filesystem::path& root);
// Reads `site_title` and `projects` of `document`.
std::string get_html_gallery(const Json& block, const Json& document,
                             const std::filesystem::path& root);
std::string get_html_photo_grid(const Json& block, const std::filesystem::path& root);
std::string get_html_raw_html(const Json& block);
std::string get_html_button(const Json& block);
std::string get_html_container(const Json& block, const std::filesystem::path& root);

// The site form of any block by its `type`; the empty text for any other type or none.
std::string render_block(const Json& block, const Json& document,
                         const std::filesystem::path& root);

// One img start tag (no closing slash) for a picture of the project: src, then srcset and
// `sizes_attr` only with a srcset, then alt (raw) and loading "lazy".
std::string image_tag(std::string_view rel_img_path, std::string_view alt_text,
                      const std::filesystem::path& root, std::string_view sizes_attr = "100vw");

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
std::string container_markup(const Json& block, const std::filesystem::path& root,
                             ContainerForm form);

} // namespace folio::render
