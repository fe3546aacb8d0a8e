#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace folio::theme {

// The font family of a document without one, and of one whose font is refused.
inline constexpr std::string_view DEFAULT_FONT = "Segoe UI";

// True when `font_family` is valid UTF-8 made only of letters (any script), decimal digits,
// spaces, commas, hyphens and quotes (' and "). Only such a value is written into a stylesheet:
// the font comes from the project file or an AI answer, and anything more (a '}', ';', '@' or
// '(') could close the declaration and add rules of its own, such as an @import, to the site.
bool is_safe_font_family(std::string_view font_family);

// The whole site stylesheet for the named theme (any unknown name gives "Dark") and font family.
// A font family that is not safe (above) is replaced by DEFAULT_FONT, with a console line. Every
// writer of style.css builds its text here.
std::string build_stylesheet(std::string_view theme_name = "Dark",
                             std::string_view font_family = DEFAULT_FONT);

// The lightbox rules: the closing part of the stylesheet.
std::string_view get_lightbox_css();

// The text of the lightbox script.
std::string_view get_lightbox_js();

// Writes the stylesheet as `style.css` into `folder` (atomically). Throws on a failed write.
void generate_css_file(const std::filesystem::path& folder, std::string_view theme_name = "Dark",
                       std::string_view font_family = DEFAULT_FONT);

// Writes the lightbox script as `lightbox.js` into `folder` (atomically). Throws on failure.
void generate_js_file(const std::filesystem::path& folder);

} // namespace folio::theme
