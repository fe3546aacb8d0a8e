// The stylesheets that follow the project document: style.css in the project folder, written
// when a folder opens and after every save, and the preview's, kept in memory.
#include "app/stylesheet_refresh.hpp"

#include <cerrno>
#include <cstring>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "project/json_io.hpp"
#include "project/store.hpp"
#include "support/read_only.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::app {
namespace {

namespace fs = std::filesystem;
using project::Json;
using testing::HasSubstr;

// The store is built on refresh.observers(), and the tests below show each folder open and each
// save through the store writing style.css and the preview that refresh keeps.
class StylesheetRefreshTest : public testing::Test {
  protected:
    // A project folder, made when missing, holding `file` as its projekt.json (none when empty).
    fs::path project(const char* name = "project", const std::string& file = "") {
        fs::create_directories(root / name);
        if (!file.empty())
            write_file_atomic(root / name / "projekt.json", file);
        return root / name;
    }

    test::TempDir root_dir;
    // A reference into root_dir; declared after root_dir, it is bound only once root_dir exists.
    const fs::path& root = root_dir.path();
    StylesheetRefresh refresh;
    // Declared after refresh, so refresh.observers() exists when the store is built, and the store
    // is destroyed before refresh.
    project::Store store{refresh.observers()};
    test::ReadOnlyMounts read_only;
};

TEST_F(StylesheetRefreshTest, OpeningAFolderWritesItsStylesheetAndThePreview) {
    const std::string before = refresh.preview_css();
    // Before any folder opens the preview already holds a stylesheet, with the #222222 background
    // that a Dark save below also writes.
    EXPECT_THAT(before, HasSubstr("background: #222222;"));
    store.open_folder(project("light", R"({"theme": "Light", "font": "Georgia"})"));
    std::string css = read_file(root / "light/style.css");
    EXPECT_THAT(css, HasSubstr("Georgia"));
    EXPECT_THAT(css, HasSubstr("background: #f4f4f4;"));
    // The preview is the very text written to style.css.
    EXPECT_EQ(refresh.preview_css(), css);
}

TEST_F(StylesheetRefreshTest, EachOpenAndEachSaveWriteTheDocumentsLook) {
    store.open_folder(project("second", R"({"theme": "Light"})"));
    EXPECT_THAT(read_file(root / "second/style.css"), HasSubstr("background: #f4f4f4;"));

    Json data = store.get_project_data();
    data["theme"] = "Dark";
    data["font"] = "Georgia";
    store.save_project_data(data);
    const std::string css = read_file(root / "second/style.css");
    EXPECT_THAT(css, HasSubstr("background: #222222;"));
    EXPECT_THAT(css, HasSubstr("Georgia"));
    EXPECT_EQ(refresh.preview_css(), css);
}

TEST_F(StylesheetRefreshTest, NothingIsWrittenBeforeAFolderIsOpen) {
    const std::string preview = refresh.preview_css();
    // Saving with no folder open throws, and neither a file nor a folder appears under root.
    EXPECT_THROW(store.save_project_data(project::default_data()), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(refresh.preview_css(), preview);
}

// The open fails whole: the project open before, its document and its preview stay.
TEST_F(StylesheetRefreshTest, AStylesheetThatCannotBeWrittenFailsTheOpen) {
    store.open_folder(project());
    const auto revision = store.revision();
    const Json before = store.get_project_data();
    const std::string preview = refresh.preview_css();

    // Each entry makes a folder whose style.css cannot be written: a folder already holds that
    // name, or the whole folder is read-only.
    const std::pair<const char*, std::function<fs::path()>> failures[] = {
        {"a folder named style.css",
         [&] {
             fs::path folder = project("style-folder", R"({"theme": "Light"})");
             fs::create_directories(folder / "style.css/inside");
             return folder;
         }},
        {"a read-only folder with kepek and munkaim",
         [&] {
             fs::path folder = project("read-only-prepared", R"({"theme": "Light"})");
             fs::create_directories(folder / "kepek");
             fs::create_directories(folder / "munkaim");
             // An empty path means the read-only mount could not be made; the loop then skips or
             // fails the test.
             return read_only.make_read_only(folder) ? folder : fs::path();
         }},
    };
    for (const auto& [name, make] : failures) {
        SCOPED_TRACE(name);
        const fs::path folder = make();
        if (folder.empty())
            FOLIO_SKIP_OR_FAIL("bind mounts are not available: " << std::strerror(errno));
        EXPECT_ANY_THROW(store.open_folder(folder));
        // The first project stays open after each failed open.
        EXPECT_EQ(store.work_dir(), root / "project");
        EXPECT_EQ(store.get_project_data(), before);
        EXPECT_EQ(store.revision(), revision);
        EXPECT_EQ(refresh.preview_css(), preview);
    }
}

// projekt.json holds the document once it is written: a stylesheet that cannot follow is
// reported, not a failed save.
TEST_F(StylesheetRefreshTest, AStylesheetThatCannotBeRefreshedDoesNotFailTheSave) {
    store.open_folder(project());
    // Replaces the style.css the open wrote with a non-empty folder, so the stylesheet cannot be
    // refreshed while projekt.json still can be written.
    fs::remove(root / "project/style.css");
    fs::create_directories(root / "project/style.css/inside");
    Json data = store.get_project_data();
    data["site_title"] = "Mentve";
    data["theme"] = "Light";
    const auto revision = store.revision();

    // The failure is printed on standard output, not thrown, so it is captured here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.save_project_data(data), "Saved successfully!");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_THAT(out, HasSubstr("[ERROR] The project was saved, but its stylesheet was not "
                               "refreshed: "));
    EXPECT_THAT(out, HasSubstr("style.css"));
    EXPECT_EQ(project::parse_json(read_file(root / "project/projekt.json"))["site_title"],
              "Mentve");
    EXPECT_EQ(store.get_project_data()["site_title"], "Mentve");
    // The revision still advances by one, as for any save.
    EXPECT_EQ(store.revision(), revision + 1);
    // The preview shows the document in memory all the same.
    EXPECT_THAT(refresh.preview_css(), HasSubstr("background: #f4f4f4;"));
}

} // namespace
} // namespace folio::app
