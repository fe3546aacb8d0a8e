#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace folio::theme {

// The whole site stylesheet for the named theme (any unknown name gives "Dark") and font family.
std::string build_stylesheet(std::string_view theme_name = "Dark",
                             std::string_view font_family = "Segoe UI");

// The lightbox rules: the closing part of the stylesheet.
std::string_view get_lightbox_css();

// The text of the lightbox script.
std::string_view get_lightbox_js();

// Writes the stylesheet as `style.css` into `folder` (atomically). Throws on a failed write.
void generate_css_file(const std::filesystem::path& folder, std::string_view theme_name = "Dark",
                       std::string_view font_family = "Segoe UI");

// Writes the lightbox script as `lightbox.js` into `folder` (atomically). Throws on failure.
void generate_js_file(const std::filesystem::path& folder);

// Copies `style_css` to `preview.css` in the first of the folders that accepts it: the editor's
// web folder first, then the fallback (made when missing), which serves when the program is
// installed read-only. An empty folder path is skipped (it never means the current folder).
// Returns the path written, or an empty path when neither accepted it or `style_css` cannot be
// read; failures are silent and leave any earlier copy in place.
std::filesystem::path copy_preview_css(const std::filesystem::path& style_css,
                                       const std::filesystem::path& web_folder,
                                       const std::filesystem::path& fallback_folder);

} // namespace folio::theme
