/*
 * Tests choose_folder and choose_images against fake zenity and kdialog programs. The fixture
 * makes a temporary bin folder the whole PATH, so only fakes run. fake() writes a program with a
 * chosen exit status and puts its answer beside it in <name>.out; recorded_args reads back the
 * arguments the program got and tests false when it never ran. The tests pin the exact argument
 * lists, the preference for zenity, and how answers are parsed and filtered. They also pin two
 * kinds of failure: DialogUnavailable when there is no display or no program, and a plain
 * runtime_error when a dialog program exits with an unexpected status.
 */
#include "app/dialogs.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace folio::app {
namespace {

using folio::test::recorded_args;
using folio::test::ScopedEnv;
using folio::test::TempDir;
using folio::test::write_fake_program;
using folio::test::write_file;
using Args = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

// Each letter is bracketed in both cases, so the glob matches extensions written in any case.
const std::string ZENITY_FILTER =
    "--file-filter=Képek | *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[pP][nN][gG] *.[wW][eE][bB][pP]";
// kdialog is given plain lower-case patterns.
const std::string KDIALOG_FILTER = "Képek (*.jpg *.jpeg *.png *.webp)";

// PATH holds only a folder of fake programs, so the machine's own zenity is never found; a
// display is set, as a desktop session has one.
class DialogTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::filesystem::path bin = tmp.path() / "bin";
    std::filesystem::path home = tmp.path() / "home";
    std::filesystem::path project = tmp.path() / "my project";
    ScopedEnv path{"PATH", bin.string()};
    ScopedEnv display{"DISPLAY", ":99"};
    // Unset, so only DISPLAY counts until a test sets this.
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    // Used as the dialog's start folder when no project folder is given.
    ScopedEnv home_env{"HOME", home.string()};

    void SetUp() override {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(project);
    }

    // A fake dialog program that answers `out` with `exit_code`.
    void fake(const std::string& name, const std::string& out, int exit_code = 0) {
        write_fake_program(bin, name, exit_code);
        write_file(bin / (name + ".out"), out);
    }
};

TEST_F(DialogTest, ZenityGetsExactlyTheDesignedArguments) {
    fake("zenity", "");
    struct Case {
        std::string what;
        std::function<void()> call;
        Args args;
    };
    // The start folder is passed with a trailing slash, which is not doubled when already present,
    // and falls back to HOME. Several images add --multiple, a line-feed separator and a plural
    // title.
    const std::vector<Case> cases = {
        {"folder",
         [] { choose_folder(); },
         {"--file-selection", "--directory", "--title=Projektmappa kiválasztása"}},
        {"one image",
         [&] { choose_images(project, false); },
         {"--file-selection", "--filename=" + project.string() + "/", ZENITY_FILTER,
          "--title=Kép kiválasztása"}},
        {"several images",
         [&] { choose_images(project, true); },
         {"--file-selection", "--filename=" + project.string() + "/", ZENITY_FILTER, "--multiple",
          "--separator=\n", "--title=Képek kiválasztása"}},
        {"folder given with its slash",
         [&] { choose_images(project.string() + "/", false); },
         {"--file-selection", "--filename=" + project.string() + "/", ZENITY_FILTER,
          "--title=Kép kiválasztása"}},
        {"no project folder",
         [] { choose_images({}, false); },
         {"--file-selection", "--filename=" + home.string() + "/", ZENITY_FILTER,
          "--title=Kép kiválasztása"}},
    };
    for (const auto& c : cases) {
        c.call();
        // Checked after each call, so every case sees the arguments of its own run.
        EXPECT_EQ(recorded_args(bin, "zenity"), c.args) << c.what;
    }
}

TEST_F(DialogTest, KdialogStandsInWhenZenityIsMissing) {
    fake("kdialog", "");
    struct Case {
        std::string what;
        std::function<void()> call;
        Args args;
    };
    // kdialog takes the start folder, without a slash, as its own argument, with HOME for the
    // folder dialog, and takes the title as two arguments. Several images add --multiple and
    // --separate-output.
    const std::vector<Case> cases = {
        {"folder",
         [] { choose_folder(); },
         {"--getexistingdirectory", home.string(), "--title", "Projektmappa kiválasztása"}},
        {"one image",
         [&] { choose_images(project, false); },
         {"--getopenfilename", project.string(), KDIALOG_FILTER, "--title", "Kép kiválasztása"}},
        {"several images",
         [&] { choose_images(project, true); },
         {"--getopenfilename", project.string(), KDIALOG_FILTER, "--multiple", "--separate-output",
          "--title", "Képek kiválasztása"}},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(recorded_args(bin, "kdialog"), c.args) << c.what;
    }
}

TEST_F(DialogTest, ZenityIsPreferredWhenBothExist) {
    fake("zenity", project.string() + "\n");
    fake("kdialog", "");
    // With both present, only zenity runs.
    EXPECT_EQ(choose_folder(), project);
    EXPECT_TRUE(recorded_args(bin, "zenity"));
    EXPECT_FALSE(recorded_args(bin, "kdialog"));
}

