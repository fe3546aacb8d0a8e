/*
 * Tests the sitemap writer end to end, and the helpers it uses for escaping, finding a page's
 * pictures and building addresses on their own. write_sitemap walks a project folder for .html
 * pages and writes sitemap.xml with each page's address, modification date and pictures, printing
 * a line to the console. Most tests build a folder in a TempDir and call run_sitemap to capture
 * both the console text and the file. They then compare against HEAD or pick entries out with
 * page_locations and entry_of. ScopedTimeZone fixes the zone the dates are computed in, and the
 * last test hands a result to xmllint with a schema.
 */
#include "site/sitemap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_write.hpp"
#include "support/child.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::site {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Every sitemap starts with exactly these two lines and ends with </urlset> and no final newline.
// So a folder with no pages gives HEAD plus that closing tag alone.
const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
                         "xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">\n";

// A document whose site_url ends in one slash. The expected addresses in most tests are this base
// followed by the page's relative path.
const Json SITE = {{"site_url", "https://example.org/"}};

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged. That matters for the invalid UTF-8 page and for the
    // exact markup the image tests compare.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sets both access and modification time to whole `seconds`; flag 0 follows links. Because of
// ASSERT_EQ, a failure returns only from this helper, not from the calling test, though the
// failure is still recorded.
void set_modification_time(const fs::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Sets the process's time zone (a POSIX TZ text, which needs no zone files) for one test.
class ScopedTimeZone {
  public:
    // The old value is copied into old_ before setenv, since the text getenv returned may change
    // once the variable is set. tzset then makes later local-time conversions use `zone`.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the earlier TZ, or removes it when there was none. It calls tzset again so later
    // tests see the process's usual zone.
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Not copyable, because a copy would restore the saved zone a second time when destroyed.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    // Empty when TZ was unset at construction, which tells the destructor to unset it rather than
    // set it.
    std::optional<std::string> old_;
};

struct SitemapRun {
    std::string console;
    std::string sitemap;
};

// Writes the sitemap of `folder`; its console lines and its text.
SitemapRun run_sitemap(const fs::path& folder, const Json& document) {
    testing::internal::CaptureStdout();
    try {
        write_sitemap(folder, document);
    } catch (...) {
        // Ends the capture before rethrowing. This restores stdout and lets a later CaptureStdout
        // start, since googletest allows only one capture at a time.
        testing::internal::GetCapturedStdout();
        throw;
    }
    SitemapRun run;
    run.console = testing::internal::GetCapturedStdout();
    // Reached only when write_sitemap returned, so a throwing run never reads a stale or missing
    // sitemap.xml.
    run.sitemap = read_file(folder / "sitemap.xml");
    return run;
}

// The page addresses of `sitemap`, in its order.
std::vector<std::string> page_locations(const std::string& sitemap) {
    std::vector<std::string> found;
    // The newline and four spaces match only a page's own <loc>; picture addresses sit under
    // <image:loc> with deeper indent and are skipped. For a line holding <loc>X</loc> at that
    // indent, the text X between the tags is taken.
    const std::string open = "\n    <loc>";
    // Searching again from at + 1 moves past the match just found.
    for (std::size_t at = sitemap.find(open); at != std::string::npos;
         at = sitemap.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        found.push_back(sitemap.substr(start, sitemap.find("</loc>", start) - start));
    }
    return found;
}

// The lines of the entry of the page at `location`, from <url> to </url>.
std::string entry_of(const std::string& sitemap, const std::string& location) {
    // Finds the page's <loc>, then walks back to its <url> and forward to the end of its </url>
    // line. 9 is the length of two spaces, </url> and the newline. An unlisted page gives an empty
    // text.
    const std::size_t loc = sitemap.find("<loc>" + location + "</loc>");
    if (loc == std::string::npos) {
        return "";
    }
    const std::size_t start = sitemap.rfind("  <url>", loc);
    const std::size_t end = sitemap.find("  </url>\n", loc) + 9;
    return sitemap.substr(start, end - start);
}

class SitemapTest : public testing::Test {
  protected:
    folio::test::TempDir project;
    // A reference into project, so project must stay declared first. root names its path for the
    // fixture's lifetime.
    const fs::path& root = project.path();
    // The console line write_sitemap prints after a successful write, naming the file it wrote.
    std::string generated_line() const {
        return "Sitemap generated at " + (root / "sitemap.xml").string() + "\n";
    }
};

TEST_F(SitemapTest, FolderWithoutPagesGivesTheThreeLines) {
    write_text(root / "style.css", "body{}");
    // a.html.jpg ends in .jpg and style.css is not a page, so neither gets an entry.
    write_text(root / "kepek/a.html.jpg", "x");
    const SitemapRun run = run_sitemap(root, SITE);
    EXPECT_EQ(run.sitemap, HEAD + "</urlset>");
    EXPECT_EQ(run.console, generated_line());
}

TEST_F(SitemapTest, LayoutOfEntriesTitlesAndCaptions) {
    // With UTC fixed, the modification time set below maps to the same calendar date on every
    // machine.
    const ScopedTimeZone utc("UTC0");
    write_text(root / "index.html",
               "<!DOCTYPE html>\n<html lang=\"hu\">\n<body>\n"
               "<img src=\"smal/480/kepek/a.jpg\" srcset=\"smal/480/kepek/a.jpg 480w\" "
               "alt=\"Első kép\" title=\"Cím\" fetchpriority=\"high\">\n"
               "<img src=\"kepek/b.jpg\" alt=\"Csak alt\">\n"
               "<img src=\"kepek/c.jpg\" title=\"Csak cím\">\n"
               "<img src=\"kepek/d.jpg\" alt=\"\">\n<img src=\"kepek/d.jpg\" alt=\"\">\n"
               "<img src=\"https://other.org/e.jpg\" alt=\"Más\">\n"
               "<img id=\"lightbox-img\" alt=\"\">\n</body>\n</html>\n");
    write_text(root / "munkaim/ures/ures.html", "<p>Nincs kép</p>");
    set_modification_time(root / "index.html", 1709640000); // 2024-03-05 12:00 UTC
    set_modification_time(root / "munkaim/ures/ures.html", 1709640000);

    const SitemapRun run = run_sitemap(root, SITE);
    // a.jpg keeps its title, takes its alt as caption, and has its srcset ignored. b.jpg has alt
    // only, which serves as both title and caption. c.jpg has a title and no caption. The two
    // d.jpg with empty alt keep neither text and both stay listed. The picture on another host and
    // the lightbox img without src are left out. A page without pictures still gets its address
    // and date.
    EXPECT_EQ(run.sitemap,
              HEAD + "  <url>\n"
                     "    <loc>https://example.org/index.html</loc>\n"
                     "    <lastmod>2024-03-05</lastmod>\n"
                     "    <image:image>\n"
                     "      <image:loc>https://example.org/smal/480/kepek/a.jpg</image:loc>\n"
                     "      <image:title>Cím</image:title>\n"
                     "      <image:caption>Első kép</image:caption>\n"
                     "    </image:image>\n"
                     "    <image:image>\n"
                     "      <image:loc>https://example.org/kepek/b.jpg</image:loc>\n"
                     "      <image:title>Csak alt</image:title>\n"
                     "      <image:caption>Csak alt</image:caption>\n"
                     "    </image:image>\n"
                     "    <image:image>\n"
                     "      <image:loc>https://example.org/kepek/c.jpg</image:loc>\n"
                     "      <image:title>Csak cím</image:title>\n"
                     "    </image:image>\n"
                     "    <image:image>\n"
                     "      <image:loc>https://example.org/kepek/d.jpg</image:loc>\n"
                     "    </image:image>\n"
                     "    <image:image>\n"
                     "      <image:loc>https://example.org/kepek/d.jpg</image:loc>\n"
                     "    </image:image>\n"
                     "  </url>\n"
                     "  <url>\n"
                     "    <loc>https://example.org/munkaim/ures/ures.html</loc>\n"
                     "    <lastmod>2024-03-05</lastmod>\n"
                     "  </url>\n"
                     "</urlset>");
    EXPECT_EQ(run.console, generated_line());
}

TEST_F(SitemapTest, DateIsTheLocalCalendarDate) {
    write_text(root / "index.html", "");
    struct Case {
        const char* zone;
        std::time_t modified;
        const char* date;
    };
    // In a POSIX TZ text the sign is reversed: FOLIO-14 is 14 hours ahead of UTC and FOLIO+12 is
    // 12 hours behind. The third case uses a time 3600 seconds earlier than the others, so that,
    // 12 hours behind UTC, it falls before midnight.
    const Case cases[] = {
        {"UTC0", 1709640000, "2024-03-05"},
        {"FOLIO-14", 1709640000, "2024-03-06"}, // 14 hours east: 02:00 the next day
        {"FOLIO+12", 1709636400, "2024-03-04"}, // 12 hours west: 23:00 the day before
        {"UTC0", 0, "1970-01-01"},
    };
    for (const Case& c : cases) {
        const ScopedTimeZone zone(c.zone);
        // The zone object lives until the end of the loop body, so both the time set here and the
        // sitemap made below see that case's zone.
        set_modification_time(root / "index.html", c.modified);
        EXPECT_THAT(run_sitemap(root, SITE).sitemap,
                    HasSubstr("<lastmod>" + std::string(c.date) + "</lastmod>"))
            << c.zone;
    }
}

TEST_F(SitemapTest, ListingRulesAndExclusions) {
    struct Case {
        const char* path;
        bool listed;
    };
    // Only a lowercase .html ending counts. google1234abcd.html, mygoogle.html, yandex_0123.html,
    // 404.html and old404.html are dropped, while Google.html is kept. Folders named css, js,
    // font, fonts, style, webfonts, .git, .idea and __pycache__ are skipped at any depth. CSS and
    // styles, which differ in case or spelling, are walked.
    const Case cases[] = {
        {"index.html", true},
        {"Google.html", true}, // the name tests are case-sensitive
        {"google1234abcd.html", false},
        {"mygoogle.html", false},
        {"yandex_0123.html", false},
        {"404.html", false},
        {"old404.html", false},
        {"sitemap.xml.html", false},
        {"INDEX.HTML", false},
        {"page.Html", false},
        {"page.htm", false},
        {"page.html.bak", false},
        {"munkaim/sport/sport.html", true},
        {"CSS/a.html", true},
        {"styles/a.html", true},
        {"css/a.html", false},
        {"munkaim/sport/css/a.html", false},
        {"js/a.html", false},
        {"font/a.html", false},
        {"fonts/a.html", false},
        {"style/a.html", false},
        {"webfonts/a.html", false},
        {".git/a.html", false},
        {".idea/a.html", false},
        {"__pycache__/a.html", false},
        {"a/b/fonts/c/d.html", false},
        // A folder named like a page is a folder: walked, not listed.
        {"x.html/inner.html", true},
    };
    for (const Case& c : cases) {
        write_text(root / c.path, "<p>page</p>");
    }
    // Links to folders are not followed, not even one that leads back to the root; a link to a
    // file is a file.
    folio::test::TempDir elsewhere;
    write_text(elsewhere / "outside.html", "<p>page</p>");
    fs::create_directory_symlink(elsewhere.path(), root / "linked");
    // If loop were followed, the walk would come back to the root and list every page again, or
    // never end.
    fs::create_directory_symlink(root, root / "munkaim/loop");
    // alias.html is a link to a folder, so it is neither walked nor listed, although its name ends
    // in .html.
    fs::create_directory_symlink(root / "munkaim", root / "alias.html");
    fs::create_symlink(root / "index.html", root / "link.html");

    // link.html, a link to a file, is listed under its own name, in addition to every case marked
    // listed.
    std::set<std::string> expected = {"https://example.org/link.html"};
    for (const Case& c : cases) {
        if (c.listed) {
            expected.insert("https://example.org/" + std::string(c.path));
        }
    }
    const std::vector<std::string> found = page_locations(run_sitemap(root, SITE).sitemap);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
    // Comparing sets hides duplicates, so the size check catches a page that was reached twice.
    EXPECT_EQ(found.size(), expected.size()) << "a page listed twice";
}

TEST_F(SitemapTest, WalkTakesFilesFirstThenSubfoldersDepthFirstInListingOrder) {
    for (const char* path : {"m.html", "a.html", "z/z.html", "z/y/y.html", "z/b.html", "b/b.html",
                             "b/a/a.html", "q.html", "b/c/c.html", "k/k.html"}) {
        write_text(root / path, "");
    }
    // The order the file system lists: a folder's files, then each subfolder in turn.
    std::vector<std::string> expected;
    // The expected list is built with the same directory_iterator, because std::filesystem leaves
    // the order of a folder's entries unspecified; a sorted list could disagree with the walk.
    // Every file here ends in .html and none is excluded, so each file seen is a page.
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& folder,
                                                                        const std::string& prefix) {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_directory()) {
                folders.push_back(entry.path());
            } else {
                expected.push_back("https://example.org/" + prefix +
                                   entry.path().filename().string());
            }
        }
        // Subfolders are visited only after all of the folder's files, each one fully before the
        // next.
        for (const fs::path& sub : folders) {
            walk(sub, prefix + sub.filename().string() + "/");
        }
    };
    walk(root, "");
    EXPECT_EQ(page_locations(run_sitemap(root, SITE).sitemap), expected);
}

