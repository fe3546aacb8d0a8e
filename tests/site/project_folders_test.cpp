// The folders under munkaim/: what the listing counts and passes over, the names a rename takes
// and refuses, and the cover made from a picture of the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <vips/vips8>

#include "common/atomic_write.hpp"
#include "site/project_folders.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace folio::site {
namespace {

namespace fs = std::filesystem;

// Registers ImageLibraryEnvironment with googletest during static initialization, so its SetUp
// runs before any test here. Googletest takes ownership of the object; the pointer is kept only so
// the call happens at namespace scope.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

// Creates the parent folders, then writes `content`, replacing any earlier file. The stream is a
// temporary that closes at the end of the statement, so the file is complete when touch returns.
void touch(const fs::path& file, const std::string& content = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
}

// Reads the whole file and checks that it holds more than three bytes and that its first two bytes
// match the fixed pair. It does not decode the picture.
bool is_jpeg_file(const fs::path& file) {
    const std::string bytes = read_file(file);
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Of the names in Balaton nyár, four count as pictures whatever the extension's letter case.
// cover.jpg only sets has_cover. The generated page, the dot file and the folder named
// alkonyat.jpg count as nothing. film.MOV and leiras.txt give one video and one text.
// picture_files comes back in byte order, which is why B.JPEG precedes a.jpg.
TEST(ListProjectFolders, CountsRegularFilesByKindAndNamesTheProjectThatUsesEachFolder) {
    test::TempDir project;
    const fs::path works = project / "munkaim";
    const fs::path balaton = works / "Balaton nyár";
    touch(balaton / "a.jpg");
    touch(balaton / "B.JPEG");
    touch(balaton / "c.Png");
    touch(balaton / "d.webp");
    touch(balaton / "film.MOV");
    touch(balaton / "leiras.txt");
    touch(balaton / "cover.jpg");
    touch(balaton / "balaton-nyar.html"); // a generated page is not content
    touch(balaton / ".rejtett.jpg");
    fs::create_directories(balaton / "alkonyat.jpg"); // a folder, whatever its name
    touch(works / "eskuvok" / "x.mp4");
    touch(works / "eskuvok" / "y.webm");
    touch(works / "fajl.jpg"); // a file directly under munkaim/ is no project folder
    fs::create_directories(works / ".git");

    // projects holds Balaton, not Balaton nyár, so the first folder gets a null project. eskuvok
    // is expected to carry Esküvők although the two names differ in letter case and accents. Sport
    // has no folder and adds no entry.
    const Json document = {{"projects", {"Sport", "Esküvők", "Balaton"}}};
    const Json folders = list_project_folders(project.path(), document);
    // Dumping the list on failure shows any extra entry. Both fajl.jpg, which lies directly under
    // munkaim/, and the .git folder must be passed over.
    ASSERT_EQ(folders.size(), 2u) << folders.dump();
    EXPECT_EQ(folders[0], Json({{"folder", "Balaton nyár"},
                                {"slug", "balaton-nyar"},
                                {"pictures", 4},
                                {"videos", 1},
                                {"texts", 1},
                                {"has_cover", true},
                                {"project", nullptr},
                                {"picture_files", {"B.JPEG", "a.jpg", "c.Png", "d.webp"}}}));
    EXPECT_EQ(folders[1], Json({{"folder", "eskuvok"},
                                {"slug", "eskuvok"},
                                {"pictures", 0},
                                {"videos", 2},
                                {"texts", 0},
                                {"has_cover", false},
                                {"project", "Esküvők"},
                                {"picture_files", Json::array()}}));
}

TEST(ListProjectFolders, NeverCountsOrListsWhatLinksLeadTo) {
    test::TempDir project;
    test::TempDir outside;
    touch(outside / "titok.jpg");
    touch(outside / "cover.jpg");
    const fs::path folder = project / "munkaim" / "nyar";
    touch(folder / "sajat.jpg");
    fs::create_symlink(outside / "titok.jpg", folder / "link.jpg");
    fs::create_symlink(outside / "cover.jpg", folder / "cover.jpg");
    fs::create_symlink(folder / "sajat.jpg", folder / "belso.jpg"); // inside, still a link
    fs::create_symlink(outside.path(), project / "munkaim" / "kulso");

    // Every link is skipped: the one to a picture outside, the one named cover.jpg, the one to a
    // picture in the same folder, and kulso, which leads to a whole folder. So only sajat.jpg
    // counts and has_cover stays false.
    const Json folders = list_project_folders(project.path(), Json::object());
    ASSERT_EQ(folders.size(), 1u) << folders.dump();
    EXPECT_EQ(folders[0]["folder"], "nyar");
    EXPECT_EQ(folders[0]["pictures"], 1);
    EXPECT_EQ(folders[0]["has_cover"], false);
}

// A project without munkaim/ lists nothing rather than failing. So does one whose munkaim/ is a
// link elsewhere, even though the link's target holds a folder. Only the call with a
// default-constructed project path is expected to throw.
TEST(ListProjectFolders, NoWorksFolderIsAnEmptyListAndNoOpenFolderFails) {
    test::TempDir project;
    EXPECT_EQ(list_project_folders(project.path(), Json::object()), Json::array());
    test::TempDir outside;
    fs::create_directories(outside / "elsewhere");
    fs::create_symlink(outside.path(), project / "munkaim"); // munkaim/ itself a link out
    EXPECT_EQ(list_project_folders(project.path(), Json::object()), Json::array());
    EXPECT_THROW(list_project_folders({}, Json::object()), std::runtime_error);
}

TEST(RenameProjectFolder, RefusesEveryNameThatIsNotOneVisibleEntry) {
    test::TempDir project;
    fs::create_directories(project / "munkaim" / "Balaton nyár");
    fs::create_directories(project / "munkaim" / "sub");
    // The length 3 keeps the NUL inside the string. Built from the literal alone, the string would
    // stop after its first byte.
    const std::string nul("a\0b", 3);
    const std::string invalid_utf8("\xC3\x28", 2);
    // Each name is tried both as the folder to rename and as the new name. They cover dot names, a
    // hidden name, any slash or backslash, an absolute path, an embedded NUL, the byte pair named
    // invalid_utf8 and a name of 256 bytes.
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string(".rejtett"),
          std::string("a/b"), std::string("../kint"), std::string("/tmp/x"), std::string("sub/"),
          std::string("a\\b"), nul, invalid_utf8, std::string(256, 'a')}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rename_project_folder(project.path(), "Balaton nyár", bad)["code"], "bad_name");
        EXPECT_EQ(rename_project_folder(project.path(), bad, "uj")["code"], "bad_name");
    }
    // After every refusal nothing has moved: the original folder is still there, uj was never
    // made, and nothing named kint appeared at the project root.
    EXPECT_TRUE(fs::is_directory(project / "munkaim" / "Balaton nyár"));
    EXPECT_FALSE(fs::exists(project / "munkaim" / "uj"));
    EXPECT_FALSE(fs::exists(project / "kint"));
}

