/*
 * Checks the markup helpers: attributes keep their given order, values go in unescaped, and an
 * attribute flagged false is dropped.
 */
#include "render/markup.hpp"

#include <gtest/gtest.h>

namespace folio::render {
namespace {

TEST(Markup, AttributesInOrderRawAndOnlyWhenPresent) {
    EXPECT_EQ(element("div", {{"class", "a"}, {"style", "x", false}, {"title", "<b>\"q"}}, "in"),
              "<div class=\"a\" title=\"<b>\"q\">in</div>");
    EXPECT_EQ(start_tag("img", {{"src", ""}, {"alt", "k"}}), "<img src=\"\" alt=\"k\">");
    EXPECT_EQ(self_closing("img", {{"src", "a.jpg"}}), "<img src=\"a.jpg\" />");
    // Empty declarations are skipped, and each remaining one gets its own line.
    EXPECT_EQ(declarations({"a: 1;", "", "b: 2;"}), "\na: 1;\nb: 2;\n");
}

} // namespace
} // namespace folio::render
