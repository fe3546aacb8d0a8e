/*
 * Tests page_order, which reads a document's page_order against the keys of its pages object in
 * one of three ways. listed keeps only text entries that name a page, repeats included.
 * listed_or_all falls back to every page key when the order is absent, empty or not a list.
 * completed also appends every page the order leaves out, in pages key order. A document without a
 * pages object gives no keys in any reading.
 */
#include "project/pages.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folio::project {
namespace {

using Keys = std::vector<std::string>;

// Each row: a `page_order` (nothing: no member at all) read against the pages a, b, c (in that
// order) by each of the three readings.
TEST(PageOrder, EachReadingOfTheSameOrder) {
    const struct {
        const char* what;
        std::optional<Json> order;
        Keys listed;
        Keys listed_or_all;
        Keys completed;
    } cases[] = {
        {"no order", std::nullopt, {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"an empty order", Json::array(), {}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"not a list", Json("c"), {}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"every page", Json{"c", "a", "b"}, {"c", "a", "b"}, {"c", "a", "b"}, {"c", "a", "b"}},
        {"pages left out", Json{"c"}, {"c"}, {"c"}, {"c", "a", "b"}},
        {"names of no page", Json{"x", "b", "", "B"}, {"b"}, {"b"}, {"b", "a", "c"}},
        {"entries not text", Json{1, "a", nullptr, Json{"b"}}, {"a"}, {"a"}, {"a", "b", "c"}},
        {"repeats", Json{"b", "a", "b"}, {"b", "a", "b"}, {"b", "a", "b"}, {"b", "a", "b", "c"}},
        {"only names of no page", Json{"x"}, {}, {}, {"a", "b", "c"}},
    };
    // Page keys in the order a, b, c. This is the order completed uses to append pages the order
    // omits.
    const Json pages = {{"a", Json::array()}, {"b", Json::array()}, {"c", Json::array()}};
    for (const auto& c : cases) {
        Json document = {{"pages", pages}};
        // nullopt leaves the page_order member out entirely, which differs from an empty array.
        if (c.order) {
            document["page_order"] = *c.order;
        }
        EXPECT_EQ(page_order(document, PageOrderReading::listed), c.listed) << c.what;
        EXPECT_EQ(page_order(document, PageOrderReading::listed_or_all), c.listed_or_all) << c.what;
        EXPECT_EQ(page_order(document, PageOrderReading::completed), c.completed) << c.what;
    }
}

TEST(PageOrder, NoPagesObjectGivesNoKeys) {
    // Four documents with no usable pages object: none, a list, a string, and a bare string as the
    // whole document.
    for (const Json& document : {Json::object(), Json{{"pages", Json::array({"a"})}},
                                 Json{{"pages", "a"}, {"page_order", Json{"a"}}}, Json("a")}) {
        for (const auto reading : {PageOrderReading::listed, PageOrderReading::listed_or_all,
                                   PageOrderReading::completed}) {
            EXPECT_EQ(page_order(document, reading), Keys{}) << document.dump();
        }
    }
}

} // namespace
} // namespace folio::project
