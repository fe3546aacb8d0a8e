// Gallery pages of portfolio projects: which files they show, in which order and form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process.hpp"
#include "common/atomic_write.hpp"
#include "site/gallery_page.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace folio::site {
namespace {

namespace fs = std::filesystem;
using project::Json;

// Registering at namespace scope runs during static initialization, before any test runs;
// googletest takes ownership of the environment object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

using folio::test::count;

// A minimal site document: its site title appears in page titles such as "Esküvők | Minta", and
// the title of the index page becomes the navigation link text.
const Json DOCUMENT = {{"site_title", "Minta"},
                       {"pages", {{"index", Json::array()}}},
                       {"page_titles", {{"index", "Kezdőlap"}}}};

// Paths are rewritten relative to the gallery page in munkaim/<slug>, two levels below the site
// root. Leading slashes are dropped, . and .. are resolved, and existing percent escapes are kept.
// A path in the same gallery keeps only its file name, and one in a sibling gallery goes up one
// level.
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

// Files are sorted into texts, videos and images by extension, whatever its case. Sorting is by
// code point, so upper case comes before lower case (B.webp before a.PNG, Clip.MOV before a.mp4)
// and ábra.jpg comes last. other.gif, eskuvok.html and the folder mappa.jpg appear in no list.
TEST(GalleryPage, FilesAreSortedByKindThenByCodePoint) {
    test::TempDir folder;
    for (const char* name :
         {"b.jpg", "B.webp", "a.PNG", "jegyzet.TXT", "Clip.MOV", "a.mp4", "leiras.txt", "cover.jpg",
          "kep.JPEG", "x.webm", "other.gif", "eskuvok.html", "ábra.jpg"}) {
        write_file_atomic(folder / name, "x");
    }
    fs::create_directories(folder / "mappa.jpg");
    // The first argument is the project root and the second the gallery folder; here both are the
    // same folder.
    const auto files = list_gallery_files(folder.path(), folder.path());
    EXPECT_EQ(files.texts, (std::vector<std::string>{"jegyzet.TXT", "leiras.txt"}));
    EXPECT_EQ(files.videos, (std::vector<std::string>{"Clip.MOV", "a.mp4", "x.webm"}));
    EXPECT_EQ(files.images, (std::vector<std::string>{"B.webp", "a.PNG", "b.jpg", "cover.jpg",
                                                      "kep.JPEG", "ábra.jpg"}));
}

// CRLF, a lone CR and LF each become one <br>. Text made only of blanks, tabs or Unicode spaces
// such as the no-break and em space is passed over, yet line breaks alone are shown. Markup in the
// text is kept as written, and a file that is not valid UTF-8 or does not exist gives an empty
// panel.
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
        // An empty expected value means the whole panel must be empty, not just its text.
        if (c.shown.empty()) {
            EXPECT_EQ(panel, "") << c.content;
        } else {
            EXPECT_NE(panel.find("<div style=\"text-align:left; color:inherit; width:100%;\">" +
                                 c.shown + "</div>"),
                      std::string::npos)
                << panel;
        }
    }
    EXPECT_EQ(text_panel(folder / "nincs.txt"), "");
}

TEST(GalleryPage, AVideoPlayerIsNamedAfterItsFile) {
    // The file name appears unchanged in the class, the video id and both source elements; the two
    // sources name the same file with different types, and the player script looks the id up four
    // times.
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
    // A quote in a file name reaches neither the script's strings nor the attributes.
    const std::string quoted = video_player("it's.mp4");
    // A name with an apostrophe leaves no raw copy anywhere in the markup; in src the apostrophe
    // is percent-encoded as %27.
    EXPECT_EQ(quoted.find("it's"), std::string::npos) << quoted;
    EXPECT_NE(quoted.find("src=\"it%27s.mp4\""), std::string::npos) << quoted;
}

