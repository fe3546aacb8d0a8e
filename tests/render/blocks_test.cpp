/*
 * Checks the exact markup each block type renders, plus the helpers for heights, overlay opacity,
 * gallery folders and fetch priority. The RenderTest fixture gives each test a project folder
 * holding one 1300-pixel-wide picture. Its SiteRender context carries the picture lookup and the
 * page's priority state. That state is shared by every renderer on a page and must be reset before
 * each new page, as the tests do, so that only the page's first picture is fetched first. The last
 * test uses a lookup that records its calls to check that pictures_of_block lists exactly the
 * pictures rendering asks for, in the same order.
 */
#include "render/blocks.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/srcset.hpp"
#include "support/pictures.hpp"
#include "support/render.hpp"
#include "support/temp_dir.hpp"

namespace folio::render {
namespace {

namespace fs = std::filesystem;
using folio::test::make_picture;
using folio::test::parse;
using folio::test::quiet;
using testing::HasSubstr;

// Registered during static initialisation so the picture library is set up before any test; gtest
// takes ownership of the object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

const std::string LIGHTBOX = "onclick=\"openLightbox(this.querySelector('img'))\"";
const std::string HERO_IMG_STYLE = "style=\"position:absolute; top:0; left:0; width:100%; "
                                   "height:100%; object-fit:cover; z-index:0;\"";
// A 1300-wide picture gets variants at 480, 800 and 1200, none at its own width. The 1200 one
// serves as src, with height 867 × 1200 / 1300 = 800.3, written as 800.
const std::string SRCSET_1300 = "smal/480/kepek/a.jpg 480w,\n    smal/800/kepek/a.jpg 800w,\n    "
                                "smal/1200/kepek/a.jpg 1200w";

// A project folder with kepek/a.jpg 1300 px wide.
class RenderTest : public testing::Test {
  protected:
    // Members initialise in declaration order: root refers to project's path, site is built on
    // root, and ctx refers into site. This order must stay as it is.
    folio::test::TempDir project;
    const fs::path& root = project.path();
    folio::test::SiteRender site{root};
    RenderContext& ctx = site.ctx;
    void SetUp() override { make_picture(root / "kepek/a.jpg", 1300, 867); }
};

TEST_F(RenderTest, SiteMarkupOfEveryBlockType) {
    struct Case {
        const char* what;
        const char* block;
        std::string markup;
    };
    // Defaults the renderers fill in: a hero with no picture points at kepek/home_cover.jpg with
    // 60vh and opacity 0.6, and an image block with no picture gets an empty src and alt kép.
    // Titles and raw html go in unescaped, and line feeds in text become <br>. Grid paths have
    // backslashes turned into slashes and take their alt from the file name. A block height is cut
    // to whole vh, 33.9 to 33, while container_height 40.5 is kept. A container renders only its
    // first five items, and a video item is an empty wrapper.
    const std::vector<Case> cases = {
        {"hero without fields: default height, Dark overlay, a missing picture",
         R"({"type": "hero"})",
         "<div class=\"hero-image\" style=\"height: 60vh; position:relative; "
         "overflow:hidden;\"><img src=\"kepek/home_cover.jpg\" alt=\"Főoldal borítókép\" "
         "loading=\"eager\" fetchpriority=\"high\" onerror=\"this.style.display='none'\" " +
             HERO_IMG_STYLE +
             "><div class=\"hero-overlay\" style=\"position:absolute; inset:0; background: "
             "rgba(0,0,0, 0.6); z-index:5;\"></div><div class=\"hero-text\" style=\"z-index:10; "
             "position:relative; text-align: center;\"><h1></h1><p></p></div></div>"},
        {"hero with its fields and a picture that has variants",
         R"({"type": "hero", "image": "kepek/a.jpg", "alt": "Naplemente", "height": 80, "overlay": 1,
             "title": "<em>Cím</em>", "subtitle": "Al \"cím\"", "text_align": "left"})",
         "<div class=\"hero-image\" style=\"height: 80vh; display: flex; flex-direction: column; "
         "justify-content: center; position:relative; overflow:hidden;\"><img "
         "src=\"smal/1200/kepek/a.jpg\" srcset=\"" +
             SRCSET_1300 +
             "\" sizes=\"100vw\" alt=\"Naplemente\" loading=\"eager\" fetchpriority=\"high\" "
             "width=\"1200\" height=\"800\" " +
             "onerror=\"this.style.display='none'\" " + HERO_IMG_STYLE +
             "><div class=\"hero-overlay\" style=\"position:absolute; inset:0; background: "
             "rgba(0,0,0, 1.0); z-index:5;\"></div><div class=\"hero-text\" style=\"z-index:10; "
             "position:relative; text-align: left;\"><h1><em>Cím</em></h1><p>Al "
             "\"cím\"</p></div></div>"},
        {"text: line feeds become <br>, the title is raw",
         R"({"type": "text", "title": "A <b>B</b>", "text": "egy\nkettő", "height": "50"})",
         "<div class=\"container\" style=\"min-height: 50vh; display: flex; flex-direction: "
         "column; justify-content: center;\"><div class=\"center-wrapper\"><div "
         "class=\"section-title\" style=\"text-align: center;\">A <b>B</b></div><div "
         "class=\"home-intro\" style=\"text-align: center;\">egy<br>kettő</div></div></div>"},
        {"single image without a picture: empty src, no srcset, an empty caption paragraph",
         R"({"type": "image"})",
         "<div class=\"container\"><div class=\"center-wrapper\"><div class=\"gallery-item "
         "lightbox-trigger\" " +
             LIGHTBOX +
             " style=\"cursor:pointer; display:inline-block; border:none; "
             "background:transparent; box-shadow:none;\"><img src=\"\" alt=\"kép\" "
             "data-caption=\"\" loading=\"lazy\" style=\"max-width:100%; height:auto; "
             "border-radius:4px; margin-top:20px;\"></div><p style=\"font-style:italic; "
             "color:inherit; opacity:0.8; margin-top:10px;\"></p></div></div>"},
        {"text left, picture right, with a description",
         R"({"type": "image_text", "image": "kepek/a.jpg", "alt": "Én", "title": "T",
             "text": "a\nb", "description": "Leírás"})",
         "<div class=\"container\"><div class=\"center-wrapper\"><div class=\"section-title\" "
         "style=\"text-align: left;\">T</div></div><div class=\"about-flex\"><div "
         "class=\"about-text\" style=\"text-align: left;\"><p>a<br>b</p></div><div "
         "class=\"about-img\"><figure style=\"margin: 0; text-align: center;\"><div "
         "class=\"gallery-item\" " +
             LIGHTBOX + "><img src=\"smal/1200/kepek/a.jpg\" srcset=\"" + SRCSET_1300 +
             "\" sizes=\"(max-width: 768px) 100vw, 50vw\" alt=\"Én\" loading=\"lazy\" "
             "width=\"1200\" height=\"800\"></div><figcaption "
             "style=\"margin-top: 10px; font-size: 0.9em; color: inherit; opacity: "
             "0.8;\">Leírás</figcaption>"
             "</figure></div></div></div>"},
        {"picture left, text right, no description: no figcaption",
         R"({"type": "image_text_left", "text_align": "right"})",
         "<div class=\"container\"><div class=\"center-wrapper\"><div class=\"section-title\" "
         "style=\"text-align: right;\"></div></div><div class=\"about-flex\"><div "
         "class=\"about-img\"><figure style=\"margin: 0; text-align: center;\"><div "
         "class=\"gallery-item\" " +
             LIGHTBOX +
             "><img src=\"kepek/rolam.jpg\" alt=\"kép\" loading=\"lazy\"></div></figure></div>"
             "<div class=\"about-text\" style=\"text-align: right;\"><p></p></div></div></div>"},
        {"photo grid: a path text and records, column layout",
         R"({"type": "photo_grid", "title": "Képek", "grid_layout": "column",
             "images": ["kepek/tenger.jpg", {"path": "", "alt": "", "caption": ""},
                        {"path": "x\\y.png", "caption": "Felirat"}]})",
         "<div class=\"container\"><div class=\"center-wrapper\"><div "
         "class=\"section-title\">Képek</div></div><div class=\"gallery-grid\" style=\"display: "
         "flex; flex-direction: column; align-items: center;\"><div class=\"gallery-item\" " +
             LIGHTBOX +
             "><img src=\"kepek/tenger.jpg\" alt=\"tenger.jpg\" data-caption=\"tenger.jpg\" "
             "loading=\"eager\" fetchpriority=\"high\"></div><div class=\"gallery-item\" " +
             LIGHTBOX +
             "><img src=\"\" alt=\"Kép\" data-caption=\"Kép\" loading=\"lazy\"></div><div "
             "class=\"gallery-item\" " +
             LIGHTBOX +
             "><img src=\"x/y.png\" alt=\"y.png\" data-caption=\"Felirat\" "
             "loading=\"lazy\"></div></div></div>"},
        {"raw markup goes in unchanged; the title is not shown",
         R"({"type": "html", "title": "nem látszik", "html_code": "<script>x('\"')</script>",
             "height": 33.9})",
         "<div class=\"container\" style=\"min-height: 33vh; display: flex; flex-direction: "
         "column; justify-content: center;\"><script>x('\"')</script></div>"},
        {"button without fields", R"({"type": "button", "height": 50})",
         "<div style=\"text-align: center; margin: 20px 0;\"><a href=\"#\" style=\"\ndisplay: "
         "inline-block;\npadding: 12px 30px;\nbackground-color: #007acc;\ncolor: "
         "white;\ntext-decoration: none;\nborder-radius: 5px;\nfont-weight: bold;\ntransition: "
         "opacity 0.3s;\n\" onmouseover=\"this.style.opacity='0.8'\" "
         "onmouseout=\"this.style.opacity='1'\">Click Me</a></div>"},
        {"container: five of seven items, each item type",
         R"({"type": "container", "container_layout": "column", "container_height": 40.5,
             "container_items": [
               {"content": "<b>szöveg</b>", "font_size": 20},
               {"type": "image", "src": "kepek/a.jpg", "alt": "A", "max_height": "200",
                "flex": 2},
               {"type": "html", "content": "<hr>", "margin": "0"},
               {"type": "button", "text": "Menj", "url": "/x", "color": "red",
                "align_horizontal": "flex-start", "align_vertical": "flex-end"},
               {"type": "video"},
               {"content": "hatodik"}, {"content": "hetedik"}]})",
         "<div style=\"\ndisplay: flex;\nflex-direction: column;\ngap: 20px;\nflex-wrap: "
         "wrap;\nalign-items: stretch;\nheight: 40.5vh;\n\"><div style=\"flex: 1; min-width: "
         "200px; margin: 10px; height: 100%; display: flex; flex-direction: column; "
         "justify-content: center; align-items: center;\"><p style=\"text-align: left; "
         "font-size: 20px; margin: 0;\"><b>szöveg</b></p></div><div style=\"flex: 2; "
         "min-width: 200px; margin: 10px; height: 100%; display: flex; flex-direction: column; "
         "justify-content: center; align-items: center;\"><img src=\"smal/1200/kepek/a.jpg\" "
         "srcset=\"" +
             SRCSET_1300 +
             "\" sizes=\"(max-width: 768px) 100vw, 50vw\" alt=\"A\" width=\"1200\" "
             "height=\"800\" style=\"max-width: 100%; "
             "max-height: 200px; height: auto; border-radius: 5px; display: block; object-fit: "
             "contain;\" /></div><div style=\"flex: 1; min-width: 200px; margin: 0; height: "
             "100%; display: flex; flex-direction: column; justify-content: center; "
             "align-items: center;\"><hr></div><div style=\"flex: 1; min-width: 200px; margin: "
             "10px; height: 100%; display: flex; flex-direction: column; justify-content: "
             "flex-end; align-items: flex-start;\"><a href=\"/x\" style=\"display: inline-block; "
             "padding: 10px 20px; background: red; color: white; text-decoration: none; "
             "border-radius: 5px; transition: opacity 0.3s;\" "
             "onmouseover=\"this.style.opacity='0.8'\" "
             "onmouseout=\"this.style.opacity='1'\">Menj</a></div><div style=\"flex: 1; "
             "min-width: 200px; margin: 10px; height: 100%; display: flex; flex-direction: "
             "column; justify-content: center; align-items: center;\"></div></div>"},
        {"a type the site does not know", R"({"type": "video"})", ""},
        {"no type at all", R"({"title": "x"})", ""},
    };
    // A title and an empty project list are enough for every type in the table, since none of them
    // is a gallery.
    const Json document = parse(R"({"site_title": "S", "projects": []})");
    for (const auto& c : cases) {
        // Each case starts as the top of a new page, so whether its first picture is fetched first
        // does not depend on earlier cases.
        site.priority.reset();
        EXPECT_EQ(quiet([&] { return render_block(parse(c.block), document, ctx); }), c.markup)
            << c.what;
    }
}

