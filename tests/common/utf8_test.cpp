/*
 * Checks that is_valid_utf8 rejects truncated sequences, stray continuation bytes, overlong
 * encodings, surrogates and code points above U+10FFFF, while an embedded NUL byte is still valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"

namespace {

TEST(Utf8, TellsWellFormedTextFromBrokenBytes) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Főoldal – kép 😀", true},
        {std::string("a\0b", 3), true},
        {"\xC3", false},             // cut short
        {"\x80", false},             // stray continuation byte
        {"\xC0\xAF", false},         // overlong "/"
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"ok\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folio::is_valid_utf8(c.text), c.valid) << c.text;
    }
}

} // namespace
