/*
 * Tests asset URL rewriting and block previews. rewrite_asset_urls puts /project_assets/ before
 * relative src, data-src and srcset URLs, and leaves absolute paths, URLs with a scheme, data
 * URLs, empty values and single-quoted values alone. render_block_html takes a parsed block, a
 * block id, the project document and a project root, and returns markup. With a non-empty id, a
 * photo grid and a container come out in their editing form; with a null or empty id, a photo grid
 * comes out in its site form. PreviewTest gives every test a fresh temporary project whose
 * document lists one project, and some tests also depend on files written into that root and on a
 * per-thread picture priority count.
 */
#include "render/preview.hpp"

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
using testing::Not;

class PreviewTest : public testing::Test {
  protected:
    folio::test::TempDir project;
    // A reference into project, bound only after it because members are built in declaration
    // order.
    const fs::path& root = project.path();
    // One project, whose gallery folder the gallery test expects at munkaim/eskuvok.
    const Json document = parse(R"({"site_title": "S", "projects": ["Esküvők"]})");

    // The id defaults to null; tests also pass an empty string and real ids, which pick different
    // forms of a block.
    std::string preview(const char* block, const Json& id = nullptr) {
        return quiet([&] { return render_block_html(parse(block), id, document, root); });
    }
};

TEST(AssetRewriting, SourcesAndSourceSets) {
    // Each case pairs input markup with its exact rewritten form.
    struct Case {
        std::string markup;
        std::string rewritten;
    };
    const std::vector<Case> cases = {
        {R"(<img src="kepek/a.jpg">)", R"(<img src="/project_assets/kepek/a.jpg">)"},
        {R"(<img src="/abs.png"><img src="https://x.hu/a.png"><img src="git+ssh://h/a">)",
         R"(<img src="/abs.png"><img src="https://x.hu/a.png"><img src="git+ssh://h/a">)"},
        {R"(<img src="data:image/png;base64,AAA="><img src="1http://x">)",
         R"(<img src="data:image/png;base64,AAA="><img src="/project_assets/1http://x">)"},
        {R"(<img src='x.png'><img src=""><div data-src="x.jpg">)",
         R"(<img src='x.png'><img src=""><div data-src="/project_assets/x.jpg">)"},
        {"<img srcset=\"a.jpg 480w,\n    /b.jpg  800w , , c%20d.jpg\">",
         R"(<img srcset="/project_assets/a.jpg 480w, /b.jpg 800w, /project_assets/c%20d.jpg">)"},
        {R"(<img srcset="  x.jpg   1x   extra ">)",
         R"(<img srcset="/project_assets/x.jpg 1x extra">)"},
        {R"(src="a" src=")", R"(src="/project_assets/a" src=")"},
    };
    // In srcset, entries are split at commas, runs of whitespace (line feeds included) shrink to
    // one space, and empty entries are dropped. Words after the URL are kept, and percent-encoded
    // names are not decoded.
    for (const auto& c : cases) {
        // Streaming the input names the failing case.
        EXPECT_EQ(rewrite_asset_urls(c.markup), c.rewritten) << c.markup;
    }
}

TEST(AssetRewriting, TenMegabytesOfRawMarkupInOnePass) {
    // Many sources, then a long run with an unclosed attribute: each part is looked at once.
    std::string markup;
    // About five megabytes of tags, each with a src and a two-entry srcset.
    while (markup.size() < 5'000'000) {
        markup += "<img src=\"p.jpg\" srcset=\"p.jpg 1w, q.jpg 2w\">";
    }
    // An unclosed src whose value runs five million characters to the end; with nothing to close
    // it, it must come out unchanged.
    const std::string tail = "src=\"" + std::string(5'000'000, 'x');
    const std::string out = rewrite_asset_urls(markup + tail);
    EXPECT_TRUE(out.ends_with(tail));
    // Only the start is checked: the first tag's srcset must be fully rewritten.
    EXPECT_THAT(out.substr(0, 120), HasSubstr("srcset=\"/project_assets/p.jpg 1w, "
                                              "/project_assets/q.jpg 2w\""));
}

TEST_F(PreviewTest, PicturesPointIntoTheAssetRoute) {
    // At 1300 pixels wide, this picture gets 480, 800 and 1200 pixel variants under smal/<width>/,
    // and the largest also serves as src; a hero block adds sizes=100vw.
    make_picture(root / "kepek/a.jpg", 1300, 867);
    // At 300 pixels wide, this one is listed with its own path and the 99999w descriptor instead.
    make_picture(root / "kepek/kicsi.png", 300, 200);
    EXPECT_THAT(preview(R"({"type": "hero", "image": "kepek/a.jpg"})"),
                HasSubstr("<img src=\"/project_assets/smal/1200/kepek/a.jpg\" "
                          "srcset=\"/project_assets/smal/480/kepek/a.jpg 480w, "
                          "/project_assets/smal/800/kepek/a.jpg 800w, "
                          "/project_assets/smal/1200/kepek/a.jpg 1200w\" sizes=\"100vw\" alt="));
    EXPECT_THAT(preview(R"({"type": "image", "image": "kepek/kicsi.png"})"),
                HasSubstr("srcset=\"/project_assets/kepek/kicsi.png 99999w\""));
}

TEST_F(PreviewTest, DispatchAndErrors) {
    // The prefix that wraps any render error, followed by its message and a closing div.
    const std::string error = "<div style='color:red; padding:10px; border:1px solid red;'>"
                              "Error rendering block: ";
    // A type with no renderer, and a record without a type, both give empty markup rather than an
    // error.
    EXPECT_EQ(preview(R"({"type": "video"})"), "");
    EXPECT_EQ(preview(R"({"title": "x"})"), "");
    // A block that is not a record, or a text block whose text is a list, gives the error box.
    EXPECT_THAT(preview(R"("not a record")"), testing::StartsWith(error));
    EXPECT_THAT(preview(R"({"type": "text", "text": ["a"]})"), testing::StartsWith(error));
    // A gallery needs the document's projects list; without it, the error box names that reason.
    EXPECT_EQ(quiet([&] {
                  return render_block_html(parse(R"({"type": "gallery"})"), "g1",
                                           parse(R"({"site_title": "S"})"), root);
              }),
              error + "the project document has no 'projects' list</div>");
    // A button with no label shows Click Me.
    EXPECT_THAT(preview(R"({"type": "button"})", "b1"), HasSubstr(">Click Me</a></div>"));
}

TEST_F(PreviewTest, GalleryPreviewMakesTheProjectFolder) {
    // Each project links to munkaim/<folder>/<folder>.html, with cover.jpg under the asset route
    // as its picture.
    EXPECT_THAT(preview(R"({"type": "gallery"})", "g1"),
                HasSubstr("<a href=\"munkaim/eskuvok/eskuvok.html\" class=\"gallery-item\"><img "
                          "src=\"/project_assets/munkaim/eskuvok/cover.jpg\""));
    // Rendering the gallery preview creates the project's folder on disk.
    EXPECT_TRUE(fs::is_directory(root / "munkaim/eskuvok"));
}

TEST_F(PreviewTest, PhotoGridEditingFormCarriesTheEditorsHooks) {
    // One path has a leading slash and one record's path holds a backslash; the expected cards
    // show the second with a forward slash.
    const char* grid = R"({"type": "photo_grid", "title": "Képek", "height": 40,
                           "images": ["/kepek/a.jpg", {"path": "kepek\\b.png"}]})";
    const std::string card_style = "\nposition: relative;\nborder: 2px solid #555;\nborder-radius: "
                                   "6px;\noverflow: hidden;\nbackground: #222;\nflex-shrink: "
                                   "0;\nwidth: 120px;\nheight: 100px;\nopacity: "
                                   "0.9;\npointer-events: auto;\ndisplay: "
                                   "inline-flex;\nalign-items: stretch;\njustify-content: "
                                   "center;\n";
    const std::string handle_style =
        "\nposition: absolute;\nleft: 4px; top: 4px;\nbackground: rgba(0,0,0,0.45);\ncolor: "
        "#fff;\npadding: 2px 6px;\nborder-radius: 3px;\nfont-size: 11px;\nfont-weight: "
        "bold;\npointer-events: auto;\nz-index: 20;\ncursor: grab;\n";
    const std::string number_style =
        "\nposition: absolute;\nbottom: 4px; right: 4px;\nbackground: rgba(0,0,0,0.7);\ncolor: "
        "white;\npadding: 2px 6px;\nborder-radius: 3px;\nfont-size: 11px;\nfont-weight: "
        "bold;\npointer-events: none;\nz-index: 10;\n";
    // Expected card markup: data-idx and alt count from 0, and the visible number counts from 1.
    auto card = [&](int i, const std::string& path) {
        const std::string n = std::to_string(i);
        return "<div class=\"gallery-preview-card\" data-idx=\"" + n + "\" style=\"" + card_style +
               "\"><img src=\"/project_assets/" + path + "\" alt=\"img-" + n +
               "\" style=\"width: 100%; height: 100%; object-fit: cover; display: block; "
               "pointer-events: none;\"><div class=\"drag-handle\" title=\"Drag\" style=\"" +
               handle_style + "\">☰</div><div style=\"" + number_style + "\">" +
               std::to_string(i + 1) + "</div></div>";
    };
    const std::string button = "color: white; border: none; border-radius: 4px; cursor: pointer; "
                               "pointer-events: auto; font-weight: bold;";
    // The whole editing form: height 40 becomes min-height 40vh, the block id appears as
    // data-block-id and inside the list's id, and the Add and Delete buttons come before the
    // cards.
    EXPECT_EQ(
        preview(grid, "photo_grid_1a2b3c4d"),
        "<div class=\"container interactive-gallery-container\" "
        "data-block-id=\"photo_grid_1a2b3c4d\" style=\"min-height: 40vh; display: flex; "
        "flex-direction: column; justify-content: center;\" style=\"pointer-events: "
        "auto;\"><div class=\"center-wrapper\"><div class=\"section-title\">Képek</div></div><div "
        "class=\"gallery-edit-controls\" style=\"margin-bottom: 15px; display: flex; gap: 10px; "
        "justify-content: center; flex-wrap: wrap; pointer-events: auto;\"><button "
        "class=\"gallery-btn-add\" style=\"padding: 8px 15px; background: #1976d2; " +
            button +
            "\">+ Add Image</button><button class=\"gallery-btn-delete\" style=\"padding: 8px "
            "15px; background: #d32f2f; " +
            button +
            "\">🗑 Delete Selected</button></div><div class=\"gallery-preview-list\" "
            "id=\"gallery-photo_grid_1a2b3c4d\" style=\"\ndisplay: flex; flex-wrap: wrap; "
            "justify-content: center; gap: 10px; padding: 10px;\nborder: 2px dashed "
            "#555;\nborder-radius: 8px;\nmin-height: 100px;\nbackground: "
            "rgba(0,0,0,0.1);\npointer-events: auto;\n\">" +
            card(0, "/kepek/a.jpg") + card(1, "kepek/b.png") + "</div></div>");
    EXPECT_FALSE(fs::exists(root / "smal")) << "the editing form makes no variants";

    // Without an id the site form comes out, rewritten.
    const auto site = preview(grid, "");
    EXPECT_THAT(site, HasSubstr("<div class=\"gallery-grid\""));
    EXPECT_THAT(site, HasSubstr("src=\"/project_assets/kepek/a.jpg\""));
    // A null id also gives no editing cards.
    EXPECT_THAT(preview(grid), Not(HasSubstr("gallery-preview-card")));
}