TEST_F(DialogTest, FolderAnswers) {
    write_file(project / "file.txt", "x");
    struct Case {
        std::string what;
        std::string out;
        int exit_code;
        std::optional<std::filesystem::path> chosen;
    };
    // A trailing line feed is dropped, and status 1 is a cancel even with output. An empty answer,
    // a file or a missing path gives no folder.
    const std::vector<Case> cases = {
        {"chosen, with the line feed", project.string() + "\n", 0, project},
        {"chosen, without a line feed", project.string(), 0, project},
        {"cancelled", "", 1, std::nullopt},
        {"status 1 with output", project.string() + "\n", 1, std::nullopt},
        {"empty answer", "", 0, std::nullopt},
        {"a file typed in", (project / "file.txt").string() + "\n", 0, std::nullopt},
        {"a missing folder typed in", (project / "nope").string() + "\n", 0, std::nullopt},
    };
    // Each case runs against each program in turn.
    for (const auto& dialog : {"zenity", "kdialog"}) {
        for (const auto& c : cases) {
            // The bin folder is rebuilt so that only this round's fake exists.
            std::filesystem::remove_all(bin);
            std::filesystem::create_directories(bin);
            fake(dialog, c.out, c.exit_code);
            EXPECT_EQ(choose_folder(), c.chosen) << dialog << ": " << c.what;
        }
    }
}

TEST_F(DialogTest, PictureAnswersKeepOnlyPictureExtensions) {
    struct Case {
        std::string what;
        bool multiple;
        std::string out;
        int exit_code;
        Paths chosen;
    };
    // Only jpg, jpeg, png and webp are kept, in any case and in the order given. '.jpg.gif' ends
    // in gif, 'noext' has no extension, and blank lines are skipped.
    const std::vector<Case> cases = {
        {"one picture", false, "/p/a b.JPG\n", 0, {"/p/a b.JPG"}},
        {"one picture that is no picture", false, "/p/notes.txt\n", 0, {}},
        {"several, filtered, in order",
         true,
         "/p/a.jpg\n/p/b.PNG\n/p/c.txt\n/p/d.WebP\n/p/e.JpEg\n/p/noext\n/p/.jpg.gif\n\n/p/f.webp\n",
         0,
         {"/p/a.jpg", "/p/b.PNG", "/p/d.WebP", "/p/e.JpEg", "/p/f.webp"}},
        {"cancelled", true, "", 1, {}},
        {"nothing chosen", false, "", 0, {}},
    };
    for (const auto& dialog : {"zenity", "kdialog"}) {
        for (const auto& c : cases) {
            std::filesystem::remove_all(bin);
            std::filesystem::create_directories(bin);
            fake(dialog, c.out, c.exit_code);
            EXPECT_EQ(choose_images(project, c.multiple), c.chosen) << dialog << ": " << c.what;
        }
    }
}

TEST_F(DialogTest, AFailingDialogProgramIsAnErrorNotACancel) {
    // Status 5 is neither a choice nor a cancel.
    fake("zenity", "", 5);
    // The DialogUnavailable handler comes before the runtime_error one, so that type is told apart
    // whatever it derives from.
    try {
        choose_folder();
        FAIL() << "expected an error";
    } catch (const DialogUnavailable&) {
        FAIL() << "a dialog that ran and failed is not a missing dialog";
    } catch (const std::runtime_error& e) {
        // The message names the program and its status.
        EXPECT_NE(std::string(e.what()).find("zenity exit status 5"), std::string::npos);
    }
    EXPECT_THROW(choose_images(project, true), std::runtime_error);
}

TEST_F(DialogTest, NoDisplayMeansNoDialogAndTheProgramIsNotRun) {
    fake("zenity", project.string() + "\n");
    // An empty DISPLAY counts as no display.
    ScopedEnv no_display("DISPLAY", "");
    EXPECT_THROW(choose_folder(), DialogUnavailable);
    EXPECT_THROW(choose_images(project, false), DialogUnavailable);
    // The program is never started when there is no display.
    EXPECT_FALSE(recorded_args(bin, "zenity"));
    try {
        choose_folder();
    } catch (const DialogUnavailable& e) {
        EXPECT_STREQ(e.what(), "No display to show a file dialog on");
        // Besides the message, a short code names the cause.
        EXPECT_EQ(e.code(), "no_display");
    }

    // A Wayland session is a display too.
    ScopedEnv wayland_display("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(choose_folder(), project);
}

TEST_F(DialogTest, NoDialogProgramMeansNoDialog) {
    // The bin folder is empty, so neither program exists.
    EXPECT_THROW(choose_folder(), DialogUnavailable);
    EXPECT_THROW(choose_images(project, false), DialogUnavailable);
    EXPECT_THROW(choose_images(project, true), DialogUnavailable);
    try {
        choose_folder();
    } catch (const DialogUnavailable& e) {
        EXPECT_STREQ(e.what(), "No file dialog available: install zenity");
        EXPECT_EQ(e.code(), "no_dialog_program");
    }
}

} // namespace
} // namespace folio::app
