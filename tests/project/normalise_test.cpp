/*
 * Tests the two normalisation passes on parsed documents. normalise_loaded adds missing pages,
 * titles, order and hidden flags, and normalise_saved rebuilds page_order only when it leaves out
 * a page. Each case parses the input, normalises it in place and compares the dump() text, so key
 * order is checked too.
 */
#include "project/normalise.hpp"

#include <gtest/gtest.h>

#include "project/json_io.hpp"

namespace folio::project {
namespace {

// A document merged over the defaults always has pages and titles; these are the steps for a
// document that lacks them.
TEST(NormaliseLoaded, MakesMissingPagesTitlesOrderAndHiddenFlags) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
    };
    // Titles are made from the keys with the first letter upper-cased and the rest lowered, so
    // "ABC" gives "Abc" and "ősz" gives "Ősz". The order follows the key order of pages. When
    // pages is not an object, nothing is added and the odd page_order of 5 is left as it is.
    const Case cases[] = {
        {"nothing at all", R"({})",
         R"({"pages":{"index":[],"rolam":[]},"page_titles":{"index":"Index","rolam":"Rolam"},)"
         R"("page_order":["index","rolam"],"page_hidden":{}})"},
        {"titles from the keys", R"({"pages": {"galeria": [], "ősz": [], "ABC": []}})",
         R"({"pages":{"galeria":[],"ősz":[],"ABC":[]},)"
         R"("page_titles":{"galeria":"Galeria","ősz":"Ősz","ABC":"Abc"},)"
         R"("page_order":["galeria","ősz","ABC"],"page_hidden":{}})"},
        {"pages that are not an object stop it", R"({"pages": [], "page_order": 5})",
         R"({"pages":[],"page_order":5})"},
    };
    for (const auto& c : cases) {
        Json data = parse_json(c.input);
        normalise_loaded(data);
        EXPECT_EQ(data.dump(), c.output) << c.name;
    }
}

TEST(NormaliseSaved, CompletesOnlyAnIncompleteOrder) {
    struct Case {
        const char* name;
        const char* order;
        const char* expected;
    };
    // An order that names every page is kept as is, even with the stray "gone". Otherwise the
    // listed pages are kept and the rest are appended while stray entries go. For example,
    // ["gone", "rolam"] becomes ["rolam", "index"].
    const Case cases[] = {
        {"every page named, stray entry kept", R"(["rolam", "gone", "index"])",
         R"(["rolam","gone","index"])"},
        {"a page left out", R"(["gone", "rolam"])", R"(["rolam","index"])"},
        {"empty", R"([])", R"(["index","rolam"])"},
        {"not a list", R"("index")", R"(["index","rolam"])"},
    };
    for (const auto& c : cases) {
        Json data = parse_json(R"({"pages": {"index": [], "rolam": []}})");
        data["page_order"] = parse_json(c.order);
        normalise_saved(data);
        EXPECT_EQ(data["page_order"].dump(), c.expected) << c.name;
    }
    // With pages null the document is left exactly as it was, including the non-list order.
    Json broken = parse_json(R"({"pages": null, "page_order": 1})");
    normalise_saved(broken);
    EXPECT_EQ(broken.dump(), R"({"pages":null,"page_order":1})");
}

} // namespace
} // namespace folio::project