TEST_F(PreviewTest, ContainerEditingForm) {
    // Each container item sits in its own flex cell. The image path's space becomes %20 and it
    // gets an empty alt, and a button with no label reads Button here, unlike the top-level Click
    // Me.
    EXPECT_EQ(
        preview(R"({"type": "container", "container_items": [
                      {"type": "image", "src": "kepek/a b.jpg"},
                      {"type": "button"}]})",
                "container_1"),
        "<div style=\"\ndisplay: flex;\nflex-direction: row;\ngap: 20px;\nflex-wrap: "
        "wrap;\nalign-items: stretch;\nborder: 2px dashed #888;\nborder-radius: 6px;\npadding: "
        "10px;\nbackground: rgba(0,0,0,0.1);\n\"><div style=\"flex: 1; min-width: 200px; margin: "
        "10px; height: 100%; display: flex; flex-direction: column; justify-content: center; "
        "align-items: center; background: rgba(100,150,200,0.1); border: 1px solid "
        "rgba(0,122,204,0.3); border-radius: 4px; padding: 8px;\"><img "
        "src=\"/project_assets/kepek/a%20b.jpg\" alt=\"\" style=\"max-width: 100%; max-height: "
        "300px; height: auto; border-radius: 5px; display: block; object-fit: contain;\" "
        "/></div><div style=\"flex: 1; min-width: 200px; margin: 10px; height: 100%; display: "
        "flex; flex-direction: column; justify-content: center; align-items: center; "
        "background: rgba(100,150,200,0.1); border: 1px solid rgba(0,122,204,0.3); "
        "border-radius: 4px; padding: 8px;\"><a href=\"#\" style=\"display: inline-block; "
        "padding: 10px 20px; background: #007acc; color: white; text-decoration: none; "
        "border-radius: 5px; transition: opacity 0.3s;\">Button</a></div></div>");
}

