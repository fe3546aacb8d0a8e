/*
 * Tests the THEMES table, find_theme and hero_overlay. THEME_ROWS pairs each string field of Theme
 * with its expected Dark and Light values, so one loop checks every field of both entries.
 * Readability is checked with WCAG contrast ratios computed from "#rrggbb" colours. find_theme
 * matches names exactly and otherwise returns the first entry, Dark.
 */
#include "theme/stylesheet.hpp"
#include "theme/themes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace folio::theme {
namespace {

struct ThemeRow {
    const char* key;
    // A pointer to a string_view member of Theme; THEMES[i].*row.field reads that member of entry
    // i.
    std::string_view Theme::*field;
    const char* dark;
    const char* light;
};

const ThemeRow THEME_ROWS[] = {
    {"name", &Theme::name, "Dark", "Light"},
    {"bg", &Theme::bg, "#222222", "#f4f4f4"},
    {"text", &Theme::text, "#eeeeee", "#333333"},
    {"header_bg", &Theme::header_bg, "rgba(0,0,0,0.8)", "rgba(255,255,255,0.95)"},
    {"border", &Theme::border, "#444444", "#dddddd"},
    {"link", &Theme::link, "#ffffff", "#222222"},
    {"hero_overlay", &Theme::hero_overlay, "0.6", "0.3"},
    {"footer_bg", &Theme::footer_bg, "#111111", "#e0e0e0"},
    {"footer_text", &Theme::footer_text, "#888888", "#555555"},
};

TEST(Themes, TableHoldsDarkThenLightWithExactValues) {
    for (const ThemeRow& row : THEME_ROWS) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(THEMES[0].*row.field, row.dark);
        EXPECT_EQ(THEMES[1].*row.field, row.light);
    }
}

// WCAG's relative luminance of "#rrggbb".
double luminance(std::string_view hex) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        // Each channel is two hex digits at offsets 1, 3 and 5, after the '#', divided by 255. For
        // "#222222", 0x22 is 34 and 34/255 is about 0.133, which is above 0.03928, so it takes the
        // power branch and gives about 0.0159.
        const double c = std::stoi(std::string(hex.substr(1 + 2 * i, 2)), nullptr, 16) / 255.0;
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double contrast(std::string_view a, std::string_view b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Order does not matter, and the ratio runs from 1 to 21. For #eeeeee on #222222 it is
    // (0.855+0.05)/(0.0159+0.05), about 13.7.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every text colour of both themes can be read on its background (WCAG AA, 4.5:1).
TEST(Themes, EveryTextColourReachesFourAndAHalfToOne) {
    for (const Theme& theme : THEMES) {
        SCOPED_TRACE(theme.name);
        EXPECT_GE(contrast(theme.text, theme.bg), 4.5);
        EXPECT_GE(contrast(theme.link, theme.bg), 4.5);
        EXPECT_GE(contrast(theme.footer_text, theme.footer_bg), 4.5);
    }
}

TEST(Themes, OnlyExactNamesSelectATheme) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Dark", "Dark"},   {"Light", "Light"}, {"light", "Dark"}, {"LIGHT", "Dark"}, {"", "Dark"},
        {"Light ", "Dark"}, {" Light", "Dark"}, {"Sepia", "Dark"}, {"dark", "Dark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("theme name '") + c.name + "'");
        // Case, spaces and unknown names all fall back to Dark.
        EXPECT_EQ(find_theme(c.name).name, c.expected);
        // The stylesheet takes its colours through the same choice.
        EXPECT_EQ(build_stylesheet(c.name, "Georgia"), build_stylesheet(c.expected, "Georgia"));
    }
    // The lookup returns the table's own entries.
    EXPECT_EQ(&find_theme("Light"), &THEMES[1]);
    EXPECT_EQ(&find_theme("nope"), &THEMES[0]);
}

TEST(Themes, HeroOverlayIsTheThemesNumber) {
    EXPECT_DOUBLE_EQ(hero_overlay("Dark"), 0.6);
    EXPECT_DOUBLE_EQ(hero_overlay("Light"), 0.3);
    // The lower-case "light" is not a theme name, so the Dark value 0.6 is returned.
    EXPECT_DOUBLE_EQ(hero_overlay("light"), 0.6);
    EXPECT_DOUBLE_EQ(hero_overlay(""), 0.6);
}

} // namespace
} // namespace folio::theme
