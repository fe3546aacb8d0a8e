// Gallery pages of portfolio projects: which files they show, in which order and form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/atomic_write.hpp"
#include "site/gallery_page.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace folio::site {
namespace {

namespace fs = std::filesystem;
using project::Json;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

const Json DOCUMENT = {{"site_title", "Minta"},
                       {"pages", {{"index", Json::array()}}},
                       {"page_titles", {{"index", "Kezdőlap"}}}};

TEST(GalleryPage, PathsRelativeToTheGalleryFolder) {
    const struct {
        const char* path;
        const char* relative;
    } cases[] = {
        {"smal/1200/munkaim/eskuvok/kep%201.jpg", "../../smal/1200/munkaim/eskuvok/kep%201.jpg"},
        {"munkaim/eskuvok/kep.jpg", "kep.jpg"},
        {"/munkaim/eskuvok/kep.jpg", "kep.jpg"},
        {"//kepek/./a/../b.jpg", "../../kepek/b.jpg"},
        {"munkaim/sport/a.jpg", "../sport/a.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_rel_to_page(c.path, "eskuvok"), c.relative) << c.path;
    }
}

TEST(GalleryPage, FilesAreSortedByKindThenByCodePoint) {
    test::TempDir folder;
    for (const char* name :
         {"b.jpg", "B.webp", "a.PNG", "jegyzet.TXT", "Clip.MOV", "a.mp4", "leiras.txt", "cover.jpg",
          "kep.JPEG", "x.webm", "other.gif", "eskuvok.html", "ábra.jpg"}) {
        write_file_atomic(folder / name, "x");
    }
    fs::create_directories(folder / "mappa.jpg");
    const auto files = list_gallery_files(folder.path());
    EXPECT_EQ(files.texts, (std::vector<std::string>{"jegyzet.TXT", "leiras.txt"}));
    EXPECT_EQ(files.videos, (std::vector<std::string>{"Clip.MOV", "a.mp4", "x.webm"}));
    EXPECT_EQ(files.images, (std::vector<std::string>{"B.webp", "a.PNG", "b.jpg", "cover.jpg",
                                                      "kep.JPEG", "ábra.jpg"}));
}

TEST(GalleryPage, TextPanelsTurnLineBreaksIntoBreaksAndSkipEmptyText) {
    test::TempDir folder;
    const struct {
        std::string content;
        std::string shown; // empty: passed over
    } cases[] = {
        {"első sor\r\nmásodik\rharmadik\nvége", "első sor<br>második<br>harmadik<br>vége"},
        {"\n\n", "<br><br>"},
        {"   \t ", ""},
        {"\u00a0\u2003", ""},
        {"", ""},
        {"<b>félkövér</b>", "<b>félkövér</b>"},
        {"rossz \xFF bájt", ""},
    };
    for (const auto& c : cases) {
        write_file_atomic(folder / "t.txt", c.content);
        const std::string panel = text_panel(folder / "t.txt");
        if (c.shown.empty()) {
            EXPECT_EQ(panel, "") << c.content;
        } else {
            EXPECT_NE(panel.find("<div style=\"text-align:left; color:#ccc; width:100%;\">" +
                                 c.shown + "</div>"),
                      std::string::npos)
                << panel;
        }
    }
    EXPECT_EQ(text_panel(folder / "nincs.txt"), "");
}

TEST(GalleryPage, AVideoPlayerIsNamedAfterItsFile) {
    const std::string player = video_player("Clip.MOV");
    EXPECT_TRUE(player.starts_with("<div class=\"gallery-item video-box full-row "
                                   "custom-player-Clip.MOV\" style=\"grid-column:1 / -1;"))
        << player;
    EXPECT_NE(player.find("<video class=\"video-bg\" id=\"video_Clip.MOV_\" playsinline "
                          "preload=\"metadata\" tabindex=\"0\""),
              std::string::npos);
    EXPECT_NE(player.find("<source src=\"Clip.MOV\" type=\"video/webm\"><source src=\"Clip.MOV\" "
                          "type=\"video/mp4\">A böngésző nem támogatja a videó lejátszását."
                          "</video>"),
              std::string::npos);
    EXPECT_EQ(count(player, "document.getElementById('video_Clip.MOV_')"), 4);
    for (const char* control : {"class=\"play-btn\"", "type=\"range\" min=\"0\" max=\"100\"",
                                "class=\"mute-btn\"", "class=\"fullscreen-btn\""}) {
        EXPECT_NE(player.find(control), std::string::npos) << control;
    }
    // A quote in a file name cannot end the script's string early.
    const std::string quoted = video_player("it's.mp4");
    EXPECT_NE(quoted.find("getElementById('video_it\\x27s.mp4_')"), std::string::npos);
}

TEST(GalleryPage, PicturesGetPageRelativeVariantsAndTheFirstFiveAreFetchedFirst) {
    test::TempDir root;
    const fs::path folder = root / "munkaim" / "eskuvok";
    test::make_picture(folder / "kep 1.jpg", 1300, 900);
    GalleryFiles files;
    files.images.push_back("kep 1.jpg");
    for (int i = 2; i <= 7; ++i) {
        write_file_atomic(folder / ("k" + std::to_string(i) + ".jpg"), "nem kép");
        files.images.push_back("k" + std::to_string(i) + ".jpg");
    }
    const std::string page =
        gallery_page_markup(root.path(), "Esküvők", "eskuvok", DOCUMENT, {"index"}, files);

    const std::string spaces(32, ' ');
    EXPECT_NE(page.find("<img src=\"../../smal/1200/munkaim/eskuvok/kep%201.jpg\" "
                        "srcset=\"../../smal/480/munkaim/eskuvok/kep%201.jpg 480w,\n" +
                        spaces + "../../smal/800/munkaim/eskuvok/kep%201.jpg 800w,\n" + spaces +
                        "../../smal/1200/munkaim/eskuvok/kep%201.jpg 1200w\" "
                        "sizes=\"(max-width: 768px) 100vw, 33vw\" alt=\"kep 1.jpg\" "
                        "loading=\"lazy\" fetchpriority=\"high\">"),
              std::string::npos)
        << page;
    // A picture without variants: its own name, no srcset.
    EXPECT_NE(page.find("<img src=\"k2.jpg\" alt=\"k2.jpg\" loading=\"lazy\" "
                        "fetchpriority=\"high\">"),
              std::string::npos);
    EXPECT_EQ(count(page, "fetchpriority=\"high\""), 5);
    EXPECT_NE(page.find("<img src=\"k7.jpg\" alt=\"k7.jpg\" loading=\"lazy\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Esküvők | Minta</title>"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"description\" content=\"\">"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"../../index.html\">Kezdőlap</a>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"section-title\">Esküvők</div><p><a "
                        "href=\"../../index.html\">← Back to Home</a></p>"),
              std::string::npos);

    // The counter starts again on every gallery page.
    const std::string again =
        gallery_page_markup(root.path(), "Esküvők", "eskuvok", DOCUMENT, {"index"}, files);
    EXPECT_EQ(count(again, "fetchpriority=\"high\""), 5);
}

TEST(GalleryPage, AFolderWithNothingToShowGetsTheNote) {
    test::TempDir root;
    fs::create_directories(root / "munkaim" / "sport");
    write_file_atomic(root / "munkaim" / "sport" / "ures.txt", "   ");
    GalleryFiles files;
    files.texts.push_back("ures.txt");
    const std::string page =
        gallery_page_markup(root.path(), "Sport", "sport", DOCUMENT, {}, files);
    EXPECT_NE(page.find("<div class=\"gallery-grid\">\n<p style=\"grid-column: 1/-1; "
                        "text-align:center; color:#888;\">No content found in "
                        "<code>munkaim/sport</code>.</p></div></div>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<nav class=\"nav\"><a href=\"../../index.html\">Főoldal</a></nav>"),
              std::string::npos);
}

} // namespace
} // namespace folio::site
