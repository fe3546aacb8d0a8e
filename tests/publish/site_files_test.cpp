// The site file set: what a generated site names, and nothing else of the project folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/atomic_write.hpp"
#include "publish/site_files.hpp"
#include "site/generation.hpp"
#include "site/generation_record.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace folio::publish {
namespace {

namespace fs = std::filesystem;
using project::Json;
using Strings = std::vector<std::string>;

// Registered during static initialisation, before any test runs, so the picture library is ready
// throughout this file. gtest takes ownership of the object, and the variable exists only to make
// the call.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

TEST(SiteFiles, AddressesAreReadFromTheAttributesThatNameFiles) {
    const std::string markup = R"html(<!doctype html><html><head>
<link rel="stylesheet" href="style.css"><link rel=icon href='ikon.png'>
<!-- <img src="megjegyzes.jpg"> -->
<style>.a { background: url("hatter.jpg") } .b{background:URL(minta.png)}</style>
<script>var s = "<img src='szkript.jpg'>";</script><script src="sajat.js"></script>
</head><body>
<img src="a.jpg" srcset="smal/480/a.jpg 480w,
    smal/800/a.jpg 800w" alt="x &amp; y">
<video poster="elonezet.jpg"><source src="film.mp4" type="video/mp4"></video>
<a href="tom&amp;jerry.html">link</a><area href="terkep.html">
<div style="background-image: url('csempe.webp')" data-src="nem.jpg"></div>
<p href="nem-link.html">a paragraph's href names nothing</p>
<img srcset="x1.png, x2.png 2x,x3.png">
<img src="&#x6b;ep&#233;.jpg">
</body></html>)html";
    // In markup mode, addresses come out in document order. They are read from href, src, poster
    // and srcset on the tags that name files, and from url() in style elements and attributes, in
    // any letter case. Comments, text inside script elements, data-src and an href on a p give
    // nothing. srcset entries are split on commas and lose their descriptors. Named, hex and
    // decimal character references are decoded.
    EXPECT_EQ(
        referenced_addresses(markup, false),
        (Strings{"style.css", "ikon.png", "hatter.jpg", "minta.png", "sajat.js", "a.jpg",
                 "smal/480/a.jpg", "smal/800/a.jpg", "elonezet.jpg", "film.mp4", "tom&jerry.html",
                 "terkep.html", "csempe.webp", "x1.png", "x2.png", "x3.png", "kep\xC3\xA9.jpg"}));
    // With true, the text is read as a stylesheet, so url() with or without quotes or inner spaces
    // counts, including the one after @import.
    EXPECT_EQ(referenced_addresses("body{background:url(a.png)} @import url( 'b.css' );", true),
              (Strings{"a.png", "b.css"}));
}

TEST(SiteFiles, AddressesResolveAgainstTheFileThatNamesThem) {
    const struct {
        std::string address;
        std::string from;
        std::string path; // empty: no file of the site
        bool outside = false;
        bool malformed = false;
    } cases[] = {
        {"kep.jpg", "munkaim/x/x.html", "munkaim/x/kep.jpg"},
        {"../../smal/480/munkaim/x/kep%201.jpg", "munkaim/x/x.html",
         "smal/480/munkaim/x/kep 1.jpg"},
        {"/kepek/a.jpg?v=2#fent", "index.html", "kepek/a.jpg"},
        {"./kepek/../kepek/b.png", "index.html", "kepek/b.png"},
        {"  kepek/c.png  ", "index.html", "kepek/c.png"},
        {"a%23b%3F.jpg", "index.html", "a#b?.jpg"},
        {"https://example.org/a.jpg", "index.html", ""},
        {"mailto:anna@example.org", "index.html", ""},
        {"tel:+3612345678", "index.html", ""},
        {"javascript:alert(1)", "index.html", ""},
        {"data:image/png;base64,AAAA", "index.html", ""},
        {"//cdn.example.org/x.js", "index.html", ""},
        {"#kapcsolat", "index.html", ""},
        {"", "index.html", ""},
        {"munkaim/", "index.html", ""},
        {"../titok.txt", "index.html", "", true},
        {"../../../etc/passwd", "munkaim/x/x.html", "", true},
        {"/../titok.txt", "index.html", "", true},
        {"%zz.jpg", "index.html", "", false, true},
        {"a%00.jpg", "index.html", "", false, true},
    };
    // An empty expected path means none, as value_or maps nullopt to the empty text. Addresses
    // resolve from the folder of `from`: two ../ from munkaim/x climb back to the root and are
    // allowed, and a leading slash starts at the root. Query and fragment are cut before
    // percent-decoding, so %23 and %3F survive as part of the name, and outer spaces are trimmed.
    // Other schemes, protocol-relative, fragment-only, empty and folder addresses give no path and
    // no flag. Climbing above the root sets outside; a bad or NUL escape sets malformed.
    for (const auto& c : cases) {
        const Resolution where = resolve_address(c.address, c.from);
        EXPECT_EQ(where.path.value_or(""), c.path) << c.address;
        EXPECT_EQ(where.outside, c.outside) << c.address;
        EXPECT_EQ(where.malformed, c.malformed) << c.address;
    }
}