TEST(GalleryPage, AVideoBoxKeepsTheShownAspectRatioAndItsControlsHaveNames) {
    test::TempDir root;
    // A 64 × 36 clip, and a copy of it marked to be shown a quarter turn round.
    const auto run = [](std::vector<std::string> argv) {
        // The failure message names the output file, which is the last element of argv.
        const auto result = app::run_and_capture(argv);
        ASSERT_TRUE(result && result->exit_code == 0) << argv.back();
    };
    const std::string flat_file = (root / "fekvo.mp4").string();
    // ffmpeg's lavfi testsrc input makes a 64 × 36 clip of two frames: 0.4 s at 5 frames a second.
    run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=64x36:rate=5:duration=0.4", flat_file});
    // A stream copy with rotate=90 metadata changes no pixels; only the display size should turn.
    run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", flat_file, "-c", "copy",
         "-metadata:s:v:0", "rotate=90", (root / "allo.mp4").string()});
    write_file_atomic(root / "nem-video.mp4", "not really a video");

    const auto flat = video_display_size(root / "fekvo.mp4");
    ASSERT_TRUE(flat);
    EXPECT_EQ(std::pair(flat->width, flat->height), std::pair(64, 36));
    const auto turned = video_display_size(root / "allo.mp4");
    ASSERT_TRUE(turned);
    // The quarter turn swaps width and height, so the displayed size is 36 × 64.
    EXPECT_EQ(std::pair(turned->width, turned->height), std::pair(36, 64));
    // A file that is not a video gives no size.
    EXPECT_FALSE(video_display_size(root / "nem-video.mp4"));

    // A known size becomes a CSS aspect-ratio written as width/height, here 36/64; without a size
    // no aspect-ratio is written.
    EXPECT_NE(video_player("allo.mp4", turned).find("width:100%;aspect-ratio:36/64;\""),
              std::string::npos);
    const std::string unknown = video_player("nem-video.mp4");
    EXPECT_EQ(unknown.find("aspect-ratio:"), std::string::npos);
    // Each control must be a button or range input carrying its aria-label.
    for (const char* control :
         {"<button type=\"button\" class=\"play-btn\" aria-label=\"Lejátszás\"",
          "type=\"range\" min=\"0\" max=\"100\" value=\"0\" aria-label=\"Lejátszási pozíció\"",
          "<button type=\"button\" class=\"mute-btn\" aria-label=\"Némítás\"",
          "<button type=\"button\" class=\"fullscreen-btn\" aria-label=\"Teljes képernyő\""}) {
        EXPECT_NE(unknown.find(control), std::string::npos) << control;
    }
    // No emoji: the icons are pictures, the play and pause signs characters of DejaVu Sans.
    for (const char* emoji : {"\U0001F50A", "\U0001F507", "\u26F6"}) {
        EXPECT_EQ(unknown.find(emoji), std::string::npos);
    }
}

// File names that would break an item, or inject markup, were they written raw.
TEST(GalleryPage, FileNamesAreEscapedInTextAndEncodedInAddresses) {
    test::TempDir root;
    const fs::path folder = root / "munkaim" / "x";
    fs::create_directories(folder);
    const struct {
        std::string name;
        std::string alt;
        std::string src;
    } pictures[] = {
        {"a\"><img src=q onerror=alert(1)>.jpg",
         "a&quot;&gt;&lt;img src=q onerror=alert(1)&gt;.jpg",
         "a%22%3E%3Cimg%20src%3Dq%20onerror%3Dalert%281%29%3E.jpg"},
        {"it's.png", "it&#39;s.png", "it%27s.png"},
        {"50% kész #1.jpg", "50% kész #1.jpg", "50%25%20k%C3%A9sz%20%231.jpg"},
        {"tél & nyár.webp", "tél &amp; nyár.webp", "t%C3%A9l%20%26%20ny%C3%A1r.webp"},
    };
    GalleryFiles files;
    for (const auto& p : pictures) {
        write_file_atomic(folder / p.name, "no picture: the item keeps its own name");
        files.images.push_back(p.name);
    }
    // Variants are looked up under the project root; none will be found for these non-picture
    // files, so each item uses its plain file name.
    render::VariantsOnDemand lookup(root.path());
    const std::string page =
        gallery_page_markup(root.path(), "X", "x", DOCUMENT, {"index"}, files, lookup);
    for (const auto& p : pictures) {
        // The first item is identified by its address; only that item loads eagerly with high
        // fetch priority.
        const bool first = &p == &pictures[0];
        EXPECT_NE(page.find("<div class=\"gallery-item\" onclick=\"openLightbox(this."
                            "querySelector('img'))\"><img src=\"" +
                            p.src + "\" alt=\"" + p.alt + "\" loading=\"" +
                            (first ? "eager\" fetchpriority=\"high" : "lazy") + "\"></div>"),
                  std::string::npos)
            << p.name << "\n"
            << page;
    }
    // Nothing was injected: the grid holds the four pictures' img elements and no other.
    const auto grid = page.find("<div class=\"gallery-grid\">");
    // The grid is the text from its opening div up to the first </div></div>; exactly four <img
    // tags there means that no file name opened an element of its own.
    EXPECT_EQ(count(page.substr(grid, page.find("</div></div>", grid) - grid), "<img"), 4);
}