TEST_F(RenderTest, HeightAttributeRules) {
    struct Case {
        const char* block;
        std::string style; // empty: no height attribute
    };
    // The text block has no default height. Zero, negative, non-numeric and boolean values give no
    // style at all, strings are trimmed and read as numbers, and fractions are cut, so 33.9 gives
    // 33. A hero passes 60 as its default, so a bad height gives plain height: 60vh;, and only an
    // explicit height adds the flex centring.
    const std::vector<Case> cases = {
        {R"({"type": "text"})", ""},
        {R"({"type": "text", "height": 0})", ""},
        {R"({"type": "text", "height": -5})", ""},
        {R"({"type": "text", "height": "abc"})", ""},
        {R"({"type": "text", "height": true})", ""},
        {R"({"type": "text", "height": " 50 "})",
         "min-height: 50vh; display: flex; flex-direction: column; justify-content: center;"},
        {R"({"type": "text", "height": 33.9})",
         "min-height: 33vh; display: flex; flex-direction: column; justify-content: center;"},
        {R"({"type": "text", "height": "-7"})", ""},
        {R"({"type": "hero", "height": 0})", "height: 60vh;"},
        {R"({"type": "hero", "height": "80"})",
         "height: 80vh; display: flex; flex-direction: column; justify-content: center;"},
    };
    for (const auto& c : cases) {
        const auto block = parse(c.block);
        EXPECT_EQ(height_style(block, block["type"] == "hero" ? std::optional(60) : std::nullopt),
                  c.style)
            << c.block;
    }
}

