/*
 * Drives pick_image and pick_images_multiselect through the real dialog function
 * app::choose_images, with a fake zenity program standing alone on PATH. Each test writes the fake
 * program's output and exit code first, then checks the returned JSON, the variants made and the
 * arguments the dialog received. A chosen picture that lies outside the project is first copied
 * into kepek under a name that is still free.
 */
#include "images/pickers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dialogs.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "test_support.hpp"

namespace folio::images {
namespace {

namespace fs = std::filesystem;
using folio::test::make_picture;
using folio::test::recorded_args;
using folio::test::ScopedEnv;
using folio::test::write_fake_program;
using folio::test::write_file;
using project::Json;

// The pickers with the real dialog seam and a fake zenity first (and alone) on PATH.
class PickerTest : public testing::Test {
  protected:
    // Declared first so it is constructed first: the path members below are all built from it.
    folio::test::TempDir tmp;
    fs::path bin = tmp / "bin";
    fs::path project = tmp / "project";
    fs::path outside = tmp / "elsewhere";
    // PATH holds only the fake's folder, so the fake is the only zenity that can be found.
    ScopedEnv path{"PATH", bin.string()};
    ScopedEnv display{"DISPLAY", ":99"};
    project::Store store;
    ImageChooser choose = app::choose_images;

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(tmp / "web");
        make_picture(project / "kepek/a.jpg", 900, 600);
        make_picture(outside / "out.jpg", 500, 400);
        // Opening the folder prints to stdout; the capture keeps that output out of the test log.
        testing::internal::CaptureStdout();
        store.open_folder(project);
        testing::internal::GetCapturedStdout();
    }

    // The dialog answers `lines` (one path per line) with `exit_code`.
    void answer(const std::string& lines, int exit_code = 0) {
        // The fake program exits with exit_code, and the zenity.out file beside it holds the text
        // the dialog "prints".
        write_fake_program(bin, "zenity", exit_code);
        write_file(bin / "zenity.out", lines);
    }
};

TEST_F(PickerTest, PictureInsideTheProjectGivesItsRelativePathAndVariants) {
    answer((project / "kepek/a.jpg").string() + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(pick_image(store, choose), Json("kepek/a.jpg"));
    // A 900 px picture only gets the 480 and 800 widths, one GEN line each.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[GEN] Creating 480px variant: a.jpg\n[GEN] Creating 800px variant: a.jpg\n");
    EXPECT_TRUE(fs::exists(project / "smal/800/kepek/a.jpg"));
    // The dialog is started in the project folder; the trailing "/" marks it as a folder.
    EXPECT_THAT(*recorded_args(bin, "zenity"),
                testing::Contains("--filename=" + project.string() + "/"));
}

// The same outside file is chosen twice. The first copy becomes out.jpg and the second becomes
// out-1.jpg, because out.jpg exists by then. The picture already inside kepek keeps its own path
// and is not copied.
TEST_F(PickerTest, PicturesFromOutsideAreCopiedIntoKepekWithoutReplacingAny) {
    answer((outside / "out.jpg").string() + "\n" + (project / "kepek/a.jpg").string() + "\n" +
           (outside / "out.jpg").string() + "\n");
    testing::internal::CaptureStdout();
    Json told = Json::array();
    const PickProgress progress = [&](std::size_t done, std::size_t total,
                                      const std::string& path) {
        told.push_back({done, total, path});
    };
    EXPECT_EQ(pick_images_multiselect(store, choose, progress),
              (Json{"kepek/out.jpg", "kepek/a.jpg", "kepek/out-1.jpg"}));
    testing::internal::GetCapturedStdout();
    // Each picture is told of once its variants are made, in the dialog's order.
    EXPECT_EQ(told,
              (Json{{1, 3, "kepek/out.jpg"}, {2, 3, "kepek/a.jpg"}, {3, 3, "kepek/out-1.jpg"}}));
    for (const auto* copy : {"kepek/out.jpg", "kepek/out-1.jpg"}) {
        EXPECT_EQ(folio::test::picture_size(project / copy), std::make_pair(500, 400)) << copy;
        EXPECT_TRUE(fs::exists(project / "smal/480" / copy)) << copy;
    }
    EXPECT_TRUE(fs::exists(outside / "out.jpg"));
    std::vector<fs::path> kepek;
    for (const auto& entry : fs::directory_iterator(project / "kepek")) {
        kepek.push_back(entry.path().filename());
    }
    // The count is a.jpg, out.jpg and out-1.jpg; any leftover file from copying would push it
    // above three.
    EXPECT_EQ(kepek.size(), 3u) << "no temporary file is left";
}

TEST_F(PickerTest, PickingNothingGivesNullOrAnEmptyList) {
    // With nothing printed and exit code 1, the single picker returns null and the multi-picker
    // returns an empty array.
    answer("", 1);
    EXPECT_EQ(pick_image(store, choose), Json(nullptr));
    EXPECT_EQ(pick_images_multiselect(store, choose), Json::array());
}

TEST(PickerWithoutProject, RefusesBeforeShowingADialog) {
    folio::test::TempDir tmp;
    project::Store store;
    bool shown = false;
    // Records whether it was called, so the test can prove that the missing-project check comes
    // before any dialog.
    const ImageChooser choose = [&](const fs::path&, bool) {
        shown = true;
        return std::vector<fs::path>{};
    };
    for (auto pick : {pick_image, pick_images_multiselect}) {
        try {
            pick(store, choose, {});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No project folder is open");
        }
    }
    EXPECT_FALSE(shown);
}

} // namespace
} // namespace folio::images
