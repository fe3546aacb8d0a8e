#include "theme/stylesheet.hpp"

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "theme/themes.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <exception>
#include <optional>
#include <system_error>

namespace folio::theme {

// The stylesheet sources, embedded at build time (see CMakeLists.txt).
extern const std::string_view STYLE_TEMPLATE;
extern const std::string_view LIGHTBOX_CSS;
extern const std::string_view LIGHTBOX_JS;

namespace {

// The value a template placeholder `@name@` stands for, or nothing for an unknown name.
std::optional<std::string_view> placeholder_value(std::string_view name, const Theme& theme,
                                                  std::string_view font_family) {
    if (name == "font")
        return font_family;
    if (name == "bg")
        return theme.bg;
    if (name == "text")
        return theme.text;
    if (name == "header_bg")
        return theme.header_bg;
    if (name == "border")
        return theme.border;
    if (name == "link")
        return theme.link;
    if (name == "footer_bg")
        return theme.footer_bg;
    if (name == "footer_text")
        return theme.footer_text;
    return std::nullopt;
}

// Replaces every `@name@` of the template with its value. An `@` that does not open a known
// placeholder is copied as it stands. Inserted values are never scanned again.
std::string fill_template(std::string_view text, const Theme& theme, std::string_view font) {
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('@', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        std::size_t close = text.find('@', open + 1);
        std::optional<std::string_view> value;
        if (close != std::string_view::npos)
            value = placeholder_value(text.substr(open + 1, close - open - 1), theme, font);
        if (value) {
            out.append(*value);
            pos = close + 1;
        } else {
            out.push_back('@');
            pos = open + 1;
        }
    }
    return out;
}

} // namespace

bool is_safe_font_family(std::string_view font_family) {
    const auto* text = reinterpret_cast<const uint8_t*>(font_family.data());
    const auto length = static_cast<int32_t>(font_family.size());
    if (static_cast<std::size_t>(length) != font_family.size())
        return false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(text, i, length, c);
        if (c < 0)
            return false; // not UTF-8
        if (c == ' ' || c == ',' || c == '-' || c == '\'' || c == '"')
            continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_ND_MASK)) == 0)
            return false;
    }
    return true;
}

namespace {

// The font's family with fallbacks of its kind: the catalogue's Windows serif, monospace and
// cursive families are missing on Linux and Android, where a bare sans-serif fallback would
// change the site's whole character.
std::string font_stack(std::string_view font) {
    const std::string quoted = "'" + std::string(font) + "'";
    for (const std::string_view serif : {"Georgia", "Times New Roman", "Garamond"}) {
        if (font == serif) {
            return quoted + ", 'DejaVu Serif', 'Noto Serif', serif";
        }
    }
    if (font == "Courier New") {
        return quoted + ", 'DejaVu Sans Mono', 'Noto Sans Mono', monospace";
    }
    if (font == "Comic Sans MS") {
        return quoted + ", 'Comic Neue', cursive";
    }
    return quoted + ", sans-serif";
}

} // namespace

std::string build_stylesheet(std::string_view theme_name, std::string_view font_family) {
    if (!is_safe_font_family(font_family)) {
        console_line(std::string("[Theme] The font is not a plain font name (only letters, digits, "
                                 "spaces, commas, hyphens and quotes); using ") +
                     std::string(DEFAULT_FONT));
        font_family = DEFAULT_FONT;
    }
    std::string css =
        fill_template(STYLE_TEMPLATE, find_theme(theme_name), font_stack(font_family));
    css += '\n'; // a blank line between the page rules and the lightbox rules
    css += LIGHTBOX_CSS;
    return css;
}

std::string_view get_lightbox_css() {
    return LIGHTBOX_CSS;
}

std::string_view get_lightbox_js() {
    return LIGHTBOX_JS;
}

void generate_css_file(const std::filesystem::path& folder, std::string_view theme_name,
                       std::string_view font_family) {
    write_file_atomic(folder / "style.css", build_stylesheet(theme_name, font_family));
}

void generate_js_file(const std::filesystem::path& folder) {
    write_file_atomic(folder / "lightbox.js", LIGHTBOX_JS);
}

} // namespace folio::theme