TEST(SiteFiles, TheProgramsOwnFilesAreNeverPublished) {
    // Only that some reason is returned is checked here. Matching is by whole path: the project
    // document only at the top level, .folio and everything in it, and the program's temporary and
    // leftover names in any folder. A user's hidden file, a folder named folio, and projekt.jsonx
    // stay publishable.
    for (const char* path : {"projekt.json", ".folio/publish.json", ".folio",
                             "projekt.json.unreadable-20261216-101010", ".index.html.tmp-3f2a",
                             "kepek/.a.jpg.tmp-1", "munkaim/x/.x.html.folio-part"}) {
        EXPECT_TRUE(never_published(path)) << path;
    }
    for (const char* path : {"index.html", "munkaim/projekt.json", "kepek/.rejtett.jpg",
                             "folio/a.jpg", "projekt.jsonx"}) {
        EXPECT_EQ(never_published(path), std::nullopt) << path;
    }
}

// A project as a person leaves it: originals, the document, pictures no page shows, a raw HTML
// block naming all sorts of files, a link out of the folder.
class SiteFileSet : public ::testing::Test {
  protected:
    // Picture widths decide the variants. The 900-wide pictures get 480 and 800 ones, the 700 and
    // 600 wide ones only 480, and the 300-wide kicsi.png none, so it is published as itself. No
    // page names nem-hasznalt.jpg or leiras.txt.
    void SetUp() override {
        test::make_picture(root / "kepek/borito.jpg", 900, 600);
        test::make_picture(root / "kepek/kicsi.png", 300, 200);
        test::make_picture(root / "kepek/nem-hasznalt.jpg", 900, 600);
        test::make_picture(root / "munkaim/eskuvok/cover.jpg", 700, 500);
        test::make_picture(root / "munkaim/eskuvok/B.jpg", 600, 400);
        for (const char* folder : {"dokumentumok", ".folio"}) {
            fs::create_directories(root / folder);
        }
        write_file_atomic(root / "munkaim/eskuvok/leiras.txt", "Egy nap");
        write_file_atomic(root / "munkaim/eskuvok/Clip.mp4", "not really a video");
        write_file_atomic(root / "dokumentumok/arlista.pdf", "%PDF");
        write_file_atomic(root / "robots.txt", "User-agent: *");
        write_file_atomic(root / ".folio/publish.json", "{}");
        write_file_atomic(outside / "titok.txt", "secret");
        // A link inside the project whose file lies in the other temporary folder, so its name
        // looks local while its content is outside.
        fs::create_symlink(outside / "titok.txt", root / "kepek/titok.txt");
        write_file_atomic(root / "projekt.json", "{}");
    }

    Json document() const {
        // One address of each kind the set must sort out: a document to publish, the project
        // document, the program's settings and the link out. It also has a ../ address built from
        // the outside folder's real name, so it reaches an existing file, plus a missing picture.
        // The two addresses with other schemes are neither published nor listed as skipped.
        const std::string raw =
            "<a href=\"dokumentumok/arlista.pdf\">Árlista</a><a href=\"projekt.json\">x</a>"
            "<img src=\"kepek/kicsi.png\"><a href=\".folio/publish.json\">y</a>"
            "<a href=\"kepek/titok.txt\">z</a><a href=\"../" +
            outside.path().filename().string() +
            "/titok.txt\">w</a><img src=\"kepek/nincs.jpg\">"
            "<a href=\"https://example.org/\">kint</a><a href=\"mailto:a@example.org\">levél</a>";
        return {
            {"site_title", "Minta"},
            {"site_url", "https://foto.example.org/"},
            {"projects", {"Esküvők"}},
            {"page_order", {"index", "rolam"}},
            {"page_titles", {{"index", "Kezdőlap"}, {"rolam", "Rólam"}}},
            {"pages", {{"index", {"hero", "munkak"}}, {"rolam", {"nyers"}}}},
            {"blocks_data",
             {{"hero", {{"type", "hero"}, {"image", "kepek/borito.jpg"}}},
              {"munkak", {{"type", "gallery"}}},
              {"nyers", {{"type", "html"}, {"html_code", raw}}}}},
        };
    }

