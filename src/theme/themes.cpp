/*
 * Holds the two built-in colour themes and looks one up by exact name, falling back to the first
 * entry, Dark, for any other name. hero_overlay reads the chosen theme's overlay text as a number.
 */
#include "theme/themes.hpp"

#include <charconv>

namespace folio::theme {

const std::array<Theme, 2> THEMES = {{
    {
        .name = "Dark",
        .bg = "#222222",
        .text = "#eeeeee",
        .header_bg = "rgba(0,0,0,0.8)",
        .border = "#444444",
        .link = "#ffffff",
        .hero_overlay = "0.6",
        .footer_bg = "#111111",
        .footer_text = "#888888",
    },
    {
        .name = "Light",
        .bg = "#f4f4f4",
        .text = "#333333",
        .header_bg = "rgba(255,255,255,0.95)",
        .border = "#dddddd",
        .link = "#222222",
        .hero_overlay = "0.3",
        .footer_bg = "#e0e0e0",
        .footer_text = "#555555",
    },
}};

const Theme& find_theme(std::string_view name) {
    for (const Theme& theme : THEMES) {
        if (theme.name == name)
            return theme;
    }
    return THEMES[0];
}

double hero_overlay(std::string_view theme_name) {
    std::string_view text = find_theme(theme_name).hero_overlay;
    double value = 0.0;
    // The whole text must convert: a partial parse such as "0.6x", or an empty text, gives 0.6.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return 0.6;
    return value;
}

} // namespace folio::theme
