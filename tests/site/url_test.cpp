/*
 * Tests the URL helpers of folio::site: resolving a reference against a base, splitting a URI into
 * scheme, authority, path, query and fragment and rebuilding it, removing dot segments, merging
 * paths, and percent-encoding a path. Resolution tables go through expect_resolutions, which
 * compares resolve_reference's result with each expected target and names the base and reference
 * when they differ. The split cases also check that recompose_uri(split_uri(text)) gives back
 * exactly the text.
 */
#include "site/url.hpp"

#include <gtest/gtest.h>

namespace folio::site {
namespace {

// One reference and the address it must resolve to against the table's base.
struct Resolution {
    const char* reference;
    const char* target;
};

// EXPECT_EQ rather than ASSERT_EQ, so one wrong reference does not stop the rest of the table from
// being checked.
void expect_resolutions(const char* base, std::initializer_list<Resolution> cases) {
    for (const Resolution& c : cases) {
        EXPECT_EQ(resolve_reference(base, c.reference), c.target)
            << "base " << base << ", reference \"" << c.reference << "\"";
    }
}

// RFC 3986 section 5.4.1.
TEST(ResolveReference, NormalExamplesOfTheStandard) {
    expect_resolutions("http://a/b/c/d;p?q", {
                                                 {"g:h", "g:h"},
                                                 {"g", "http://a/b/c/g"},
                                                 {"./g", "http://a/b/c/g"},
                                                 {"g/", "http://a/b/c/g/"},
                                                 {"/g", "http://a/g"},
                                                 {"//g", "http://g"},
                                                 {"?y", "http://a/b/c/d;p?y"},
                                                 {"g?y", "http://a/b/c/g?y"},
                                                 {"#s", "http://a/b/c/d;p?q#s"},
                                                 {"g#s", "http://a/b/c/g#s"},
                                                 {"g?y#s", "http://a/b/c/g?y#s"},
                                                 {";x", "http://a/b/c/;x"},
                                                 {"g;x", "http://a/b/c/g;x"},
                                                 {"g;x?y#s", "http://a/b/c/g;x?y#s"},
                                                 {"", "http://a/b/c/d;p?q"},
                                                 {".", "http://a/b/c/"},
                                                 {"./", "http://a/b/c/"},
                                                 {"..", "http://a/b/"},
                                                 {"../", "http://a/b/"},
                                                 {"../g", "http://a/b/g"},
                                                 {"../..", "http://a/"},
                                                 {"../../", "http://a/"},
                                                 {"../../g", "http://a/g"},
                                             });
}

// RFC 3986 section 5.4.2, with the strict reading of "http:g".
TEST(ResolveReference, AbnormalExamplesOfTheStandard) {
    expect_resolutions("http://a/b/c/d;p?q", {
                                                 {"../../../g", "http://a/g"},
                                                 {"../../../../g", "http://a/g"},
                                                 {"/./g", "http://a/g"},
                                                 {"/../g", "http://a/g"},
                                                 {"g.", "http://a/b/c/g."},
                                                 {".g", "http://a/b/c/.g"},
                                                 {"g..", "http://a/b/c/g.."},
                                                 {"..g", "http://a/b/c/..g"},
                                                 {"./../g", "http://a/b/g"},
                                                 {"./g/.", "http://a/b/c/g/"},
                                                 {"g/./h", "http://a/b/c/g/h"},
                                                 {"g/../h", "http://a/b/c/h"},
                                                 {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
                                                 {"g;x=1/../y", "http://a/b/c/y"},
                                                 {"g?y/./x", "http://a/b/c/g?y/./x"},
                                                 {"g?y/../x", "http://a/b/c/g?y/../x"},
                                                 {"g#s/./x", "http://a/b/c/g#s/./x"},
                                                 {"g#s/../x", "http://a/b/c/g#s/../x"},
                                                 {"http:g", "http:g"},
                                             });
}

// What the sitemap resolves: page paths against the site's base address, picture sources
// against their page. Letter case and existing escapes are kept; nothing is encoded.
TEST(ResolveReference, SitemapCases) {
    // "./a:b.html" starts with "./", so the colon is not read as ending a scheme. In "a?b.html"
    // the "?" starts a query. Spaces and non-ASCII letters pass through unchanged.
    expect_resolutions(
        "https://example.com/",
        {
            {"index.html", "https://example.com/index.html"},
            {"munkaim/sport/sport.html", "https://example.com/munkaim/sport/sport.html"},
            {"Nagy Kép.html", "https://example.com/Nagy Kép.html"},
            {"./a:b.html", "https://example.com/a:b.html"},
            {"a?b.html", "https://example.com/a?b.html"},
        });
    expect_resolutions(
        "https://example.com/munkaim/sport/sport.html",
        {
            {"../../smal/480/munkaim/sport/a.jpg",
             "https://example.com/smal/480/munkaim/sport/a.jpg"},
            {"k%C3%A9p%201.jpg", "https://example.com/munkaim/sport/k%C3%A9p%201.jpg"},
            {"../../../../x.jpg", "https://example.com/x.jpg"},
        });
    // The scheme and host keep their letter case in the result.
    expect_resolutions("HTTPS://Example.COM/portfolio/",
                       {
                           {"a.html", "HTTPS://Example.COM/portfolio/a.html"},
                       });
    // A base address with an authority and no path.
    expect_resolutions("https://example.com", {{"a.html", "https://example.com/a.html"}});
    // A base typed without a scheme still resolves, as a path.
    expect_resolutions("example.com/", {{"index.html", "example.com/index.html"}});
}

// Each expected value lists scheme, authority, path, query and fragment in that order. {} marks an
// absent component and "" a present but empty one. For example, "a?#" has an empty query and an
// empty fragment.
TEST(SplitUri, ComponentsAndTheirAbsence) {
    struct Case {
        const char* text;
        UriReference parts;
    };
    // A colon after a slash ("a/b:c"), behind "./", or with nothing before it (":a") leaves the
    // text a path. Everything after the first "#" is fragment, even a later "?".
    const Case cases[] = {
        {"http://a/b/c/d;p?q#f", {"http", "a", "/b/c/d;p", "q", "f"}},
        {"HTTPS://Host:8080/A%20B.jpg", {"HTTPS", "Host:8080", "/A%20B.jpg", {}, {}}},
        {"a?#", {{}, {}, "a", "", ""}},
        {"//g", {{}, "g", "", {}, {}}},
        {"g:h", {"g", {}, "h", {}, {}}},
        {"./a:b", {{}, {}, "./a:b", {}, {}}},
        {"a/b:c", {{}, {}, "a/b:c", {}, {}}},
        {":a", {{}, {}, ":a", {}, {}}},
        {"", {{}, {}, "", {}, {}}},
        {"?q#f?g", {{}, {}, "", "q", "f?g"}},
    };
    for (const Case& c : cases) {
        // The round trip depends on keeping "absent" apart from "empty". That difference is what
        // lets "a?#" come back with its "?#".
        EXPECT_EQ(split_uri(c.text), c.parts) << c.text;
        EXPECT_EQ(recompose_uri(split_uri(c.text)), c.text);
    }
}

// A ".." with nothing left to remove is dropped, so "../a" becomes "a". "a/.." leaves "/" rather
// than an empty path.
TEST(RemoveDotSegments, ExamplesOfTheStandard) {
    EXPECT_EQ(remove_dot_segments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(remove_dot_segments("mid/content=5/../6"), "mid/6");
    EXPECT_EQ(remove_dot_segments("/.."), "/");
    EXPECT_EQ(remove_dot_segments("a/.."), "/");
    EXPECT_EQ(remove_dot_segments("../a"), "a");
    EXPECT_EQ(remove_dot_segments(""), "");
}

// With an authority and an empty base path, the result is "/" followed by the reference. Otherwise
// the base path up to and including its last "/" is kept. A base path with no "/" ("c") leaves the
// reference alone.
TEST(MergePaths, BaseWithAndWithoutAuthority) {
    EXPECT_EQ(merge_paths(split_uri("http://a"), "g"), "/g");
    EXPECT_EQ(merge_paths(split_uri("http://a/b/c"), "g"), "/b/g");
    EXPECT_EQ(merge_paths(split_uri("http://a/b/"), "g"), "/b/g");
    EXPECT_EQ(merge_paths(split_uri("c"), "g"), "g");
}

// A "%" followed by two hex digits, in either case, counts as an existing escape and is kept. Any
// other "%" becomes %25, for example in "%%41" → "%25%41". The UTF-8 bytes of é (C3 A9) become
// %C3%A9 in upper case. "?#:@&=+" are encoded, while letters, digits, "-._~" and "/" stay.
TEST(PercentEncodeUrlPath, EncodesOnceKeepingExistingEscapes) {
    struct Case {
        const char* path;
        const char* encoded;
    };
    const Case cases[] = {
        {"kepek/a.jpg", "kepek/a.jpg"},
        {"kepek/kep 1.jpg", "kepek/kep%201.jpg"},
        {"kepek/kep%201.jpg", "kepek/kep%201.jpg"},
        {"kepek/k%c3%a9p.jpg", "kepek/k%c3%a9p.jpg"},
        {"kepek/kép.jpg", "kepek/k%C3%A9p.jpg"},
        {"100%.jpg", "100%25.jpg"},
        {"a%2.jpg", "a%252.jpg"},
        {"a%zz.jpg", "a%25zz.jpg"},
        {"%", "%25"},
        {"%4", "%254"},
        {"%41%", "%41%25"},
        {"%%41", "%25%41"},
        {"a?b#c:d@e&f=g+h", "a%3Fb%23c%3Ad%40e%26f%3Dg%2Bh"},
        {"A-Z_a.z~0/9", "A-Z_a.z~0/9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode_url_path(c.path), c.encoded) << c.path;
    }
}

} // namespace
} // namespace folio::site