TEST_F(RenderTest, OverlayReadsAsANumberInItsShortestForm) {
    // Absent, null or non-numeric values fall back to the given default, and spaces around a
    // number in a string are ignored. Other values print in their shortest form but always as a
    // decimal or an exponent, so 1 reads 1.0 and 1e-05 stays in exponent form.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({})", "0.6"},
        {R"({"overlay": "0.45"})", "0.45"},
        {R"({"overlay": 1})", "1.0"},
        {R"({"overlay": "abc"})", "0.6"},
        {R"({"overlay": null})", "0.6"},
        {R"({"overlay": " 0.25 "})", "0.25"},
        {R"({"overlay": 0.1})", "0.1"},
        {R"({"overlay": 1e-05})", "1e-05"},
    };
    for (const auto& [block, text] : cases) {
        EXPECT_EQ(overlay_text(parse(block), 0.6), text) << block;
    }
}

TEST_F(RenderTest, GalleryLinksEachProjectAndMakesItsFolder) {
    make_picture(root / "munkaim/termeszet/cover.jpg", 500, 300);
    const Json document = parse(R"({"projects": ["Esküvők", "Természet"]})");
    // Each project links to munkaim/<folder>/<folder>.html, with the folder named from the project
    // (Esküvők gives eskuvok), and the folder is made even when it holds no cover. The first cover
    // is missing, so it keeps its plain path and is eager with high priority. The Természet cover
    // is 500 × 300, so it gets only a 480 variant, 300 × 480 / 500 = 288 high.
    const auto markup =
        quiet([&] { return get_html_gallery(parse(R"({"type": "gallery"})"), document, ctx); });
    EXPECT_EQ(
        markup,
        "<div class=\"container\"><div class=\"center-wrapper\"><div "
        "class=\"section-title\">Galériák</div></div><div class=\"gallery-grid\"><a "
        "href=\"munkaim/eskuvok/eskuvok.html\" class=\"gallery-item\"><img "
        "src=\"munkaim/eskuvok/cover.jpg\" alt=\"Portfolio - Esküvők galéria borítókép\" "
        "loading=\"eager\" fetchpriority=\"high\"><div class=\"caption\">Esküvők</div></a><a "
        "href=\"munkaim/termeszet/termeszet.html\" class=\"gallery-item\"><img "
        "src=\"smal/480/munkaim/termeszet/cover.jpg\" "
        "srcset=\"smal/480/munkaim/termeszet/cover.jpg "
        "480w\" sizes=\"(max-width: 768px) min(100vw, 417px), 417px\" alt=\"Portfolio - Természet "
        "galéria borítókép\" loading=\"lazy\" width=\"480\" "
        "height=\"288\"><div "
        "class=\"caption\">Természet</div></a></div></div>");
    EXPECT_TRUE(fs::is_directory(root / "munkaim/eskuvok"));

    // A name of punctuation alone still gets a folder of its own, not munkaim/ itself.
    const auto odd = quiet([&] {
        return get_html_gallery(parse(R"({"type": "gallery"})"), parse(R"({"projects": ["!!!"]})"),
                                ctx);
    });
    EXPECT_THAT(odd, HasSubstr("<a href=\"munkaim/projekt/projekt.html\""));
    EXPECT_TRUE(fs::is_directory(root / "munkaim/projekt"));

    // A munkaim/ that links out of the project gets no folders made through it.
    folio::test::TempDir outside;
    // With munkaim a symbolic link out of the project, no folders may be made through it; the
    // outside folder staying empty shows that nothing was written there.
    fs::remove_all(root / "munkaim");
    fs::create_directory_symlink(outside.path(), root / "munkaim");
    quiet([&] { return get_html_gallery(parse(R"({"type": "gallery"})"), document, ctx); });
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Which of a page's pictures are fetched at once and first, in page order.
std::vector<std::string> priorities(const std::string& page) {
    // Each <img tag is read up to its first '>' and labelled by its two attributes. A tag with no
    // closing '>' is read to the end, since substr treats the oversized length as everything that
    // is left.
    std::vector<std::string> found;
    for (auto at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 1)) {
        const std::string tag = page.substr(at, page.find('>', at) - at);
        const bool high = tag.find("fetchpriority=\"high\"") != std::string::npos;
        const bool eager = tag.find("loading=\"eager\"") != std::string::npos;
        found.push_back(high ? (eager ? "high" : "high lazy") : (eager ? "eager" : "lazy"));
    }
    return found;
}

