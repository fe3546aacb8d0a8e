/*
 * Tests three slug helpers. slugify lowercases and removes accents after compatibility
 * decomposition. It turns runs of whitespace and hyphens into one hyphen, drops other punctuation,
 * symbols and invalid UTF-8, and keeps underscores and letters or digits of any script.
 * slug_with_fallback replaces an empty slug with a word chosen by the use. make_unique_slug
 * appends the lowest free "-N" when the base is already a key of the pages object.
 */
#include "project/slug.hpp"

#include <string>

#include <gtest/gtest.h>

namespace folio::project {
namespace {

struct SlugCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Lets gtest print the case name instead of a byte dump of the struct.
void PrintTo(const SlugCase& c, std::ostream* os) {
    *os << c.name;
}

class SlugifyTest : public ::testing::TestWithParam<SlugCase> {};

TEST_P(SlugifyTest, MakesTheExpectedSlug) {
    EXPECT_EQ(slugify(GetParam().input), GetParam().expected);
}

// Page names as users type them, with the slugs that name their files and folders.
INSTANTIATE_TEST_SUITE_P(
    HungarianNames, SlugifyTest,
    ::testing::Values(SlugCase{"rolam", "Rólam", "rolam"},
                      SlugCase{"fooldal", "Főoldal", "fooldal"},
                      SlugCase{"eskuvok", "Esküvők", "eskuvok"},
                      SlugCase{"ampersand", "Kapcsolat & Árak!", "kapcsolat-arak"},
                      SlugCase{"all_vowels", "Árvíztűrő tükörfúrógép", "arvizturo-tukorfurogep"},
                      SlugCase{"capital_vowels", "ÁÉÍÓÖŐÚÜŰ", "aeiooouuu"},
                      SlugCase{"slash", "Portré / Divat", "portre-divat"},
                      SlugCase{"en_dash_between_blanks", "2025 \u2013 Nyár", "2025-nyar"},
                      SlugCase{"em_dash_without_blanks", "Őrség\u2014túra", "orsegtura"},
                      SlugCase{"underscore_kept", "ŐSZ_képek", "osz_kepek"},
                      SlugCase{"question_mark", "Ki vagyok?", "ki-vagyok"},
                      SlugCase{"hyphens_at_ends_kept", "  --Új oldal--  ", "-uj-oldal-"},
                      SlugCase{"only_punctuation", "!!!", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Combining marks are removed after decomposition: "ή" becomes "η", "Й" becomes "и", and "ダ"
// becomes "タ". Letters with no decomposition, such as Ł, Ø, Æ and ß, stay as they are. Capital
// final Σ lowers to final ς here, and halfwidth katakana widen to their full forms.
INSTANTIATE_TEST_SUITE_P(
    OtherScripts, SlugifyTest,
    ::testing::Values(SlugCase{"greek_accent_removed", "Αθήνα", "αθηνα"},
                      SlugCase{"greek_final_sigma", "ΟΔΟΣ ΚΑΛΗ",
                               "\u03BF\u03B4\u03BF\u03C2-\u03BA\u03B1\u03BB\u03B7"},
                      SlugCase{"cyrillic", "Москва Сити", "москва-сити"},
                      SlugCase{"cyrillic_short_i_loses_breve", "Йошкар-Ола", "иошкар-ола"},
                      SlugCase{"letters_without_decomposition", "Łódź Ørsted Æble Straße",
                               "łodz-ørsted-æble-straße"},
                      SlugCase{"dotted_capital_i", "İstanbul", "istanbul"},
                      SlugCase{"cjk_and_ideographic_space", "東京\u3000タワー", "東京-タワー"},
                      SlugCase{"kana_voicing_mark_removed", "ダ", "タ"},
                      SlugCase{"halfwidth_katakana", "ｶﾀ", "カタ"},
                      SlugCase{"arabic_indic_digits", "٣٤", "٣٤"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compatibility forms fold to plain characters: "ﬁ" becomes "fi" and "Ⅻ" becomes "xii". "½"
// becomes "12" because the fraction slash it decomposes into is then dropped as punctuation.
INSTANTIATE_TEST_SUITE_P(CompatibilityForms, SlugifyTest,
                         ::testing::Values(SlugCase{"ligature_fi", "\uFB01nal", "final"},
                                           SlugCase{"superscript_two", "x\u00B2", "x2"},
                                           SlugCase{"subscript_two", "H\u2082O", "h2o"},
                                           SlugCase{"vulgar_half_loses_fraction_slash", "\u00BD",
                                                    "12"},
                                           SlugCase{"roman_numeral_twelve", "\u216B", "xii"},
                                           SlugCase{"circled_digit", "\u2460", "1"},
                                           SlugCase{"fullwidth_letters", "\uFF21\uFF42", "ab"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every Unicode whitespace, including the C0 separators 0x1C–0x1F, NEL, LS and PS, acts as a
// blank. A run of blanks and hyphens collapses into one hyphen: "a - -\t- b" gives "a-b". Blanks
// are trimmed at the ends, but a hyphen is not: "---" and " - " give "-". The zero-width space is
// not whitespace and is simply dropped.
INSTANTIATE_TEST_SUITE_P(
    Whitespace, SlugifyTest,
    ::testing::Values(SlugCase{"no_break_space", "a\u00A0b", "a-b"},
                      SlugCase{"ideographic_space", "a\u3000b", "a-b"},
                      SlugCase{"line_separator", "a\u2028b", "a-b"},
                      SlugCase{"paragraph_separator", "a\u2029b", "a-b"},
                      SlugCase{"next_line", "a\u0085b", "a-b"},
                      SlugCase{"tab_and_newlines", "\ta\t\r\nb\n", "a-b"},
                      SlugCase{"vertical_tab_form_feed", "a\v\fb", "a-b"},
                      SlugCase{"information_separators",
                               "a\x1c\x1d\x1e\x1f"
                               "b",
                               "a-b"},
                      SlugCase{"zero_width_space_is_not_whitespace", "a\u200Bb", "ab"},
                      SlugCase{"blanks_and_hyphens_mixed", "a - -\t- b", "a-b"},
                      SlugCase{"ends_trimmed_after_symbols_removed", " ! a ! ", "a"},
                      SlugCase{"lone_hyphen_between_blanks", " - ", "-"},
                      SlugCase{"only_hyphens", "---", "-"},
                      SlugCase{"only_whitespace", " \t\u3000\u2028 ", ""},
                      SlugCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// En and em dashes are dropped rather than turned into hyphens; "2025 – Nyár" only gets its hyphen
// from the blanks. "™" decomposes to "TM" and survives as "tm", while ©, ®, € and arrows vanish.
INSTANTIATE_TEST_SUITE_P(
    PunctuationAndSymbols, SlugifyTest,
    ::testing::Values(SlugCase{"en_and_em_dash_dropped", "a\u2013b\u2014c", "abc"},
                      SlugCase{"underscore_runs_kept", "__a___b__", "__a___b__"},
                      SlugCase{"underscore_beside_hyphen", "a_-_b", "a_-_b"},
                      SlugCase{"apostrophes_and_dots", "Anna's p.h.d.", "annas-phd"},
                      SlugCase{"emoji_between_blanks", "a \U0001F600 b", "a-b"},
                      SlugCase{"currency_and_math", "5\u20AC + 3$ = ?", "5-3"},
                      SlugCase{"trade_mark_sign_decomposes", "\u00A9\u00AE\u2122", "tm"},
                      SlugCase{"only_symbols", "\u00A9\u00AE\u2192\u20AC", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Broken UTF-8 must never crash; the broken bytes simply vanish.
INSTANTIATE_TEST_SUITE_P(InvalidUtf8, SlugifyTest,
                         ::testing::Values(SlugCase{"stray_byte",
                                                    "a\xff"
                                                    "b",
                                                    "ab"},
                                           SlugCase{"truncated_sequence", "ab\xc3", "ab"},
                                           SlugCase{"encoded_surrogate",
                                                    "a\xed\xa0\x80"
                                                    "b",
                                                    "ab"},
                                           SlugCase{"overlong_slash",
                                                    "a\xc0\xaf"
                                                    "b",
                                                    "ab"},
                                           SlugCase{"only_garbage", "\x80\x80\xfe", ""},
                                           SlugCase{"embedded_nul", std::string("a\0b", 3), "ab"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Slugs are idempotent: slugifying a slug returns it unchanged, even the "-uj-oldal-" form with
// hyphens at its ends.
TEST(SlugifyProperties, ResultIsStableUnderASecondPass) {
    for (const char* name : {"Kapcsolat & Árak!", "  --Új oldal--  ", "ΟΔΟΣ", "\u00BD x\u00B2"}) {
        const std::string once = slugify(name);
        EXPECT_EQ(slugify(once), once) << name;
    }
}

TEST(SlugWithFallback, AnEmptySlugGetsTheNameOfItsUse) {
    const std::pair<const char*, std::string> empty_slugs[] = {
        {"slash", "/"},
        {"full stop", "."},
        {"blank", " "},
        {"punctuation", "!!!"},
        {"nothing", ""},
        {"ypogegrammeni: NFKD gives a blank and a mark", "\u037A"},
        {"isolated fathatan: NFKD gives a blank and a mark", "\uFE70"},
        {"halfwidth voiced sound mark: NFKD gives a mark", "\uFF9E"},
    };
    for (const auto& [name, text] : empty_slugs) {
        ASSERT_EQ(slugify(text), "") << name;
        // The page use falls back to "oldal" and the project use to "projekt". The last three
        // inputs decompose into only a blank and a combining mark, which the earlier steps remove.
        EXPECT_EQ(slug_with_fallback(text, SlugUse::page), "oldal") << name;
        EXPECT_EQ(slug_with_fallback(text, SlugUse::project), "projekt") << name;
    }
    // Any other slug is the slug itself, whatever the use.
    for (const char* text : {"Rólam", " - ", "Kapcsolat & Árak!", "-"}) {
        EXPECT_EQ(slug_with_fallback(text, SlugUse::page), slugify(text)) << text;
        EXPECT_EQ(slug_with_fallback(text, SlugUse::project), slugify(text)) << text;
    }
}

struct UniqueCase {
    const char* name;
    std::string base;
    Json pages;
    std::string expected;
};

void PrintTo(const UniqueCase& c, std::ostream* os) {
    *os << c.name;
}

class MakeUniqueSlugTest : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(MakeUniqueSlugTest, PicksTheFirstFreeKey) {
    EXPECT_EQ(make_unique_slug(GetParam().base, GetParam().pages), GetParam().expected);
}

// The suffix counts from 1 and the first free number wins, so a gap at rolam-1 is filled before
// rolam-3. Keys compare exactly, so "Index" is free beside "index". An empty base that is taken
// gives "-1", and an already numbered "a-1" gets "a-1-2".
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeUniqueSlugTest,
    ::testing::Values(
        UniqueCase{"free_key_unchanged", "galeria", {{"index", {}}, {"rolam", {}}}, "galeria"},
        UniqueCase{"first_clash", "rolam", {{"index", {}}, {"rolam", {}}}, "rolam-1"},
        UniqueCase{"second_clash", "rolam", {{"rolam", {}}, {"rolam-1", {}}}, "rolam-2"},
        UniqueCase{"gap_is_filled", "rolam", {{"rolam", {}}, {"rolam-2", {}}}, "rolam-1"},
        UniqueCase{"index_is_taken_by_home", "index", {{"index", {}}}, "index-1"},
        UniqueCase{"keys_compare_exactly", "Index", {{"index", {}}}, "Index"},
        UniqueCase{"empty_key_free", "", {{"index", {}}}, ""},
        UniqueCase{"empty_key_taken", "", {{"index", {}}, {"", {}}}, "-1"},
        UniqueCase{"empty_key_taken_twice", "", {{"", {}}, {"-1", {}}}, "-2"},
        UniqueCase{"suffix_already_numbered", "a-1", {{"a-1", {}}, {"a-1-1", {}}}, "a-1-2"},
        UniqueCase{"no_pages", "rolam", Json::object(), "rolam"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeUniqueSlug, ManyTakenKeys) {
    Json pages = Json::object();
    pages["page"] = Json::array();
    // With "page" and page-1 through page-1000 all taken, the search must pass 1000 clashes and
    // return page-1001.
    for (int n = 1; n <= 1000; ++n) {
        pages["page-" + std::to_string(n)] = Json::array();
    }
    EXPECT_EQ(make_unique_slug("page", pages), "page-1001");
}

} // namespace
} // namespace folio::project