// A name made only of ASCII letters, digits, dot, underscore and hyphen is used unchanged as the
// player name, case kept. Any other name becomes a lower-case slug of letters, digits and hyphens,
// followed by a hyphen and eight hexadecimal digits, and is the same on every call.
TEST(GalleryPage, AVideoOfAnyNameGetsOnePlayerNameAndAnEncodedSource) {
    const struct {
        std::string file;
        std::string player; // empty: a slug with a hash
        std::string source;
    } cases[] = {
        {"clip.mp4", "clip.mp4", "clip.mp4"},
        {"Clip_2-b.MOV", "Clip_2-b.MOV", "Clip_2-b.MOV"},
        {"nyár #2.webm", "", "ny%C3%A1r%20%232.webm"},
        {"a\"><svg onload=alert(1)>.mp4", "", "a%22%3E%3Csvg%20onload%3Dalert%281%29%3E.mp4"},
        {"it's 50%.mp4", "", "it%27s%2050%25.mp4"},
        {"!!!.mp4", "", "%21%21%21.mp4"},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        const std::string name = player_name(c.file);
        names.push_back(name);
        if (!c.player.empty()) {
            EXPECT_EQ(name, c.player);
        } else {
            // One token of letters, digits and "-", ending in eight hexadecimal digits.
            ASSERT_GT(name.size(), 9u) << name;
            EXPECT_EQ(name[name.size() - 9], '-') << name;
            EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"),
                      std::string::npos)
                << name;
        }
        EXPECT_EQ(player_name(c.file), name) << "the same on every run";
        const std::string player = video_player(c.file);
        EXPECT_NE(player.find("custom-player-" + name + "\""), std::string::npos) << player;
        EXPECT_NE(player.find("id=\"video_" + name + "_\""), std::string::npos) << player;
        // Whatever the file name, the player's class, id and script all use the one player name,
        // and the encoded file name appears as a source once for each of the two types.
        EXPECT_EQ(count(player, "document.getElementById('video_" + name + "_')"), 4) << player;
        EXPECT_EQ(count(player, "<source src=\"" + c.source + "\" type="), 2) << player;
        EXPECT_EQ(count(player, "<video"), 1) << player;
    }
    // Names whose slugs agree still get players of their own.
    EXPECT_NE(player_name("a b.mp4"), player_name("a-b .mp4"));
}