TEST_F(RenderTest, OnlyThePagesFirstPictureIsFetchedFirst) {
    // Five pictures fetched together share a phone's bandwidth and the largest paint waits for
    // all of them: the first cover, else the first counted thumbnail, goes alone.
    const Json document = parse(R"({"site_title": "S", "projects": ["A", "B", "C"]})");
    const Json gallery = parse(R"({"type": "gallery"})");
    const Json grid = parse(R"({"type": "photo_grid", "images": ["1.jpg", "2.jpg", "3.jpg"]})");
    const Json hero = parse(R"({"type": "hero", "image": "kepek/h.jpg"})");
    // Resets the shared priority state inside the wrapped call, because each lambda renders one
    // page.
    const auto page = [&](const std::function<std::string()>& blocks) {
        return priorities(quiet([&] {
            site.priority.reset(); // a new page
            return blocks();
        }));
    };
    using V = std::vector<std::string>;
    // Blocks render in page order (the operands of + could be evaluated in either order).
    EXPECT_EQ(page([&] {
                  // Three covers and three grid pictures: only the first cover is fetched first,
                  // and the grid's first picture, which would lead on a page of its own, is lazy
                  // here.
                  std::string blocks = get_html_gallery(gallery, document, ctx);
                  return blocks + get_html_photo_grid(grid, ctx);
              }),
              (V{"high", "lazy", "lazy", "lazy", "lazy", "lazy"}));
    EXPECT_EQ(page([&] {
                  std::string blocks = get_html_hero(hero, ctx);
                  return blocks + get_html_photo_grid(grid, ctx);
              }),
              (V{"high", "lazy", "lazy", "lazy"}));
    // A cover further down is eager as always, but not first.
    EXPECT_EQ(page([&] {
                  std::string blocks = get_html_photo_grid(grid, ctx);
                  blocks += get_html_hero(hero, ctx);
                  return blocks + get_html_hero(hero, ctx);
              }),
              (V{"high", "lazy", "lazy", "eager", "eager"}));
}