TEST_F(SitemapTest, BaseAddressChoiceAndTheWarning) {
    const std::string warning = "Warning: site_url not set in project data — using "
                                "https://example.com/ for sitemap URLs\n";
    struct Case {
        const char* what;
        Json document;
        const char* index_location;
        bool warned;
    };
    // site_url is used when it is a non-empty text, otherwise base_url, and the result ends in
    // exactly one slash with its letter case kept. A number, an empty text or null falls through.
    // When neither key gives a text, the fallback named in `warning` is used and the warning line
    // comes before the usual one.
    const std::vector<Case> cases = {
        {"site_url first",
         {{"base_url", "https://b.org/"}, {"site_url", "https://a.org/"}},
         "https://a.org/index.html",
         false},
        {"empty site_url, base_url",
         {{"site_url", ""}, {"base_url", "https://b.org"}},
         "https://b.org/index.html",
         false},
        {"trailing slashes",
         {{"site_url", "https://a.org/portfolio///"}},
         "https://a.org/portfolio/index.html",
         false},
        {"text kept as it is",
         {{"site_url", "HTTPS://A.org/Mappa"}},
         "HTTPS://A.org/Mappa/index.html",
         false},
        {"not a text",
         {{"site_url", 5}, {"base_url", "https://b.org/"}},
         "https://b.org/index.html",
         false},
        {"neither", Json::object(), "https://example.com/index.html", true},
        {"both empty",
         {{"site_url", ""}, {"base_url", ""}},
         "https://example.com/index.html",
         true},
        {"null", {{"site_url", nullptr}}, "https://example.com/index.html", true},
    };
    write_text(root / "index.html", "");
    for (const Case& c : cases) {
        const SitemapRun run = run_sitemap(root, c.document);
        EXPECT_EQ(page_locations(run.sitemap), std::vector<std::string>{c.index_location})
            << c.what;
        // The console must be exactly the optional warning followed by the generated line, so any
        // other output fails the test.
        EXPECT_EQ(run.console, (c.warned ? warning : "") + generated_line()) << c.what;
    }
}