// Three links point to files outside the project root and one relative link stays inside it. Only
// the inner one is listed, and each outer one is reported on stdout with its path inside the
// gallery folder.
TEST(GalleryPage, EntriesLinkedFromOutsideTheProjectAreLeftOut) {
    test::TempDir root;
    test::TempDir outside;
    const fs::path folder = root / "munkaim" / "x";
    fs::create_directories(folder);
    fs::create_directories(root / "kepek");
    write_file_atomic(outside / "id_rsa.txt", "PRIVATE KEY");
    write_file_atomic(outside / "titok.mp4", "x");
    write_file_atomic(outside / "titok.jpg", "x");
    write_file_atomic(root / "kepek" / "sajat.jpg", "x");
    write_file_atomic(folder / "leiras.txt", "x");
    fs::create_symlink(outside / "id_rsa.txt", folder / "kulcs.txt");
    fs::create_symlink(outside / "titok.mp4", folder / "film.mp4");
    fs::create_symlink(outside / "titok.jpg", folder / "kep.jpg");
    // The relative target is resolved from the link's own folder, munkaim/x, and so reaches
    // kepek/sajat.jpg under the root.
    fs::create_symlink("../../kepek/sajat.jpg", folder / "belso.jpg");

    testing::internal::CaptureStdout();
    const auto files = list_gallery_files(root.path(), folder);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(files.texts, std::vector<std::string>{"leiras.txt"});
    EXPECT_EQ(files.videos, std::vector<std::string>{});
    EXPECT_EQ(files.images, std::vector<std::string>{"belso.jpg"});
    for (const char* name : {"kulcs.txt", "film.mp4", "kep.jpg"}) {
        EXPECT_NE(console.find("Passed over " + (folder / name).string() +
                               ": it leads outside the project folder\n"),
                  std::string::npos)
            << console;
    }

    // A project folder that is itself a link out of the project lists nothing at all.
    fs::create_directory_symlink(outside.path(), root / "munkaim" / "y");
    testing::internal::CaptureStdout();
    const auto linked = list_gallery_files(root.path(), root / "munkaim" / "y");
    // The captured text is thrown away, but capturing must still end before the next check.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(linked.texts.empty() && linked.videos.empty() && linked.images.empty());
}

TEST(GalleryPage, TheDescriptionIsTheFirstTextCutAtAWord) {
    test::TempDir root;
    const fs::path folder = root / "munkaim" / "x";
    // Forty repetitions of the 9-character "őszi kép " make 360 characters, far over the limit.
    const std::string long_words = [] {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            text += "őszi kép ";
        }
        return text;
    }();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> texts; // name, content
        std::string description;
    } const cases[] = {
        {"tags go, white space runs become one blank",
         {{"a.txt", "  <b>Esküvő</b>\r\na  <a href=\"x\">Balatonnál</a>,<br>2024 \n"}},
         "Esküvő a Balatonnál, 2024"},
        {"an empty or unreadable file is passed over",
         {{"a.txt", " \n "}, {"b.txt", "\xff\xfe"}, {"c.txt", "Második"}},
         "Második"},
        {"a long text is cut after a word, under 155 characters with the ellipsis",
         {{"a.txt", long_words}},
         [&] {
             std::string cut;
             for (int i = 0; i < 17; ++i) {
                 // Seventeen pairs joined by blanks make 17 × 8 + 16 = 152 characters, and an
                 // eighteenth pair would make 161, past the limit, so the cut falls here. Counting
                 // bytes, where ő and é take two each, would give 186, so the limit counts
                 // characters.
                 cut += std::string(i == 0 ? "" : " ") + "őszi kép";
             }
             return cut + "\u2026"; // 152 characters and the ellipsis
         }()},
        {"no text: none", {}, ""},
    };
    for (const auto& c : cases) {
        // The folder is recreated for each case so that texts from earlier cases do not remain.
        fs::remove_all(folder);
        fs::create_directories(folder);
        GalleryFiles files;
        for (const auto& [name, content] : c.texts) {
            write_file_atomic(folder / name, content);
            files.texts.push_back(name);
        }
        // Only the names in files.texts are read, in that order; an empty, blank or unreadable one
        // is skipped in favour of the next.
        EXPECT_EQ(gallery_description(folder, files), c.description) << c.what;
    }

    // The page falls back on the site's description.
    Json document = DOCUMENT;
    // With no texts, the page uses site_description, HTML-escaped inside the meta tag.
    document["site_description"] = "Fotók \"mindenről\"";
    render::VariantsOnDemand lookup(root.path());
    const std::string page =
        gallery_page_markup(root.path(), "X", "x", document, {"index"}, {}, lookup);
    EXPECT_NE(page.find("<meta name=\"description\" content=\"Fotók &quot;mindenről&quot;\">"),
              std::string::npos)
        << page;
}