TEST(RenameProjectFolder, RenamesAFolderButNeverOverAnotherEntry) {
    test::TempDir project;
    const fs::path works = project / "munkaim";
    touch(works / "Balaton nyár" / "a.jpg");
    touch(works / "Esküvő" / "b.jpg");
    touch(works / "foglalt.txt");
    test::TempDir outside;
    fs::create_symlink(outside.path(), works / "link");

    // A successful rename answers with success alone, and the folder's content moves with it.
    const Json renamed = rename_project_folder(project.path(), "Balaton nyár", "balaton-nyar");
    EXPECT_EQ(renamed, Json({{"success", true}}));
    EXPECT_TRUE(fs::exists(works / "balaton-nyar" / "a.jpg"));
    EXPECT_FALSE(fs::exists(works / "Balaton nyár"));

    // A new name that is already taken is refused with exists, whether the taker is a folder or a
    // file. Neither folder changes.
    EXPECT_EQ(rename_project_folder(project.path(), "Esküvő", "balaton-nyar")["code"], "exists");
    EXPECT_EQ(rename_project_folder(project.path(), "Esküvő", "foglalt.txt")["code"], "exists");
    EXPECT_TRUE(fs::exists(works / "Esküvő" / "b.jpg"));
    EXPECT_TRUE(fs::exists(works / "balaton-nyar" / "a.jpg"));

    // The source must be a real folder. A missing name, a regular file and a link to a folder all
    // answer not_found. A default-constructed project path answers no_folder.
    EXPECT_EQ(rename_project_folder(project.path(), "nincs", "uj")["code"], "not_found");
    EXPECT_EQ(rename_project_folder(project.path(), "foglalt.txt", "uj")["code"], "not_found");
    EXPECT_EQ(rename_project_folder(project.path(), "link", "uj")["code"], "not_found");
    EXPECT_EQ(rename_project_folder({}, "Esküvő", "eskuvo")["code"], "no_folder");
}

// Members are built in declaration order, so project must come before folder and folder before
// cover. Reordering them would join paths onto a TempDir that is not yet built.
class SetProjectCover : public ::testing::Test {
  protected:
    test::TempDir project;
    fs::path folder = project / "munkaim" / "Balaton nyár";
    fs::path cover = folder / "cover.jpg";
};

