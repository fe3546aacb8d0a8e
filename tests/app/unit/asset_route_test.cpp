/*
 * Checks two helpers for serving files. content_type_for picks a MIME type from the extension in
 * any letter case, adds a UTF-8 charset to text types, and falls back to application/octet-stream.
 * parse_range turns a Range header and a file size into a whole, partial or unsatisfiable answer
 * with inclusive byte bounds.
 */
#include "app/asset_route.hpp"

#include <gtest/gtest.h>

namespace folio::app {
namespace {

TEST(ContentType, ByExtensionInAnyCase) {
    EXPECT_EQ(content_type_for("a/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("x.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("bridge.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("p.JPG"), "image/jpeg");
    EXPECT_EQ(content_type_for("p.jpeg"), "image/jpeg");
    EXPECT_EQ(content_type_for("p.webp"), "image/webp");
    EXPECT_EQ(content_type_for("v.mp4"), "video/mp4");
    EXPECT_EQ(content_type_for("i.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
    EXPECT_EQ(content_type_for("x.exe"), "application/octet-stream");
}

// Traced rows: with size 1000, "-100" is the last 100 bytes, 900..999, and "900-5000" clamps to
// 999. A start at or past the size, "-0", or any range on an empty file is unsatisfiable.
// Reversed, multiple, non-byte, non-numeric, overflowing or empty headers fall back to the whole
// file.
TEST(Range, Parsing) {
    using Kind = RangeRequest::Kind;
    struct Case {
        std::string_view header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first;
        std::uint64_t last;
    };
    const Case cases[] = {
        {"bytes=0-99", 1000, Kind::partial, 0, 99},
        {"bytes=100-", 1000, Kind::partial, 100, 999},
        {"bytes=900-5000", 1000, Kind::partial, 900, 999},
        {"bytes=-100", 1000, Kind::partial, 900, 999},
        {"bytes=-5000", 1000, Kind::partial, 0, 999},
        {"bytes=999-999", 1000, Kind::partial, 999, 999},
        {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0},
        {"bytes=1000-2000", 1000, Kind::unsatisfiable, 0, 0},
        {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
        {"bytes=5-2", 1000, Kind::whole, 0, 0},
        {"bytes=0-1,5-6", 1000, Kind::whole, 0, 0},
        {"items=0-1", 1000, Kind::whole, 0, 0},
        {"bytes=a-b", 1000, Kind::whole, 0, 0},
        {"bytes=99999999999999999999999-", 1000, Kind::whole, 0, 0},
        {"", 1000, Kind::whole, 0, 0},
    };
    for (const auto& c : cases) {
        const auto range = parse_range(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        // Bounds are compared only for partial results; the expected 0s of other rows are
        // placeholders.
        if (c.kind == Kind::partial) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

} // namespace
} // namespace folio::app
