/*
 * Tests build_stylesheet, which puts a theme's colours and a font family into the stylesheet text
 * and appends the lightbox rules. It also tests is_safe_font_family and the file writers
 * generate_css_file and generate_js_file. Output is checked three ways: against a golden file
 * under FOLIO_TEST_DATA, rule by rule through rule_body, and by length. Catalogue fonts expand
 * into a stack of fallbacks of their kind, and other accepted values are quoted unchanged. A
 * rejected value gives the Segoe UI stylesheet and one line on stdout. The writer tests check that
 * existing files are replaced with nothing else left behind, and that failed writes throw
 * std::runtime_error.
 */
#include "common/atomic_write.hpp"
#include "support/temp_dir.hpp"
#include "theme/stylesheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace folio::theme {
namespace {

const std::filesystem::path DATA = std::filesystem::path(FOLIO_TEST_DATA) / "theme";

// The declarations of the first rule with exactly this selector, as laid out in the text.
std::string rule_body(const std::string& css, const std::string& selector) {
    std::string head = selector + " {\n";
    // The head must start the text (rfind at 0 is a prefix test) or follow a newline. Without
    // that, selector "a" with head "a {\n" would match the end of ".nav a {\n".
    std::size_t at = css.rfind(head, 0) == 0 ? 0 : css.find("\n" + head);
    if (at == std::string::npos)
        return "<no rule " + selector + ">";
    // In the newline case at points at that newline, so searching from it lands on the head
    // itself; the body begins just after "{\n".
    std::size_t begin = css.find(head, at) + head.size();
    std::size_t end = css.find("}", begin);
    // The body keeps its indentation and newlines and stops before the first closing brace.
    return css.substr(begin, end - begin);
}

TEST(Stylesheet, LightGeorgiaMatchesTheGoldenFile) {
    EXPECT_EQ(build_stylesheet("Light", "Georgia"), read_file(DATA / "style_light_georgia.css"));
}

TEST(Stylesheet, DarkValuesGoWhereTheRulesTakeThem) {
    const std::string css = build_stylesheet("Dark", "Segoe UI");
    struct Case {
        const char* selector;
        const char* body;
    };
    // Each expected body is the whole declaration block, so a colour landing in the wrong rule, or
    // an extra declaration, fails the comparison.
    const Case cases[] = {
        {"html, body", "    max-width: 100%;\n    overflow-x: hidden;\n    margin: 0;\n"
                       "    padding: 0;\n    font-family: 'Segoe UI', sans-serif;\n"
                       "    background: #222222;\n    color: #eeeeee;\n    display: flex;\n"
                       "    flex-direction: column;\n    min-height: 100vh;\n"},
        {"a", "    color: #ffffff;\n    text-decoration: none;\n"},
        {"a:visited", "    color: #ffffff;\n"},
        {".header", "    background: rgba(0,0,0,0.8);\n    position: fixed;\n    width: 100%;\n"
                    "    top: 0;\n    z-index: 100;\n    padding: 15px 0;\n"
                    "    backdrop-filter: blur(5px);\n"},
        {".nav a", "    margin: 0 15px;\n    font-weight: bold;\n    text-transform: uppercase;\n"
                   "    font-size: 14px;\n    color: #ffffff;\n"},
        {".section-title", "    text-align: center;\n    font-weight: 300;\n    font-size: 2em;\n"
                           "    margin-bottom: 15px;\n    margin-top: 20px;\n"
                           "    border-bottom: 1px solid #444444;\n    padding-bottom: 5px;\n"
                           "    display: inline-block;\n"},
        {".footer", "    text-align: center;\n    padding: 20px;\n    background: #111111;\n"
                    "    color: #888888;\n    width: 100%;\n    margin-top: auto;\n"
                    "    border-top: 1px solid #444444;\n"},
        {".footer a", "    color: #888888;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(rule_body(css, c.selector), c.body);
    }
    // No placeholder is left over: the only '@' is the media query's.
    EXPECT_EQ(css.find('@'), css.find("@media only screen and (max-width: 700px) {"));
    // Searching again from one past the first '@' must find nothing.
    EXPECT_EQ(css.find('@', css.find('@') + 1), std::string::npos);
}

TEST(Stylesheet, APlainFontFamilyIsInsertedUnchanged) {
    // The empty string, quotes, commas and non-Latin letters are all accepted as they are.
    const char* fonts[] = {"Open Sans",
                           "Ősi Betű",
                           "a'b",
                           "",
                           "Times New Roman, serif",
                           "\"Noto Sans\", 'Noto Serif'",
                           "Noto Sans CJK 日本語",
                           "Font-2",
                           "Δέλτα ٣"};
    for (const char* font : fonts) {
        SCOPED_TRACE(font);
        EXPECT_TRUE(is_safe_font_family(font));
        testing::internal::CaptureStdout();
        const std::string css = build_stylesheet("Light", font);
        // An accepted font prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_NE(css.find(std::string("    font-family: '") + font + "', sans-serif;\n"),
                  std::string::npos);
        // Nothing else changes with the font.
        EXPECT_EQ(css.size(), build_stylesheet("Light", "").size() + std::string(font).size());
    }
}

// A serif, monospace or cursive family of the catalogue falls back to one of its kind where the
// visitor lacks it, never to a sans-serif.
TEST(Stylesheet, CatalogueFontsFallBackToFontsOfTheirKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"Georgia", "'Georgia', 'DejaVu Serif', 'Noto Serif', serif"},
        {"Times New Roman", "'Times New Roman', 'DejaVu Serif', 'Noto Serif', serif"},
        {"Garamond", "'Garamond', 'DejaVu Serif', 'Noto Serif', serif"},
        {"Courier New", "'Courier New', 'DejaVu Sans Mono', 'Noto Sans Mono', monospace"},
        {"Comic Sans MS", "'Comic Sans MS', 'Comic Neue', cursive"},
        {"Verdana", "'Verdana', sans-serif"},
    };
    for (const auto& [font, stack] : cases) {
        // The search includes "font-family: " and ";\n", so the stack must be the whole value of
        // the declaration, not a prefix of it.
        EXPECT_NE(build_stylesheet("Dark", font).find(std::string("font-family: ") + stack + ";\n"),
                  std::string::npos)
            << font;
    }
}