TEST_F(SetProjectCover, CopiesAJpegAndConvertsAPngWithTransparency) {
    test::make_picture(folder / "eredeti.jpg", 300, 200);
    test::make_picture(folder / "attetszo.png", 120, 80, 4);
    // With replace false this first call still succeeds because no cover exists yet. A JPEG source
    // is copied byte for byte rather than re-encoded.
    EXPECT_EQ(set_project_cover(project.path(), "Balaton nyár", "eredeti.jpg", false),
              Json({{"success", true}}));
    EXPECT_EQ(read_file(cover), read_file(folder / "eredeti.jpg"));

    // The PNG was made with four bands. The cover must come back as a three-band JPEG of the same
    // 120 by 80 size.
    EXPECT_EQ(set_project_cover(project.path(), "Balaton nyár", "attetszo.png", true),
              Json({{"success", true}}));
    ASSERT_TRUE(is_jpeg_file(cover));
    EXPECT_EQ(test::picture_size(cover), std::make_pair(120, 80));
    // The transparent picture lies on white, not on black.
    const vips::VImage made = vips::VImage::new_from_file(cover.c_str());
    EXPECT_EQ(made.bands(), 3);
    // In an 8-bit picture an average above 240 leaves room for very little dark area, so the
    // see-through part cannot have turned dark.
    EXPECT_GT(made.avg(), 240.0);
    // No temporary file is left beside the cover.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST_F(SetProjectCover, ReplacesAnExistingCoverOnlyWhenAskedTo) {
    test::make_picture(folder / "uj.webp", 90, 60);
    touch(cover, "the person's own cover");
    // Even a cover that is no picture at all is kept byte for byte when replace is false, and the
    // answer names cover_exists.
    const Json kept = set_project_cover(project.path(), "Balaton nyár", "uj.webp", false);
    EXPECT_EQ(kept["success"], false);
    EXPECT_EQ(kept["code"], "cover_exists");
    EXPECT_EQ(read_file(cover), "the person's own cover");

    // With replace true the same source overwrites it, converted from WebP to a JPEG of the
    // source's 90 by 60 size.
    EXPECT_EQ(set_project_cover(project.path(), "Balaton nyár", "uj.webp", true)["success"], true);
    EXPECT_TRUE(is_jpeg_file(cover));
    EXPECT_EQ(test::picture_size(cover), std::make_pair(90, 60));
}

TEST_F(SetProjectCover, RefusesLinksPathsAndFilesThatAreNoPictures) {
    test::TempDir outside;
    test::make_picture(outside / "titok.jpg", 50, 50);
    test::make_picture(folder / "sajat.jpg", 50, 50);
    fs::create_symlink(outside / "titok.jpg", folder / "link.jpg");
    touch(folder / "leiras.txt", "nem kép");
    fs::create_directories(folder / "mappa.jpg");
    // A named pipe with a picture's name must be refused without being read, since opening it for
    // reading would wait for a writer.
    ASSERT_EQ(::mkfifo((folder / "cso.jpg").c_str(), 0600), 0);
    fs::create_symlink(outside.path(), project / "munkaim" / "kulso");

    // Each case names the folder, the picture and the code expected. Every failure must also carry
    // a message text.
    const struct {
        const char* folder;
        const char* picture;
        const char* code;
    } cases[] = {
        {"Balaton nyár", "link.jpg", "not_a_file"},
        {"Balaton nyár", "mappa.jpg", "not_a_file"},
        {"Balaton nyár", "cso.jpg", "not_a_file"},
        {"Balaton nyár", "leiras.txt", "not_a_picture"},
        {"Balaton nyár", "nincs.jpg", "not_found"},
        {"Balaton nyár", "../../kepek/a.jpg", "bad_name"},
        {"Balaton nyár", "/etc/passwd", "bad_name"},
        {"..", "Balaton nyár/sajat.jpg", "bad_name"},
        {"kulso", "titok.jpg", "not_found"},
        {"nincs", "sajat.jpg", "not_found"},
    };
    // A link, a folder and a pipe are all not_a_file even though they end in .jpg. Text content is
    // not_a_picture. Any path in the picture or folder name is bad_name. kulso, a link to a folder
    // outside, answers not_found rather than being followed.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " / " + c.picture);
        const Json result = set_project_cover(project.path(), c.folder, c.picture, true);
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["code"], c.code);
        EXPECT_TRUE(result["message"].is_string());
    }
    // No case may have written a cover, neither in the folder nor through a link into outside.
    EXPECT_FALSE(fs::exists(cover));
    EXPECT_FALSE(fs::exists(outside / "cover.jpg"));
    // Without a project path the answer is no_folder, although the folder and picture names are
    // both valid.
    EXPECT_EQ(set_project_cover({}, "Balaton nyár", "sajat.jpg", true)["code"], "no_folder");
}

} // namespace
} // namespace folio::site
