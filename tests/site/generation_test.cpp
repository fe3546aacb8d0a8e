// A whole generation run over a small project: the files it writes, the order rules, progress,
// and the ways it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/atomic_write.hpp"
#include "images/variants.hpp"
#include "site/generation.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace folio::site {
namespace {

namespace fs = std::filesystem;
using project::Json;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

using folio::test::contains;

// Index, a hidden "rolam" page, a contact page; a cover, a picture and a photo grid; two
// portfolio projects, one of them with texts, a video and pictures of mixed-case names.
Json fixture_document() {
    return {
        {"site_title", "Minta Portfólió"},
        {"site_url", "https://foto.example.org/"},
        {"theme", "Light"},
        {"font", "Georgia"},
        {"projects", {"Esküvők", "Sport"}},
        {"page_order", {"index", "rolam", "kapcsolat"}},
        {"page_hidden", {{"rolam", true}}},
        {"page_titles", {{"index", "Kezdőlap"}, {"rolam", "Rólam"}}},
        {"pages",
         {{"index", {"hero", "racs", "munkak"}},
          {"rolam", {"kep"}},
          {"kapcsolat", Json::array()},
          {"kimarad", Json::array()}}},
        {"blocks_data",
         {{"hero", {{"type", "hero"}, {"title", "Fotók"}, {"image", "kepek/borito.jpg"}}},
          {"racs", {{"type", "photo_grid"}, {"images", {"kepek/a.jpg", "kepek/borito.jpg"}}}},
          {"munkak", {{"type", "gallery"}, {"title", "Munkáim"}}},
          {"kep", {{"type", "image"}, {"image", "kepek/a.jpg"}}}}},
    };
}

class Generation : public ::testing::Test {
  protected:
    void SetUp() override {
        test::make_picture(root / "kepek/borito.jpg", 900, 600);
        test::make_picture(root / "kepek/a.jpg", 500, 400);
        const fs::path eskuvok = root / "munkaim/eskuvok";
        test::make_picture(eskuvok / "cover.jpg", 700, 500);
        test::make_picture(eskuvok / "B.jpg", 600, 400);
        test::make_picture(eskuvok / "a.PNG", 500, 300);
        write_file_atomic(eskuvok / "leiras.txt", "Egy nap\r\nkét sor");
        write_file_atomic(eskuvok / "Clip.MOV", "not really a video");
    }

    std::string run(const Json& document) {
        testing::internal::CaptureStdout();
        const std::string message = generate_website(root.path(), document, [&](const Progress& p) {
            progress.push_back({p.done, p.total, std::string(p.stage)});
        });
        console = testing::internal::GetCapturedStdout();
        return message;
    }

    std::string page(const std::string& name) { return read_file(root / name); }

