#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// The container's preview form differs from the site form in a few places.
enum class ContainerForm { site, preview };
std::string container_markup(const Json& block, const std::filesystem::path& root,
                             ContainerForm form);

} // namespace folio::render