TEST_F(PreviewTest, PreviewsContinueTheThreadsPriorityCount) {
    // The count belongs to the thread, and earlier tests on it may have used it, so it is reset
    // first.
    images::reset_image_priority();
    const char* grid = R"({"type": "photo_grid", "images": ["1.jpg", "2.jpg", "3.jpg", "4.jpg"]})";
    // The first preview marks one picture with fetchpriority.
    EXPECT_EQ(preview(grid).find("fetchpriority") != std::string::npos, true);
    // The first picture was taken: the next preview fetches nothing first.
    const auto second = preview(grid);
    EXPECT_EQ(second.find("fetchpriority"), std::string::npos);
    // The first picture, now without priority, loads lazily and takes its file name as alt and
    // caption.
    EXPECT_THAT(second, HasSubstr("<img src=\"/project_assets/1.jpg\" alt=\"1.jpg\" "
                                  "data-caption=\"1.jpg\" loading=\"lazy\"></div>"));
}

TEST(PreviewWithoutProject, WritesNothingAndUsesTheFallback) {
    // An empty root: the gallery still renders, falling back to the cover's plain path with the
    // 99999w descriptor.
    const auto markup = quiet([&] {
        return render_block_html(parse(R"({"type": "gallery"})"), "g",
                                 parse(R"({"projects": ["Esküvők"]})"), {});
    });
    EXPECT_THAT(markup, HasSubstr("src=\"/project_assets/munkaim/eskuvok/cover.jpg\" "
                                  "srcset=\"/project_assets/munkaim/eskuvok/cover.jpg 99999w\""));
}

} // namespace
} // namespace folio::render