TEST(GalleryPage, PicturesGetPageRelativeVariantsAndTheFirstIsFetchedFirst) {
    test::TempDir root;
    const fs::path folder = root / "munkaim" / "eskuvok";
    // A real 1300 × 900 picture gets variants; the other six files hold text and get none.
    test::make_picture(folder / "kep 1.jpg", 1300, 900);
    GalleryFiles files;
    files.images.push_back("kep 1.jpg");
    for (int i = 2; i <= 7; ++i) {
        write_file_atomic(folder / ("k" + std::to_string(i) + ".jpg"), "nem kép");
        files.images.push_back("k" + std::to_string(i) + ".jpg");
    }
    render::VariantsOnDemand lookup(root.path());
    const std::string page =
        gallery_page_markup(root.path(), "Esküvők", "eskuvok", DOCUMENT, {"index"}, files, lookup);

    // Each srcset entry after the first starts on a new line indented by 32 blanks.
    const std::string spaces(32, ' ');
    // Variants live under smal/<width>/ at 480, 800 and 1200. The height given for the 1200 width
    // is 900 × 1200 / 1300 ≈ 830.8, written as 830.
    EXPECT_NE(page.find("<img src=\"../../smal/1200/munkaim/eskuvok/kep%201.jpg\" "
                        "srcset=\"../../smal/480/munkaim/eskuvok/kep%201.jpg 480w,\n" +
                        spaces + "../../smal/800/munkaim/eskuvok/kep%201.jpg 800w,\n" + spaces +
                        "../../smal/1200/munkaim/eskuvok/kep%201.jpg 1200w\" "
                        "sizes=\"(max-width: 768px) min(100vw, 362px), 362px\" alt=\"kep 1.jpg\" "
                        "loading=\"eager\" fetchpriority=\"high\" width=\"1200\" "
                        "height=\"830\">"),
              std::string::npos)
        << page;
    // A picture without variants: its own name, no srcset.
    EXPECT_NE(page.find("<img src=\"k2.jpg\" alt=\"k2.jpg\" loading=\"lazy\">"), std::string::npos);
    // Only the first picture gets high fetch priority; k2 to k7 load lazily.
    EXPECT_EQ(count(page, "fetchpriority=\"high\""), 1);
    EXPECT_NE(page.find("<img src=\"k7.jpg\" alt=\"k7.jpg\" loading=\"lazy\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Esküvők | Minta</title>"), std::string::npos);
    // There are no texts and DOCUMENT has no site_description, so the description is empty.
    EXPECT_NE(page.find("<meta name=\"description\" content=\"\">"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"../../index.html\">Kezdőlap</a>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"section-title\">Esküvők</div><p><a "
                        "href=\"../../index.html\">← Back to Home</a></p>"),
              std::string::npos);

    // The counter starts again on every gallery page.
    const std::string again =
        gallery_page_markup(root.path(), "Esküvők", "eskuvok", DOCUMENT, {"index"}, files, lookup);
    // The same lookup object is reused, yet the second page again marks exactly one picture.
    EXPECT_EQ(count(again, "fetchpriority=\"high\""), 1);
}

// A gallery whose only text is blank has nothing to show, so its grid holds a single note naming
// the folder, munkaim/sport. With an empty page list, the navigation still holds one link to
// index.html.
TEST(GalleryPage, AFolderWithNothingToShowGetsTheNote) {
    test::TempDir root;
    fs::create_directories(root / "munkaim" / "sport");
    write_file_atomic(root / "munkaim" / "sport" / "ures.txt", "   ");
    GalleryFiles files;
    files.texts.push_back("ures.txt");
    render::VariantsOnDemand lookup(root.path());
    const std::string page =
        gallery_page_markup(root.path(), "Sport", "sport", DOCUMENT, {}, files, lookup);
    EXPECT_NE(page.find("<div class=\"gallery-grid\">\n<p style=\"grid-column: 1/-1; "
                        "text-align:center; color:inherit; opacity:0.8;\">No content found in "
                        "<code>munkaim/sport</code>.</p></div></div>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<nav class=\"nav\"><a href=\"../../index.html\">Főoldal</a></nav>"),
              std::string::npos);
}

} // namespace
} // namespace folio::site