TEST(EscapeXml, FiveCharactersAmpersandFirst) {
    // Ampersand goes first, so the & in the entities made for the other four characters is not
    // escaped again. The second check shows that entities already in the input are escaped, not
    // kept.
    EXPECT_EQ(escape_xml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(escape_xml("&lt;"), "&amp;lt;");
    // Non-ASCII text passes through unchanged, byte for byte.
    EXPECT_EQ(escape_xml("Első kép"), "Első kép");
    EXPECT_EQ(escape_xml(""), "");
}

TEST_F(SitemapTest, AddressesTitlesAndCaptionsAreEscaped) {
    // The file name carries all five special characters, so the page address must be escaped
    // inside <loc>.
    write_text(root / "a&b's \"<q>\".html",
               "<img src=\"kepek/a.jpg\" alt=\"Tom &amp; Jerry <3\" title=\"R&D\">");
    const std::string sitemap = run_sitemap(root, SITE).sitemap;
    EXPECT_THAT(sitemap,
                HasSubstr("<loc>https://example.org/a&amp;b&apos;s &quot;&lt;q&gt;&quot;.html"
                          "</loc>"));
    // alt is taken as the markup holds it, so its &amp; is escaped once more to &amp;amp;. The
    // title R&D gains a single &amp;.
    EXPECT_THAT(sitemap, HasSubstr("<image:title>R&amp;D</image:title>\n"
                                   "      <image:caption>Tom &amp;amp; Jerry &lt;3"
                                   "</image:caption>\n"));
}

TEST_F(SitemapTest, PageThatCannotBeReadKeepsItsEntryAndTheWalkGoesOn) {
    const ScopedTimeZone utc("UTC0");
    // Only the alt value holds the invalid bytes. The page still gets its entry with the date but
    // loses all its pictures, and an error line is printed ahead of the generated line.
    write_text(root / "bad.html", "<img src=\"kepek/a.jpg\" alt=\"\xC3\x28\">");
    // The later page shows that the walk goes on. Its relative picture resolves against sub/, the
    // page's folder.
    write_text(root / "sub/good.html", "<img src=\"b.jpg\">");
    set_modification_time(root / "bad.html", 1709640000);

    const SitemapRun run = run_sitemap(root, SITE);
    EXPECT_EQ(entry_of(run.sitemap, "https://example.org/bad.html"),
              "  <url>\n    <loc>https://example.org/bad.html</loc>\n"
              "    <lastmod>2024-03-05</lastmod>\n  </url>\n");
    EXPECT_THAT(entry_of(run.sitemap, "https://example.org/sub/good.html"),
                HasSubstr("<image:loc>https://example.org/sub/b.jpg</image:loc>"));
    EXPECT_EQ(run.console, "Error reading " + (root / "bad.html").string() + " not valid UTF-8\n" +
                               generated_line());
}

TEST_F(SitemapTest, PageThatIsNotARegularFileIsReportedWithoutWaiting) {
    const ScopedTimeZone utc("UTC0");
    // A FIFO named like a page. Opening it for reading would wait for a writer that never comes,
    // so write_sitemap must report it without reading it.
    ASSERT_EQ(::mkfifo((root / "pipe.html").c_str(), 0644), 0);
    set_modification_time(root / "pipe.html", 1709640000);
    // Once in a child, so that a read waiting for a writer fails this test instead of hanging.
    ASSERT_EQ(folio::test::run_in_child([&] {
                  ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
                  // In the child, stdout goes to /dev/null, so only the exit code counts. A return
                  // of 0 means write_sitemap came back despite the pipe.
                  write_sitemap(root, SITE);
                  return 0;
              }),
              0);
    // The second run, in this process, checks the output: the pipe keeps an entry with its date,
    // and an error line names it.
    const SitemapRun run = run_sitemap(root, SITE);
    EXPECT_EQ(run.sitemap, HEAD + "  <url>\n    <loc>https://example.org/pipe.html</loc>\n"
                                  "    <lastmod>2024-03-05</lastmod>\n  </url>\n</urlset>");
    // Only the start of the error line is fixed; the reason after the path is not compared.
    EXPECT_THAT(run.console, HasSubstr("Error reading " + (root / "pipe.html").string() + " "));
}

TEST_F(SitemapTest, FailuresPassToTheCallerAndLeaveThePreviousSitemap) {
    write_text(root / "index.html", "");
    write_text(root / "sitemap.xml", "previous");
    // A listed name whose modification time cannot be read: a link to nothing.
    fs::create_symlink(root / "missing", root / "gone.html");
    testing::internal::CaptureStdout();
    // write_sitemap throws runtime_error and prints no generated line, and the earlier sitemap.xml
    // must keep its content.
    EXPECT_THROW(write_sitemap(root, SITE), std::runtime_error);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Sitemap generated")));
    EXPECT_EQ(read_file(root / "sitemap.xml"), "previous");

    // A folder standing where the file must go.
    fs::remove(root / "gone.html");
    fs::remove(root / "sitemap.xml");
    // With gone.html removed the pages read fine, so this failure comes from writing onto a
    // folder, and it must also throw.
    fs::create_directory(root / "sitemap.xml");
    testing::internal::CaptureStdout();
    EXPECT_THROW(write_sitemap(root, SITE), std::runtime_error);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Sitemap generated")));
}

// One markup sample with the images expected from it. Each expected image lists its address, then
// its title, then its caption, as the cases with both attributes show.
struct PageCase {
    const char* what;
    const char* markup;
    std::vector<SitemapImage> images;
};

// Runs every case against the same page and base address; the case's what names the failing case.
void expect_page_images(std::string_view page_url, std::string_view base_url,
                        const std::vector<PageCase>& cases) {
    for (const PageCase& c : cases) {
        EXPECT_EQ(sitemap_page_images(c.markup, page_url, base_url), c.images) << c.what;
    }
}

// alt="it's" gives the caption it, and src='a b.jpg" gives a b.jpg, encoded as a%20b.jpg, because
// a value ends at the first quote of either kind.
TEST(SitemapPageImages, FindingTagsAndAttributes) {
    const std::string at = "https://example.com/";
    // Attribute names match in any letter case but need = right after them. A > inside a value
    // closes the tag early. The tag needs white space after img and a closing >. A search for src
    // also finds data-src, and an empty src or a data:image src defers to data-src. Texts stay as
    // the markup holds them.
    expect_page_images(
        "https://example.com/index.html", "https://example.com/",
        {
            {"empty alt never matches", R"(<img src="a.jpg" alt="">)", {{at + "a.jpg", {}, {}}}},
            {"empty src, the search goes on to data-src",
             R"(<img src="" data-src="b.jpg">)",
             {{at + "b.jpg", {}, {}}}},
            {"value cut at the first quote of either kind",
             R"(<img alt="it's" src='a b.jpg" title="T">)",
             {{at + "a%20b.jpg", "T", "it"}}},
            {"data-src found first by the src search",
             R"(<img data-src="lazy.jpg" src="data:image/gif;base64,R0lGOD">)",
             {{at + "lazy.jpg", {}, {}}}},
            {"data:image with data-src",
             R"(<img src="data:image/png;base64,AAAA" data-src="kepek\real.jpg" alt="R">)",
             {{at + "kepek/real.jpg", "R", "R"}}},
            {"data:image without data-src", R"(<img src="data:image/png;base64,AAAA">)", {}},
            {"any letter case",
             "<IMG\tSRC=\"A.JPG\" ALT=\"Big\" TiTlE=\"T\">",
             {{at + "A.JPG", "T", "Big"}}},
            {"a > inside a value ends the tag", R"(<img alt="a > b" src="a.jpg">)", {}},
            {"no white space after img", R"(<imgsrc="a.jpg"><image src="a.jpg">)", {}},
            {"tag never closed", R"(<img src="a.jpg")", {}},
            {"spaces around =", R"(<img src = "a.jpg">)", {}},
            {"srcset is not src",
             R"(<img srcset="x.jpg 480w" src="a.jpg">)",
             {{at + "a.jpg", {}, {}}}},
            {"the lightbox's img", R"(<img id="lightbox-img" alt="">)", {}},
            {"backslashes", R"(<img src="kepek\sub\a.jpg">)", {{at + "kepek/sub/a.jpg", {}, {}}}},
            {"texts as the markup holds them",
             R"(<img src="a.jpg" alt="A &amp; B">)",
             {{at + "a.jpg", "A &amp; B", "A &amp; B"}}},
            {"order kept, repeats kept",
             "<p><img src=\"2.jpg\"></p>\n<img\nsrc=\"1.jpg\" >\n<img src=\"2.jpg\">",
             {{at + "2.jpg", {}, {}}, {at + "1.jpg", {}, {}}, {at + "2.jpg", {}, {}}}},
        });
}

TEST(SitemapPageImages, PicturesOfOtherHostsAreLeftOut) {
    // Only pictures whose address starts with the base are kept, so scheme and host letter case
    // must match. A network-path address comes back with https, which page and base both use here,
    // and is kept only when the result starts with the base.
    expect_page_images(
        "https://example.com/index.html", "https://example.com/",
        {
            {"same host",
             R"(<img src="https://example.com/a.jpg">)",
             {{"https://example.com/a.jpg", {}, {}}}},
            {"other host", R"(<img src="https://other.org/a.jpg">)", {}},
            {"other scheme", R"(<img src="http://example.com/a.jpg">)", {}},
            {"letter case differs", R"(<img src="https://EXAMPLE.com/a.jpg">)", {}},
            {"network-path to another host", R"(<img src="//cdn.other.org/a.jpg">)", {}},
            {"network-path to this host",
             R"(<img src="//example.com/a.jpg">)",
             {{"https://example.com/a.jpg", {}, {}}}},
        });
    // The base address is searched exactly as chosen, a missing trailing "/" included.
    expect_page_images("https://example.com/index.html", "https://example.com",
                       {{"base without slash",
                         R"(<img src="https://example.com/a.jpg">)",
                         {{"https://example.com/a.jpg", {}, {}}}}});
}

TEST(SitemapImageUrl, Building) {
    struct Case {
        const char* source;
        const char* page;
        const char* base;
        const char* url;
    };
    const char* const index = "https://example.com/index.html";
    const char* const base = "https://example.com/";
    // A leading / resolves under the base's path, so under a base ending in portfolio/ it lands
    // inside portfolio. ../../ climbs two folders from munkaim/sport/, and a relative source joins
    // the page's folder. Spaces, ?, =, : and non-ASCII bytes are percent-encoded, an existing %20
    // is kept, and the lone % in 100%.jpg becomes %25. Addresses with a scheme keep their query,
    // fragment and letter case and encode only the spaces in their path.
    const Case cases[] = {
        {"/kepek/a.jpg", index, base, "https://example.com/kepek/a.jpg"},
        {"/kepek/a.jpg", "https://example.com/portfolio/index.html",
         "https://example.com/portfolio/", "https://example.com/portfolio/kepek/a.jpg"},
        {"../../smal/480/munkaim/sport/a.jpg", "https://example.com/munkaim/sport/sport.html", base,
         "https://example.com/smal/480/munkaim/sport/a.jpg"},
        {"smal/480/kepek/a.jpg", "https://example.com/munkaim/sport/sport.html", base,
         "https://example.com/munkaim/sport/smal/480/kepek/a.jpg"},
        {"kepek/kep 1.jpg", index, base, "https://example.com/kepek/kep%201.jpg"},
        {"kepek/kep%201.jpg", index, base, "https://example.com/kepek/kep%201.jpg"},
        {"kepek/kép.jpg", index, base, "https://example.com/kepek/k%C3%A9p.jpg"},
        {"/kepek/100%.jpg", index, base, "https://example.com/kepek/100%25.jpg"},
        {"a.jpg?v=2", index, base, "https://example.com/a.jpg%3Fv%3D2"},
        {"a:b.jpg", index, base, "https://example.com/a%3Ab.jpg"},
        {"https://cdn.other.org/a b.jpg?w=1 2#x y", index, base,
         "https://cdn.other.org/a%20b.jpg?w=1 2#x y"},
        {"HTTPS://Example.com/K%C3%A9p.JPG", index, base, "HTTPS://Example.com/K%C3%A9p.JPG"},
        {"//cdn.other.org/a b.jpg", index, base, "https://cdn.other.org/a%20b.jpg"},
        {"//example.com/kepek/a.jpg", index, base, "https://example.com/kepek/a.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sitemap_image_url(c.source, c.page, c.base), c.url) << c.source;
    }
}

// Page addresses join the base with a single slash and stay unencoded, unlike picture addresses:
// spaces, accents and colons stay as the file names hold them.
TEST(SitemapPageUrl, PathsResolvedUnencodedUnderTheBase) {
    EXPECT_EQ(sitemap_page_url("https://example.com", "index.html"),
              "https://example.com/index.html");
    EXPECT_EQ(sitemap_page_url("https://example.com//", "munkaim/sport/sport.html"),
              "https://example.com/munkaim/sport/sport.html");
    EXPECT_EQ(sitemap_page_url("https://example.com/", "Új oldal.html"),
              "https://example.com/Új oldal.html");
    // A colon in the first segment is part of the name, not a scheme.
    EXPECT_EQ(sitemap_page_url("https://example.com/", "a:b.html"), "https://example.com/a:b.html");
    EXPECT_EQ(sitemap_page_url("https://example.com/", "x:y/a.html"),
              "https://example.com/x:y/a.html");
}

// Runs `arguments` as a program; its exit code, 127 when it cannot be started.
int run_program(std::vector<std::string> arguments) {
    // arguments is taken by value, so its strings can give execvp the non-const char pointers it
    // needs. The list ends with the null pointer execvp requires.
    return folio::test::run_in_child([&] {
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // execvp returns only when the program could not be started. 127 matches the shell's code
        // for a command that cannot be found.
        return 127;
    });
}

TEST_F(SitemapTest, RealisticSitemapValidatesAgainstTheSchemas) {
    const std::string schema = std::string(FOLIO_TEST_DATA) + "/site/sitemap.xsd";
    write_text(root / "index.html",
               "<!DOCTYPE html>\n<html lang=\"hu\">\n<head><link rel=\"stylesheet\" "
               "href=\"style.css\"></head>\n<body>\n"
               "<div class=\"hero-image\"><img src=\"smal/1200/kepek/home_cover.jpg\" "
               "srcset=\"smal/480/kepek/home_cover.jpg 480w,\n    "
               "smal/1200/kepek/home_cover.jpg 1200w\" sizes=\"100vw\" alt=\"Főoldal "
               "borítókép\" fetchpriority=\"high\"></div>\n"
               "<img src=\"kepek/t%C3%A1j%201.jpg\" alt=\"Táj & tenger\" title=\"Kék óra\">\n"
               "<img src=\"https://cdn.other.org/x.jpg\" alt=\"Máshol\">\n"
               "<div id=\"lightbox\"><img id=\"lightbox-img\" alt=\"\"></div>\n</body>\n</html>");
    write_text(root / "rolam.html", "<img src=\"/kepek/portré 2.jpg\" title=\"Portré\">");
    write_text(root / "munkaim/sport/sport.html",
               "<img src=\"../../smal/480/munkaim/sport/a.jpg\" alt=\"a.jpg\">");
    write_text(root / "css/ignored.html", "");
    const std::string sitemap =
        run_sitemap(root, {{"site_url", "https://example.org/portfolio/"}}).sitemap;
    // Three pages: index.html, rolam.html and sport.html, while css/ignored.html is skipped.
    ASSERT_EQ(page_locations(sitemap).size(), 3u);
    ASSERT_THAT(sitemap, HasSubstr("<image:title>Kék óra</image:title>\n"
                                   "      <image:caption>Táj &amp; tenger</image:caption>"));

    // --nonet keeps xmllint from fetching anything over the network. An exit code of 0 means the
    // file matched the schema.
    const int code = run_program(
        {"xmllint", "--noout", "--nonet", "--schema", schema, (root / "sitemap.xml").string()});
    // 127 means xmllint could not be started, so the result goes to FOLIO_SKIP_OR_FAIL rather than
    // being counted as a schema error.
    if (code == 127) {
        FOLIO_SKIP_OR_FAIL("xmllint is not installed (package libxml2-utils)");
    }
    EXPECT_EQ(code, 0) << sitemap;

    // The same check refuses a sitemap that breaks the schema, so the pass above means something.
    std::string broken = sitemap;
    // 9 is the length of <lastmod>. Inserting 5 May before the date makes the value something
    // other than a schema date.
    broken.replace(broken.find("<lastmod>"), 9, "<lastmod>5 May ");
    write_text(root / "broken.xml", broken);
    EXPECT_NE(run_program({"xmllint", "--noout", "--nonet", "--schema", schema,
                           (root / "broken.xml").string()}),
              0);
}

} // namespace
} // namespace folio::site