    struct Step {
        std::size_t done, total;
        std::string stage;
    };
    test::TempDir root;
    std::vector<Step> progress;
    std::string console;
};

TEST_F(Generation, TheWholeSiteIsWrittenFromTheDocument) {
    ASSERT_EQ(run(fixture_document()),
              "Website generated successfully in:\n" + root.path().string())
        << console;

    for (const char* file :
         {"style.css", "lightbox.js", "index.html", "rolam.html", "kapcsolat.html",
          "munkaim/eskuvok/eskuvok.html", "munkaim/sport/sport.html", "sitemap.xml"}) {
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    }
    // A page the order leaves out is neither written nor linked.
    EXPECT_FALSE(fs::exists(root / "kimarad.html"));
    EXPECT_TRUE(contains(page("style.css"), "Georgia"));

    // The hidden page is written but linked from nowhere; an untitled page is named after its key.
    const std::string index = page("index.html");
    EXPECT_TRUE(contains(index, "<nav class=\"nav\"><a href=\"index.html\">Kezdőlap</a>"
                                "<a href=\"kapcsolat.html\">Kapcsolat</a></nav>"))
        << index;
    EXPECT_TRUE(contains(page("kapcsolat.html"), "<title>Kapcsolat | Minta Portfólió</title>"));
    EXPECT_TRUE(contains(page("rolam.html"), "<title>Rólam | Minta Portfólió</title>"));
    EXPECT_TRUE(contains(index, "smal/800/kepek/borito.jpg 800w"));

    // The gallery page: texts, then videos, then pictures in code-point order (B before a).
    const std::string gallery = page("munkaim/eskuvok/eskuvok.html");
    const auto text_at = gallery.find("Egy nap<br>két sor");
    const auto video_at = gallery.find("id=\"video_Clip.MOV_\"");
    const auto b_at = gallery.find("alt=\"B.jpg\"");
    const auto a_at = gallery.find("alt=\"a.PNG\"");
    const auto cover_at = gallery.find("alt=\"cover.jpg\"");
    ASSERT_NE(text_at, std::string::npos) << gallery;
    EXPECT_LT(text_at, video_at);
    EXPECT_LT(video_at, b_at);
    EXPECT_LT(b_at, a_at);
    EXPECT_LT(a_at, cover_at);
    EXPECT_TRUE(contains(gallery, "src=\"../../smal/480/munkaim/eskuvok/B.jpg\""));
    EXPECT_TRUE(contains(gallery, "<a href=\"../../index.html\">Kezdőlap</a>"
                                  "<a href=\"../../kapcsolat.html\">Kapcsolat</a></nav>"));
    EXPECT_TRUE(contains(page("munkaim/sport/sport.html"), "<code>munkaim/sport</code>"));

    // The sitemap lists the hidden page too.
    const std::string sitemap = page("sitemap.xml");
    EXPECT_TRUE(contains(sitemap, "<loc>https://foto.example.org/rolam.html</loc>"));
    EXPECT_TRUE(contains(console, "Sitemap generated at"));

    // Progress: every stage in order, ending with the sitemap done.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().stage, "variants");
    // borito, a, the two projects' covers (one missing) and the other two gallery pictures.
    EXPECT_EQ(progress.front().total, 6u);
    const auto& last = progress.back();
    EXPECT_EQ(last.stage, "sitemap");
    EXPECT_EQ(last.done, 1u);
    EXPECT_EQ(last.total, 1u);
    const std::vector<std::string> stages = {"variants", "pages", "galleries", "sitemap"};
    std::size_t stage = 0;
    for (const auto& step : progress) {
        while (stage < stages.size() && stages[stage] != step.stage) {
            ++stage;
        }
        ASSERT_LT(stage, stages.size()) << "stage out of order: " << step.stage;
        EXPECT_LE(step.done, step.total);
    }
}

TEST_F(Generation, EveryPageLinksTheSiteIconAndModernFormatsComeWhenAsked) {
    // Without a picture: the title's monogram.
    ASSERT_EQ(run(fixture_document()).rfind("Website generated successfully", 0), 0u) << console;
    EXPECT_TRUE(contains(page("favicon.svg"), ">MP</text>"));
    EXPECT_TRUE(contains(page("index.html"),
                         "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">"));
    EXPECT_TRUE(contains(page("munkaim/eskuvok/eskuvok.html"),
                         "<link rel=\"icon\" href=\"../../favicon.svg\" type=\"image/svg+xml\">"));
    EXPECT_FALSE(contains(page("index.html"), "<picture>"));

    // With one: two square PNGs from its middle, named by every page; WebP twins through <picture>.
    Json document = fixture_document();
    document["site_icon"] = "kepek/borito.jpg";
    document["modern_image_formats"] = true;
    ASSERT_EQ(run(document).rfind("Website generated successfully", 0), 0u) << console;
    EXPECT_EQ(test::picture_size(root / "favicon.png"), (std::pair{32, 32}));
    EXPECT_EQ(test::picture_size(root / "apple-touch-icon.png"), (std::pair{180, 180}));
    const std::string index = page("index.html");
    EXPECT_TRUE(contains(index, "<link rel=\"icon\" href=\"favicon.png\" type=\"image/png\" "
                                "sizes=\"32x32\"><link rel=\"apple-touch-icon\" "
                                "href=\"apple-touch-icon.png\">"))
        << index;
    const std::string record = page(".folio/generated.json");
    EXPECT_TRUE(contains(record, "\"favicon.png\"") && contains(record, "\"apple-touch-icon.png\""))
        << record;
    EXPECT_TRUE(contains(index, "<picture><source type=\"image/webp\" "
                                "srcset=\"smal/480/kepek/borito.jpg.webp 480w,\n    "
                                "smal/800/kepek/borito.jpg.webp 800w\" sizes=\"100vw\"><img "
                                "src=\"smal/800/kepek/borito.jpg\""))
        << index;
    EXPECT_TRUE(fs::is_regular_file(root / "smal/800/kepek/borito.jpg.webp"));
    EXPECT_TRUE(contains(page("munkaim/eskuvok/eskuvok.html"),
                         "<picture><source type=\"image/webp\" "
                         "srcset=\"../../smal/480/munkaim/eskuvok/B.jpg.webp 480w\""));

    // A picture that cannot be read: a line says so, the run goes on.
    document["site_icon"] = "kepek/nincs.jpg";
    ASSERT_EQ(run(document).rfind("Website generated successfully", 0), 0u) << console;
    EXPECT_TRUE(contains(console, "[ERROR] Cannot make the site icon favicon.png: the picture "
                                  "kepek/nincs.jpg does not exist"))
        << console;
}

// Archives carry symbolic links: what a link out of the project folder names (a private key
// named .txt, a video, a picture, a page, a whole project folder) must never become part of the
// site, while a link to another place inside the folder still works.
TEST_F(Generation, FilesLinkedFromOutsideTheProjectNeverReachTheSite) {
    test::TempDir outside;
    write_file_atomic(outside / "id_rsa.txt", "-----BEGIN PRIVATE KEY-----");
    write_file_atomic(outside / "titok.mp4", "x");
    test::make_picture(outside / "titok.jpg", 900, 600);
    write_file_atomic(outside / "titok.html", "<img src=\"titok-kep.jpg\">");
    fs::create_directories(outside / "sport");
    const fs::path eskuvok = root / "munkaim/eskuvok";
    fs::create_symlink(outside / "id_rsa.txt", eskuvok / "kulcs.txt");
    fs::create_symlink(outside / "titok.mp4", eskuvok / "film.mp4");
    fs::create_symlink(outside / "titok.jpg", eskuvok / "kulso.jpg");
    fs::create_symlink(outside / "titok.jpg", root / "kepek/kulso.jpg");
    fs::create_symlink("../../kepek/a.jpg", eskuvok / "belso.jpg");
    fs::create_symlink(outside / "titok.html", root / "regi.html");
    fs::create_directories(root / "munkaim");
    fs::create_directory_symlink(outside / "sport", root / "munkaim/sport");
    Json document = fixture_document();
    document["blocks_data"]["kep"]["image"] = "kepek/kulso.jpg";

    ASSERT_EQ(run(document), "Website generated successfully in:\n" + root.path().string())
        << console;
    const std::string gallery = page("munkaim/eskuvok/eskuvok.html");
    EXPECT_FALSE(contains(gallery, "PRIVATE KEY"));
    EXPECT_FALSE(contains(gallery, "film.mp4"));
    EXPECT_FALSE(contains(gallery, "kulso.jpg"));
    EXPECT_TRUE(contains(gallery, "alt=\"belso.jpg\""));
    EXPECT_TRUE(fs::exists(root / "smal/480/munkaim/eskuvok/belso.jpg"));
    EXPECT_FALSE(fs::exists(root / "smal/480/munkaim/eskuvok/kulso.jpg"));
    EXPECT_FALSE(fs::exists(root / "smal/480/kepek/kulso.jpg"));
    // The linked project folder gets no page, neither there nor here.
    EXPECT_FALSE(fs::exists(outside / "sport/sport.html"));
    EXPECT_FALSE(contains(page("sitemap.xml"), "regi.html"));
    EXPECT_FALSE(contains(page("sitemap.xml"), "titok"));
    for (const std::string& line :
         {"Passed over " + (eskuvok / "kulcs.txt").string(),
          "Passed over " + (eskuvok / "film.mp4").string(),
          "Passed over " + (eskuvok / "kulso.jpg").string(),
          "[SKIP] Source outside the project folder: " + (root / "kepek/kulso.jpg").string(),
          "Passed over the gallery page of Sport: " + (root / "munkaim/sport").string(),
          "Passed over " + (root / "regi.html").string()}) {
        EXPECT_TRUE(contains(console, line)) << line << "\n" << console;
    }
}

TEST_F(Generation, VariantsMadeSideBySideAreTheFilesALoneRunMakes) {
    ASSERT_TRUE(run(fixture_document()).starts_with("Website generated")) << console;
    test::TempDir alone;
    for (const char* picture : {"kepek/borito.jpg", "munkaim/eskuvok/a.PNG"}) {
        fs::create_directories((alone / picture).parent_path());
        fs::copy_file(root / picture, alone / picture);
        testing::internal::CaptureStdout();
        const auto made = images::generate_responsive_variants(picture, alone.path());
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(made.empty());
        for (const auto& [width, path] : made) {
            EXPECT_EQ(read_file(root / path), read_file(alone / path)) << path;
        }
    }

    // A second run finds every variant fresh and rewrites none of them.
    const auto before = fs::last_write_time(root / "smal/800/kepek/borito.jpg");
    ASSERT_TRUE(run(fixture_document()).starts_with("Website generated")) << console;
    EXPECT_EQ(fs::last_write_time(root / "smal/800/kepek/borito.jpg"), before);
    EXPECT_FALSE(contains(console, "[GEN]"));
}

TEST_F(Generation, OrderRulesForPagesAndGalleryNavigation) {
    Json document = fixture_document();
    document["page_order"] = Json::array();
    ASSERT_TRUE(run(document).starts_with("Website generated")) << console;
    EXPECT_FALSE(fs::exists(root / "index.html"));
    EXPECT_TRUE(contains(page("munkaim/sport/sport.html"),
                         "<nav class=\"nav\"><a href=\"../../index.html\">Főoldal</a></nav>"));

    // Without an order every page is written, in the order of `pages`.
    document.erase("page_order");
    ASSERT_TRUE(run(document).starts_with("Website generated")) << console;
    EXPECT_TRUE(fs::exists(root / "kimarad.html"));

    // Two projects with one slug share a folder; the later page wins.
    document["projects"] = {"Sport", "sport!"};
    ASSERT_TRUE(run(document).starts_with("Website generated")) << console;
    EXPECT_TRUE(contains(page("munkaim/sport/sport.html"), "<title>sport! | "));

    // A project name without letters or digits gets a folder of its own, at the right depth.
    document["projects"] = {"!!!"};
    ASSERT_TRUE(run(document).starts_with("Website generated")) << console;
    EXPECT_TRUE(fs::exists(root / "munkaim/projekt/projekt.html"));
}

TEST_F(Generation, UnsafePageKeysAndMissingKeysStopTheRunBeforeAnyWrite) {
    const struct {
        std::string key;
        const char* why;
    } keys[] = {
        {"", "is empty"},
        {"..", "names a folder"},
        {"../kint", "holds a path separator"},
        {"/tmp/kint", "holds a path separator"},
        {"a\\b", "holds a path separator"},
        {std::string("a\0b", 3), "holds a NUL character"},
    };
    for (const auto& c : keys) {
        Json document = fixture_document();
        document["pages"][c.key] = Json::array();
        document["page_order"].push_back(c.key);
        const std::string message = run(document);
        EXPECT_EQ(message, "Error: the page key " + Json(c.key).dump() + " " + c.why);
        EXPECT_FALSE(fs::exists(root / "style.css")) << c.why;
        EXPECT_FALSE(fs::exists(root / "index.html")) << c.why;
        EXPECT_FALSE(fs::exists(root / "smal")) << c.why;
    }

    for (const char* key : {"site_title", "pages", "page_titles", "blocks_data", "projects"}) {
        Json document = fixture_document();
        document.erase(key);
        EXPECT_EQ(run(document), std::string("Error: the project has no ") + key);
        EXPECT_FALSE(fs::exists(root / "style.css")) << key;
    }

    EXPECT_EQ(generate_website({}, fixture_document()), "Error: No project folder is open");
}

TEST_F(Generation, AFailedWriteEndsTheRunButAFailedSitemapDoesNot) {
    // A folder standing where a page must go.
    fs::create_directories(root / "kapcsolat.html");
    const std::string message = run(fixture_document());
    EXPECT_TRUE(message.starts_with("Error: ")) << message;
    EXPECT_TRUE(contains(message, "kapcsolat.html")) << message;
    EXPECT_FALSE(fs::exists(root / "munkaim/eskuvok/eskuvok.html"));
    fs::remove(root / "kapcsolat.html");

    fs::create_directories(root / "sitemap.xml");
    EXPECT_EQ(run(fixture_document()),
              "Website generated successfully in:\n" + root.path().string());
    EXPECT_TRUE(contains(console, "Sitemap generation failed: ")) << console;
    EXPECT_EQ(progress.back().stage, "sitemap");
}

} // namespace
} // namespace folio::site