    test::TempDir root;
    test::TempDir outside;
};

TEST_F(SiteFileSet, OnlyWhatTheGeneratedSiteNamesIsPublished) {
    // No generation record means no set at all, not an empty one.
    EXPECT_EQ(site_file_set(root.path()), std::nullopt) << "no generation yet";

    // The run prints notes; capturing them lets failures show them and lets the skip line be
    // checked.
    testing::internal::CaptureStdout();
    ASSERT_EQ(site::generate_website(root.path(), document()),
              "Website generated successfully in:\n" + root.path().string());
    const auto set = site_file_set(root.path());
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(set.has_value()) << console;

    // In upload order: pictures, videos, other files, the stylesheet and script, pages, sitemap.
    EXPECT_EQ(set->files, (Strings{
                              "favicon.svg",
                              "kepek/kicsi.png",
                              "smal/480/kepek/borito.jpg",
                              "smal/480/munkaim/eskuvok/B.jpg",
                              "smal/480/munkaim/eskuvok/cover.jpg",
                              "smal/800/kepek/borito.jpg",
                              "munkaim/eskuvok/Clip.mp4",
                              "dokumentumok/arlista.pdf",
                              "robots.txt",
                              "style.css",
                              "lightbox.js",
                              "index.html",
                              "munkaim/eskuvok/eskuvok.html",
                              "rolam.html",
                              "sitemap.xml",
                          }))
        << console;
    // Sorted because their order is not what the test pins. Each entry pairs the address as
    // written with a code and the text the console line uses.
    std::vector<Skipped> skipped = set->skipped;
    std::sort(skipped.begin(), skipped.end());
    const std::string climbing = "../" + outside.path().filename().string() + "/titok.txt";
    EXPECT_EQ(skipped, (std::vector<Skipped>{
                           {climbing, {"outside", "outside the project folder"}},
                           {".folio/publish.json", {"own_files", "the program's own files"}},
                           {"kepek/nincs.jpg", {"missing", "missing"}},
                           {"kepek/titok.txt", {"outside", "outside the project folder"}},
                           {"projekt.json", {"project_document", "the project document"}},
                       }));
    EXPECT_NE(console.find("Not published: projekt.json (the project document)"),
              std::string::npos);

    // The originals, the texts and pictures no page shows stay at home.
    for (const char* home : {"kepek/borito.jpg", "kepek/nem-hasznalt.jpg", "munkaim/eskuvok/B.jpg",
                             "munkaim/eskuvok/leiras.txt", "munkaim/eskuvok/cover.jpg"}) {
        EXPECT_EQ(std::count(set->files.begin(), set->files.end(), home), 0) << home;
    }
    // The record keeps the fingerprint of the very document the run was given, which ties the set
    // to that document.
    EXPECT_EQ(site::read_generation_record(root.path())->document_sha256,
              site::document_fingerprint(document()));
}

TEST_F(SiteFileSet, AFailedRunLeavesNoRecord) {
    testing::internal::CaptureStdout();
    const std::string first = site::generate_website(root.path(), document());
    // Read between the runs, because the failing run must remove this record.
    const bool recorded = site::read_generation_record(root.path()).has_value();
    // A folder standing where a page goes: the next run fails part-way.
    fs::remove(root / "rolam.html");
    fs::create_directories(root / "rolam.html");
    const std::string second = site::generate_website(root.path(), document());
    const std::string console = testing::internal::GetCapturedStdout();
    // rfind from position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(first.rfind("Website generated", 0), 0u) << console;
    EXPECT_TRUE(recorded);
    EXPECT_EQ(second.rfind("Error: ", 0), 0u) << second;
    // With the earlier run's record gone, no set can be built from that run once a later one has
    // failed.
    EXPECT_EQ(site::read_generation_record(root.path()), std::nullopt);
    EXPECT_EQ(site_file_set(root.path()), std::nullopt);
}

} // namespace
} // namespace folio::publish
