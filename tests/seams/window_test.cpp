#include "app/window.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

namespace folio::app {
namespace {

using folio::test::recorded_args;
using folio::test::ScopedEnv;
using folio::test::TempDir;
using folio::test::wait_for_file;
using folio::test::write_fake_program;
using Args = std::vector<std::string>;

const std::string URL = "http://127.0.0.1:8000/index.html?token=0123abcd";
const std::string PRINTED = "Open this address in a browser: " + URL + "\n";

class WindowTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::filesystem::path bin = tmp.path() / "bin";
    std::filesystem::path cache = tmp.path() / "cache";
    ScopedEnv path{"PATH", bin.string()};
    ScopedEnv display{"DISPLAY", ":99"};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv cache_env{"XDG_CACHE_HOME", cache.string()};
    ScopedEnv no_browser{"FOLIO_NO_BROWSER", std::nullopt};

    void SetUp() override { std::filesystem::create_directories(bin); }

    // Opens the window and returns what it printed.
    std::string open(WindowKind expected) {
        ::testing::internal::CaptureStdout();
        const auto kind = open_window(URL);
        const auto printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(kind, expected);
        return printed;
    }

    Args app_args() const {
        return {"--app=" + URL, "--window-size=1400,900",
                "--user-data-dir=" + (cache / "folio" / "browser-profile").string()};
    }
};

TEST_F(WindowTest, TheFirstChromiumFamilyBrowserOnPathOpensAnAppWindow) {
    struct Case {
        std::vector<std::string> present;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {{"chromium", "google-chrome", "xdg-open"}, "chromium"},
        {{"microsoft-edge", "chromium-browser"}, "chromium-browser"},
        {{"google-chrome-stable", "google-chrome"}, "google-chrome"},
        {{"microsoft-edge", "google-chrome-stable"}, "google-chrome-stable"},
        {{"microsoft-edge"}, "microsoft-edge"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        for (const auto& name : c.present) {
            write_fake_program(bin, name);
        }
        EXPECT_EQ(open(WindowKind::app_window), "") << c.chosen;
        // The browser is started detached: wait for it to have run.
        ASSERT_TRUE(wait_for_file(bin / (c.chosen + ".args"))) << c.chosen;
        EXPECT_EQ(recorded_args(bin, c.chosen), app_args()) << c.chosen;
        for (const auto& name : c.present) {
            if (name != c.chosen) {
                EXPECT_FALSE(recorded_args(bin, name)) << name << " ran besides " << c.chosen;
            }
        }
    }
}

TEST_F(WindowTest, TheBrowserProfileIsPrivateToTheUser) {
    write_fake_program(bin, "chromium");
    open(WindowKind::app_window);
    struct stat st {};
    ASSERT_EQ(::stat((cache / "folio" / "browser-profile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WindowTest, WithoutAnAppBrowserTheDefaultBrowserOpensTheAddress) {
    write_fake_program(bin, "xdg-open", 0);
    EXPECT_EQ(open(WindowKind::default_browser), "");
    EXPECT_EQ(recorded_args(bin, "xdg-open"), Args{URL});
}

TEST_F(WindowTest, WhenNothingCanOpenTheAddressItIsPrinted) {
    write_fake_program(bin, "xdg-open", 3);
    EXPECT_EQ(open(WindowKind::none), PRINTED);
    EXPECT_EQ(recorded_args(bin, "xdg-open"), Args{URL});

    std::filesystem::remove(bin / "xdg-open");
    EXPECT_EQ(open(WindowKind::none), PRINTED);
}

TEST_F(WindowTest, AnXdgOpenThatKeepsRunningDoesNotHoldUsUp) {
    write_fake_program(bin, "xdg-open", 0, "/bin/sleep 30");
    EXPECT_EQ(open(WindowKind::default_browser), "");
}

TEST_F(WindowTest, NoBrowserSettingOrNoDisplayOpensNothingAndPrintsTheAddress) {
    write_fake_program(bin, "chromium");
    write_fake_program(bin, "xdg-open");
    {
        ScopedEnv setting("FOLIO_NO_BROWSER", "1");
        EXPECT_EQ(open(WindowKind::none), PRINTED);
    }
    {
        ScopedEnv no_display("DISPLAY", std::nullopt);
        EXPECT_EQ(open(WindowKind::none), PRINTED);
    }
    // Give a wrongly started browser time to show up before looking for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(recorded_args(bin, "chromium"));
    EXPECT_FALSE(recorded_args(bin, "xdg-open"));

    // Only the value 1 turns the window off.
    ScopedEnv setting("FOLIO_NO_BROWSER", "0");
    EXPECT_EQ(open(WindowKind::app_window), "");
}

} // namespace
} // namespace folio::app
