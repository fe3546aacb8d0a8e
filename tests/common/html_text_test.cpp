#include "common/html_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folio {
namespace {

// The three escapings differ in the apostrophe and in whether markup survives; each row shows
// all three on one text.
TEST(HtmlText, EachEscapingWritesItsOwnEntities) {
    const struct {
        std::string_view text;
        std::string_view html;
        std::string_view xml;
        std::string_view quotes;
    } cases[] = {
        {"", "", "", ""},
        {"Első kép", "Első kép", "Első kép", "Első kép"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f", "a&amp;b&lt;c&gt;d&quot;e&apos;f",
         "a&b<c>d&quot;e'f"},
        // An entity already written is escaped again, except by escape_double_quotes, which
        // leaves the user's own markup alone.
        {"&amp; &quot;", "&amp;amp; &amp;quot;", "&amp;amp; &amp;quot;", "&amp; &quot;"},
        {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;",
         "<b>&quot;x&quot;</b>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_html(c.text), c.html) << c.text;
        EXPECT_EQ(escape_xml(c.text), c.xml) << c.text;
        EXPECT_EQ(escape_double_quotes(c.text), c.quotes) << c.text;
    }
    EXPECT_EQ(escape_markup("it's", "&#x27;"), "it&#x27;s");
}

} // namespace
} // namespace folio