TEST_F(RenderTest, WithoutAProjectFolderNothingIsWritten) {
    const Json document = parse(R"({"projects": ["Esküvők"]})");
    // With an empty root there is no folder to look in or write to. The gallery cover's srcset
    // names only the original path, the hero gets no variant path, and nothing appears under the
    // fixture's folder.
    folio::test::SiteRender none({});
    const auto markup = get_html_gallery(parse(R"({"type": "gallery"})"), document, none.ctx);
    EXPECT_THAT(markup, HasSubstr("<img src=\"munkaim/eskuvok/cover.jpg\" "
                                  "srcset=\"munkaim/eskuvok/cover.jpg 99999w\" sizes="));
    EXPECT_EQ(get_html_hero(parse(R"({"image": "kepek/a.jpg"})"), none.ctx).find("smal/"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root / "munkaim"));
    EXPECT_FALSE(fs::exists(root / "smal"));
}

TEST_F(RenderTest, BadBlocksMakeTheRendererFail) {
    struct Case {
        const char* block;
        const char* document;
    };
    // Each block breaks a type rule: a block that is not an object, or a text or title that is not
    // text, including null. Others give a container height as text (although a block height may be
    // text), items or images that are not objects or arrays, a gallery whose document has no
    // project list, or a button text that is an array. Any std::exception passes, so only that
    // rendering stops is pinned, not how.
    const std::vector<Case> cases = {
        {R"("just text")", R"({})"},
        {R"([1, 2])", R"({})"},
        {R"({"type": "text", "text": 5})", R"({})"},
        {R"({"type": "text", "title": null})", R"({})"},
        {R"({"type": "container", "container_height": "40"})", R"({})"},
        {R"({"type": "container", "container_items": [5]})", R"({})"},
        {R"({"type": "photo_grid", "images": [5]})", R"({})"},
        {R"({"type": "photo_grid", "images": "kepek/a.jpg"})", R"({})"},
        {R"({"type": "gallery"})", R"({"site_title": "S"})"},
        {R"({"type": "button", "button_text": ["a"]})", R"({})"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(quiet([&] { return render_block(parse(c.block), parse(c.document), ctx); }),
                     std::exception)
            << c.block;
    }
}

TEST_F(RenderTest, APictureFieldThatIsNoTextIsWrittenAsItIs) {
    // A picture field that is a number or null is written as its JSON text instead of failing.
    EXPECT_THAT(quiet([&] { return get_html_simple_image(parse(R"({"image": 5})"), ctx); }),
                HasSubstr("<img src=\"5\" alt=\"kép\""));
    // The image-text renderer also prints a note, captured here so its exact text can be checked.
    testing::internal::CaptureStdout();
    EXPECT_THAT(get_html_image_text(parse(R"({"image": null})"), ctx),
                HasSubstr("<img src=\"null\" alt=\"kép\" loading=\"lazy\">"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Picture path is not a text: null\n");
}

// Answers every picture with the fallback texts and keeps the paths it was asked for.
struct RecordingLookup final : PictureLookup {
    // Every call is kept in order, duplicates included, so the list can be compared as a sequence.
    std::vector<std::string> asked;
    images::SrcSet sources(std::string_view path) override {
        asked.emplace_back(path);
        // Answering without variants keeps the markup independent of any picture files.
        return images::without_variants(std::string(path));
    }
};

TEST(PicturesOfBlock, AreThePicturesItsRendererLooksUp) {
    // A run makes the variants of exactly these before it renders: one the list misses would be
    // made while a page is written, on one core.
    const Json document = parse(R"({"site_title": "S", "projects": ["Esküvők", "!!!"]})");
    const std::vector<const char*> blocks = {
        R"({"type": "hero"})",
        R"({"type": "hero", "image": "/kepek\\h.jpg"})",
        R"({"type": "hero", "image": 7})",
        R"({"type": "image"})",
        R"({"type": "image", "image": "kepek/a.jpg"})",
        R"({"type": "image_text"})",
        R"({"type": "image_text_left", "image": "kepek/b.jpg"})",
        R"({"type": "image_text", "image": null})",
        R"({"type": "gallery"})",
        R"({"type": "photo_grid", "images": ["1.jpg", {"path": "2.jpg", "alt": "x"}, {"alt": "y"},
            "1.jpg"]})",
        R"({"type": "photo_grid"})",
        R"({"type": "container", "container_items": [{"type": "image", "src": "c1.jpg"},
            {"type": "text", "src": "no.jpg"}, {"src": "no.jpg"}, {"type": "image"},
            {"type": "image", "src": 3}, {"type": "image", "src": "c6.jpg"}]})",
        R"({"type": "container", "container_items": [{"type": "image", "src": "c1.jpg"}]})",
        R"({"type": "text", "title": "<img src=\"x.jpg\">"})",
        R"({"type": "html", "html_code": "<img src=\"x.jpg\">"})",
        R"({"type": "button"})",
        R"({"type": "ismeretlen", "image": "x.jpg"})",
        R"({"image": "x.jpg"})",
    };
    // A fresh lookup and priority for each block keep earlier blocks' calls and first-picture
    // state out of the comparison. The comparison is of ordered sequences, so pictures_of_block
    // must follow the renderer's order, and a path the renderer looks up twice must appear twice.
    // The cases cover fields that are not text, items that are not images, pictures named only in
    // raw markup or a title, and types the renderer does not know.
    for (const char* text : blocks) {
        const Json block = parse(text);
        RecordingLookup lookup;
        images::ImagePriority priority;
        RenderContext ctx{lookup, priority};
        quiet([&] { return render_block(block, document, ctx); });
        EXPECT_EQ(pictures_of_block(block, document), lookup.asked) << text;
    }
}

} // namespace
} // namespace folio::render
