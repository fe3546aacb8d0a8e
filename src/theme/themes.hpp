#pragma once

#include <array>
#include <string_view>

namespace folio::theme {

// The colour settings of one theme. Values are inserted into the stylesheet exactly as written.
struct Theme {
    std::string_view name;
    std::string_view bg;
    std::string_view text;
    std::string_view header_bg;
    std::string_view border;
    std::string_view link;
    std::string_view hero_overlay; // a decimal number held as text
    std::string_view footer_bg;
    std::string_view footer_text;
};

// "Dark" first, then "Light".
extern const std::array<Theme, 2> THEMES;

// The theme whose name equals `name` exactly (case counts); "Dark" for any other name.
const Theme& find_theme(std::string_view name);

// The hero overlay of the named theme (same lookup) as a number; 0.6 when it does not convert.
double hero_overlay(std::string_view theme_name);

} // namespace folio::theme