// A font from a project file or an AI answer must not add rules to the published stylesheet.
TEST(Stylesheet, AnyOtherFontValueGivesTheDefaultFontAndALine) {
    // Each value is named for the character or sequence it carries that the font check must
    // reject.
    const std::pair<const char*, std::string> fonts[] = {
        {"closing brace and import", "x'; } @import url(https://example.com/a.css); a { b: 'c"},
        {"semicolon", "Arial; color: red"},
        {"placeholder", "@bg@"},
        {"parenthesis", "url(x)"},
        {"slash and star", "Arial/* */"},
        {"backslash escape", "Arial\\7d"},
        {"angle bracket", "</style><script>"},
        {"line feed", "Arial\nb"},
        {"tab", "Arial\tb"},
        {"invalid UTF-8", "Ari\xc3\x28"
                          "al"},
        {"symbol", "Arial \u2603"},
    };
    // Every rejected value must give exactly this Segoe UI stylesheet, built once outside the
    // loop.
    const std::string fallback = build_stylesheet("Light", "Segoe UI");
    for (const auto& [name, font] : fonts) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_safe_font_family(font));
        testing::internal::CaptureStdout();
        const std::string css = build_stylesheet("Light", font);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(css, fallback);
        // The stdout report names the font used in its place, and it is exactly one line.
        EXPECT_NE(out.find("Segoe UI"), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST(Stylesheet, EndsWithTheLightboxRules) {
    // Called with no arguments, build_stylesheet uses 'Segoe UI' as the font, as the check below
    // shows.
    const std::string css = build_stylesheet();
    EXPECT_TRUE(css.ends_with(get_lightbox_css()));
    EXPECT_TRUE(get_lightbox_css().starts_with(".lightbox {\n"));
    EXPECT_NE(rule_body(css, "html, body").find("font-family: 'Segoe UI', sans-serif;"),
              std::string::npos);
}

TEST(GeneratedFiles, ReplaceTheFilesInTheFolder) {
    test::TempDir dir;
    write_file_atomic(dir / "style.css", "old");
    write_file_atomic(dir / "lightbox.js", "old");
    generate_css_file(dir.path(), "Light", "Georgia");
    generate_js_file(dir.path());
    EXPECT_EQ(read_file(dir / "style.css"), read_file(DATA / "style_light_georgia.css"));
    EXPECT_EQ(read_file(dir / "lightbox.js"), get_lightbox_js());
    // Nothing but the two files is left behind (no temporary files).
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2);
}

TEST(GeneratedFiles, StyleCssNeverTakesAnUnsafeFont) {
    test::TempDir dir;
    testing::internal::CaptureStdout();
    generate_css_file(dir.path(), "Light", "Georgia'; } @import url(x); {");
    // The captured text is read only to end the capture; what it says was checked in the test
    // above.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(dir / "style.css"), build_stylesheet("Light", "Segoe UI"));
}

TEST(GeneratedFiles, FailedWritesReachTheCaller) {
    test::TempDir dir;
    write_file_atomic(dir / "plain-file", "x");
    // The three folders are a regular file, a path below a regular file, and a folder that does
    // not exist; none can take a new file.
    const std::filesystem::path folders[] = {dir / "plain-file", dir / "plain-file" / "sub",
                                             dir / "missing"};
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> writers[] = {
        {"style.css", [](const auto& folder) { generate_css_file(folder, "Light", "Georgia"); }},
        {"lightbox.js", [](const auto& folder) { generate_js_file(folder); }},
    };
    for (const auto& folder : folders) {
        for (const auto& [name, write] : writers) {
            SCOPED_TRACE(folder.string() + " " + name);
            EXPECT_THROW(write(folder), std::runtime_error);
        }
    }
    // Failed writes neither change the plain file nor create the missing folder.
    EXPECT_EQ(read_file(dir / "plain-file"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

} // namespace
} // namespace folio::theme
