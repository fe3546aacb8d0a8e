// The frame of every published page: head, navigation, footer and lightbox, at depth 0 and 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/atomic_write.hpp"
#include "render/fields.hpp"
#include "site/page_writer.hpp"
#include "support/temp_dir.hpp"

namespace folio::site {
namespace {

using project::Json;

Json document_with(Json members) {
    Json document = {{"site_title", "Minta Portfólió"},
                     {"pages", {{"index", Json::array()}, {"rolam", Json::array()}}},
                     {"page_titles", Json::object()},
                     {"blocks_data", Json::object()}};
    for (auto& [key, value] : members.items()) {
        document[key] = value;
    }
    return document;
}

std::string header_of(const Json& document, int depth = 0) {
    const auto navigation = navigation_list(document);
    std::string out;
    write_header(out, "Cím", "Oldal", &navigation, &document["page_titles"], "", "", depth);
    return out;
}

TEST(PageWriter, AWholePageHasTheFrameAroundItsBlocksInOrder) {
    test::TempDir root;
    const Json document = document_with({
        {"page_titles", {{"index", "Kezdőlap"}, {"rolam", "Rólam"}}},
        {"page_descriptions", {{"index", "Fotók \"élőben\" & <máshol>"}}},
        {"blocks_data",
         {{"b1", {{"type", "html"}, {"html_code", "<p>egy</p>"}}},
          {"b2", {{"type", "html"}, {"html_code", "<p>kettő</p>"}}},
          {"b3", {{"type", "ismeretlen"}}},
          {"b4", Json::object()}}},
    });
    const Json ids = {"b2", "nincs", "b3", "b4", "b1"};
    render::VariantsOnDemand pictures(root.path());
    write_page(root.path(), "index.html", pictures, "Kezdőlap", ids, document["blocks_data"],
               document, 0, "index");

    const std::string expected =
        "<!DOCTYPE html><html lang=\"hu\"><head><meta charset=\"UTF-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1.0\">\n"
        "<meta name=\"description\" content=\"Fotók &quot;élőben&quot; & <máshol>\">\n"
        "<title>Kezdőlap | Minta Portfólió</title><link rel=\"stylesheet\" "
        "href=\"style.css\"><link rel=\"icon\" href=\"favicon.svg\" "
        "type=\"image/svg+xml\"></head><body>\n"
        "<main class=\"main-content\"><header class=\"header\"><nav class=\"nav\">"
        "<a href=\"index.html\">Kezdőlap</a><a href=\"rolam.html\">Rólam</a></nav></header>"
        "<div class=\"container\"><p>kettő</p></div><div class=\"container\"><p>egy</p></div>"
        "</main><footer class=\"footer\"><p>&copy; Minta Portfólió</p></footer>\n"
        "<div id=\"myLightbox\" class=\"lightbox\"><span class=\"close\" "
        "onclick=\"closeLightbox()\">&times;</span>\n"
        "<a class=\"prev\" onclick=\"changeSlide(-1)\">&#10094;</a>\n"
        "<a class=\"next\" onclick=\"changeSlide(1)\">&#10095;</a>\n"
        "<img class=\"lightbox-content\" id=\"img01\"></div>\n"
        "<script src=\"lightbox.js\"></script></body></html>";
    EXPECT_EQ(folio::read_file(root / "index.html"), expected);
}

TEST(PageWriter, NavigationFollowsTheOrderAndLeavesOutHiddenAndUnknownPages) {
    const struct {
        const char* name;
        Json members;
        std::string links;
    } cases[] = {
        {"no order: the pages in document order",
         {},
         R"(<a href="index.html">Főoldal</a><a href="rolam.html">Rolam</a>)"},
        {"an empty order counts as none",
         {{"page_order", Json::array()}},
         R"(<a href="index.html">Főoldal</a><a href="rolam.html">Rolam</a>)"},
        {"order kept, repeats kept, unknown keys left out",
         {{"page_order", {"rolam", "nincs", "index", "rolam"}}},
         R"(<a href="rolam.html">Rolam</a><a href="index.html">Főoldal</a>)"
         R"(<a href="rolam.html">Rolam</a>)"},
        {"a hidden page gets no link",
         {{"page_hidden", {{"rolam", true}, {"index", false}}}},
         R"(<a href="index.html">Főoldal</a>)"},
        {"titles win, an empty title included",
         {{"page_titles", {{"index", ""}, {"rolam", "Én"}}}},
         R"(<a href="index.html"></a><a href="rolam.html">Én</a>)"},
        {"a key is capitalised as a label",
         {{"pages", {{"ÉLET-kép", Json::array()}}}, {"page_titles", Json::object()}},
         R"(<a href="ÉLET-kép.html">Élet-kép</a>)"},
        {"nothing to link: the lone home link",
         {{"page_hidden", {{"rolam", true}, {"index", true}}}},
         R"(<a href="index.html">Főoldal</a>)"},
    };
    for (const auto& c : cases) {
        const std::string header = header_of(document_with(c.members));
        EXPECT_NE(header.find("<nav class=\"nav\">" + c.links + "</nav>"), std::string::npos)
            << c.name << "\n"
            << header;
    }
}

TEST(PageWriter, DescriptionFooterAndDepth) {
    const Json document = document_with({{"site_description", "Minta portfólió weboldal"}});
    std::string out;
    write_header(out, "Cím", "Oldal", nullptr, nullptr, "", "Minta portfólió weboldal");
    EXPECT_NE(out.find("content=\"Minta portfólió weboldal\""), std::string::npos) << out;
    out.clear();
    write_header(out, "Cím", "Oldal", nullptr, nullptr, "", "");
    EXPECT_NE(out.find("<meta name=\"description\" content=\"\">"), std::string::npos) << out;

    // Depth 2: every site-wide link climbs two folders.
    const std::string deep = header_of(document, 2);
    EXPECT_NE(deep.find("href=\"../../style.css\""), std::string::npos);
    EXPECT_NE(deep.find("<a href=\"../../index.html\">Főoldal</a>"), std::string::npos);
    EXPECT_NE(deep.find("<a href=\"../../rolam.html\">Rolam</a>"), std::string::npos);
    std::string footer;
    write_footer(footer, document, 2);
    EXPECT_NE(footer.find("<script src=\"../../lightbox.js\"></script>"), std::string::npos);

    // A present footer text wins even when empty; markup in it passes unchanged.
    footer.clear();
    write_footer(footer, document_with({{"footer_text", ""}}));
    EXPECT_TRUE(footer.starts_with("</main><footer class=\"footer\"><p></p></footer>")) << footer;
    footer.clear();
    write_footer(footer, document_with({{"footer_text", "<b>Én</b> & ők"}}));
    EXPECT_NE(footer.find("<p><b>Én</b> & ők</p>"), std::string::npos);
}

TEST(PageWriter, AMissingSiteTitleOrABadBlockStopsThePageAndWritesNothing) {
    test::TempDir root;
    Json document = document_with({});
    document.erase("site_title");
    render::VariantsOnDemand pictures(root.path());
    EXPECT_THROW(write_page(root.path(), "index.html", pictures, "Index", Json::array(),
                            document["blocks_data"], document),
                 render::RenderError);
    EXPECT_FALSE(std::filesystem::exists(root / "index.html"));

    document = document_with({{"blocks_data", {{"b", {{"type", "text"}, {"title", nullptr}}}}}});
    EXPECT_THROW(write_page(root.path(), "index.html", pictures, "Index", Json::array({"b"}),
                            document["blocks_data"], document),
                 render::RenderError);
    EXPECT_FALSE(std::filesystem::exists(root / "index.html"));
}

} // namespace
} // namespace folio::site
