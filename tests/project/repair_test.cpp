/*
 * Tests repair_corrupted_project_data, which fixes a document in place and reports each step as a
 * "[Data Repair]" line on standard output. For each case, stdout is captured around the call, and
 * both the printed text and the resulting dump() are compared, so key order in the output matters.
 */
#include "project/repair.hpp"

#include <gtest/gtest.h>

#include "project/json_io.hpp"

namespace folio::project {
namespace {

TEST(Repair, RebuildsDamagedBlockMaps) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
        std::string printed;
    };
    // A document key found in blocks_data is moved to the top when the top lacks it
    // ("site_title"), or dropped when the top already has it ("theme" stays "Light"). In the
    // nested case, "merging 3 blocks" counts b, c and n, but only the object entries a, b and c
    // survive. A map with just a stray number is left alone and prints nothing. In "pages
    // rebuilt", the wrapped pages object is unwrapped, keeping only list values.
    const Case cases[] = {
        {"stray document key", R"({"blocks_data": {"site_title": "Lost", "b1": {"type": "text"}}})",
         R"({"blocks_data":{"b1":{"type":"text"}},"site_title":"Lost"})",
         "[Data Repair] Moved 'site_title' from blocks_data to top-level\n"
         "[Data Repair] Corruption detected, rebuilding blocks_data with 1 clean blocks\n"},
        {"document key already at the top",
         R"({"theme": "Light", "blocks_data": {"theme": "Dark", "b1": {"id": "b1"}}})",
         R"({"theme":"Light","blocks_data":{"b1":{"id":"b1"}}})",
         "[Data Repair] Corruption detected, rebuilding blocks_data with 1 clean blocks\n"},
        {"nested block map",
         R"({"blocks_data": {"a": {"type": "text"}, "blocks_data": {"b": {"type": "x"},
             "c": {"id": "c"}, "n": 5}}})",
         R"({"blocks_data":{"a":{"type":"text"},"b":{"type":"x"},"c":{"id":"c"}}})",
         "[Data Repair] Found nested blocks_data, merging 3 blocks\n"
         "[Data Repair] Corruption detected, rebuilding blocks_data with 3 clean blocks\n"},
        {"healthy map with a stray number", R"({"blocks_data": {"a": {"type": "text"}, "n": 5}})",
         R"({"blocks_data":{"a":{"type":"text"},"n":5}})", ""},
        {"pages rebuilt",
         R"({"pages": {"junk": 1, "wrapped": {"index": ["a"], "rolam": [], "x": 3}},
             "blocks_data": {"id": "oops"}})",
         R"({"pages":{"index":["a"],"rolam":[]},"blocks_data":{},"id":"oops"})",
         "[Data Repair] Moved 'id' from blocks_data to top-level\n"
         "[Data Repair] Corruption detected, rebuilding blocks_data with 0 clean blocks\n"
         "[Data Repair] Fixed corrupted pages structure\n"},
        {"block map not an object", R"({"blocks_data": []})", R"({"blocks_data":[]})",
         "[Data Repair] blocks_data is not a dict, skipping repair\n"},
        {"no block map", R"({"site_title": "x"})", R"({"site_title":"x"})", ""},
    };
    for (const auto& c : cases) {
        Json data = parse_json(c.input);
        // Capture starts before the call so every line the repair prints is collected.
        testing::internal::CaptureStdout();
        repair_corrupted_project_data(data);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(data.dump(), c.output) << c.name;
    }
}

} // namespace
} // namespace folio::project
