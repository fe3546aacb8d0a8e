#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folio {
namespace {

TEST(AsciiLower, ChangesOnlyTheLettersAToZ) {
    const struct {
        std::string text;
        std::string lower;
    } cases[] = {
        {"", ""},
        {".JPG", ".jpg"},
        {"Groq", "groq"},
        {"@[`{", "@[`{"},                       // the bytes around A-Z and a-z
        {"ÉLET Kép", "\xC3\x89let k\xC3\xA9p"}, // UTF-8 bytes pass through whole
        {"\xC0\xDA\xFF", "\xC0\xDA\xFF"},       // high bytes that Latin-1 would lower
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            EXPECT_EQ(ascii_lower(c.text[i]), c.lower[i]) << c.text << " at " << i;
        }
    }
}

TEST(AsciiCase, EqualityAndPrefixIgnoreOnlyTheCaseOfAsciiLetters) {
    const struct {
        std::string_view text;
        std::string_view other;
        bool equal;
        bool starts_with;
    } cases[] = {
        {"localhost", "LocalHost", true, true},
        {"http://127.0.0.1", "HTTP://", false, true},
        {"url(a.png)", "URL(", false, true},
        {"http", "http://", false, false}, // shorter than the prefix
        {"", "", true, true},
        {"abc", "", false, true},
        {"\xC3\xA9", "\xC3\x89", false, false}, // é and É: not ASCII letters
        {"[", "{", false, false},               // 0x5B and 0x7B differ by the case bit only
        {"a-b", "A_B", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_equals_ignoring_case(c.text, c.other), c.equal) << c.text << " " << c.other;
        EXPECT_EQ(ascii_equals_ignoring_case(c.other, c.text), c.equal) << c.other << " " << c.text;
        EXPECT_EQ(ascii_starts_with_ignoring_case(c.text, c.other), c.starts_with)
            << c.text << " " << c.other;
    }
}

} // namespace
} // namespace folio
