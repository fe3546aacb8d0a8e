/*
 * Checks how open_window brings up the editor's start page: which browser it runs and with which
 * arguments, and when it falls back to xdg-open or to printing the address. Each test runs with a
 * PATH that holds only a fresh bin folder of fake programs, so what ran is read back from their
 * .args and .runs files. Browsers start detached, so the tests poll for those files. The fixture's
 * ScopedEnv members fix the display, cache and opt-out variables and restore them afterwards. The
 * later tests cover the start page itself: its permissions, its escaping, the refusal of a linked
 * folder, and where redirect_file_path puts it.
 */
#include "app/window.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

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
// The exact stdout expected whenever no window opens, including the trailing line feed.
const std::string PRINTED = "Open this address in a browser: " + URL + "\n";

// How many times the fake program `name` ran; each run adds a line to `name.runs`.
std::size_t runs(const std::filesystem::path& bin, const std::string& name) {
    // A missing .runs file reads as empty, so a program that never ran counts 0.
    const auto text = folio::test::read_file(bin / (name + ".runs"));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A fake program that also counts its runs; `name.runs` appears whole, after `name.args`.
void write_counting_program(const std::filesystem::path& bin, const std::string& name) {
    // The extra shell text runs after the .args file is in place: it copies the old count, adds
    // one line and renames; cat's error is hidden on the first run, when there is no file yet.
    const auto file = "'" + (bin / (name + ".runs")).string() + "'";
    write_fake_program(bin, name, 0,
                       "{ /bin/cat " + file + " 2>/dev/null; echo run; } > " + file +
                           ".tmp && /bin/mv " + file + ".tmp " + file);
}

class WindowTest : public ::testing::Test {
  protected:
    // Members are initialized in declaration order: tmp comes first so the paths can use it, and
    // bin comes before the PATH setting that names it.
    TempDir tmp;
    std::filesystem::path bin = tmp.path() / "bin";
    std::filesystem::path cache = tmp.path() / "cache";
    // The start page as the program writes it; its name holds a blank and an accent to show
    // that the file:// address is encoded.
    std::filesystem::path redirect = tmp.path() / "run time" / "folio" / "open-8000é.html";
    std::string start = "file://" + (tmp.path() / "run%20time/folio/open-8000%C3%A9.html").string();
    ScopedEnv path{"PATH", bin.string()};
    ScopedEnv display{"DISPLAY", ":99"};
    // WAYLAND_DISPLAY is removed so that the tests control the display through DISPLAY alone.
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv cache_env{"XDG_CACHE_HOME", cache.string()};
    // Unset here so the opt-out is off unless a test sets it; an inner ScopedEnv on the same name
    // restores this unset state when it ends.
    ScopedEnv no_browser{"FOLIO_NO_BROWSER", std::nullopt};

    void SetUp() override { std::filesystem::create_directories(bin); }

    // Opens the window and returns what it printed.
    std::string open(WindowKind expected) {
        ::testing::internal::CaptureStdout();
        // The start page path goes along with the URL; the no-start-page case passes an empty
        // path.
        const auto kind = open_window({URL, redirect});
        const auto printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(kind, expected);
        return printed;
    }

    // The exact arguments an app-window browser must receive: the start page after --app=, a fixed
    // window size, and a profile folder under the cache.
    Args app_args() const {
        return {"--app=" + start, "--window-size=1400,900",
                "--user-data-dir=" + (cache / "folio" / "browser-profile").string()};
    }
};

TEST_F(WindowTest, TheFirstChromiumFamilyBrowserOnPathOpensAnAppWindow) {
    struct Case {
        std::vector<std::string> present;
        std::string chosen;
    };
    // Each case lists the fakes present and the one that must run; together the cases fix the
    // search order, and xdg-open is never used while an app browser is present.
    const std::vector<Case> cases = {
        {{"chromium", "google-chrome", "xdg-open"}, "chromium"},
        {{"microsoft-edge", "chromium-browser"}, "chromium-browser"},
        {{"google-chrome-stable", "google-chrome"}, "google-chrome"},
        {{"microsoft-edge", "google-chrome-stable"}, "google-chrome-stable"},
        {{"microsoft-edge"}, "microsoft-edge"},
    };
    for (const auto& c : cases) {
        // bin is emptied for each case, so fakes and .args files from the previous case cannot
        // satisfy this one.
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        for (const auto& name : c.present) {
            write_fake_program(bin, name);
        }
        // An app window prints nothing.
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
    // After one app-window start, the profile folder must exist as a folder with mode exactly
    // 0700.
    ASSERT_EQ(::stat((cache / "folio" / "browser-profile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WindowTest, WithoutAnAppBrowserTheDefaultBrowserOpensTheAddress) {
    write_fake_program(bin, "xdg-open", 0);
    EXPECT_EQ(open(WindowKind::default_browser), "");
    // xdg-open gets the start page as its only argument, and its exit status 0 counts as success.
    EXPECT_EQ(recorded_args(bin, "xdg-open"), Args{start});
}

TEST_F(WindowTest, WhenNothingCanOpenTheAddressItIsPrinted) {
    // An xdg-open that exits with 3 counts as a failure: it did run with the start page, but the
    // kind is none and the address is printed. Removing xdg-open gives the same outcome.
    write_fake_program(bin, "xdg-open", 3);
    EXPECT_EQ(open(WindowKind::none), PRINTED);
    EXPECT_EQ(recorded_args(bin, "xdg-open"), Args{start});

    std::filesystem::remove(bin / "xdg-open");
    EXPECT_EQ(open(WindowKind::none), PRINTED);
}

TEST_F(WindowTest, AnXdgOpenThatKeepsRunningDoesNotHoldUsUp) {
    // The fake sleeps 30 s after recording its arguments; if open_window waited for it to end,
    // this test would take at least that long.
    write_fake_program(bin, "xdg-open", 0, "/bin/sleep 30");
    EXPECT_EQ(open(WindowKind::default_browser), "");
}

TEST_F(WindowTest, NoBrowserSettingNoDisplayOrNoStartPageOpensNothingAndPrintsTheAddress) {
    write_counting_program(bin, "chromium");
    write_counting_program(bin, "xdg-open");
    {
        ScopedEnv setting("FOLIO_NO_BROWSER", "1");
        EXPECT_EQ(open(WindowKind::none), PRINTED);
    }
    {
        ScopedEnv no_display("DISPLAY", std::nullopt);
        EXPECT_EQ(open(WindowKind::none), PRINTED);
    }
    {
        // Without a start page the token would have to go on the browser's command line.
        const auto kept = std::exchange(redirect, std::filesystem::path());
        EXPECT_EQ(open(WindowKind::none), PRINTED);
        redirect = kept;
    }

    // Only the value 1 turns the window off. Once this browser has run, a browser wrongly
    // started above would have run before it: it was started earlier.
    ScopedEnv setting("FOLIO_NO_BROWSER", "0");
    EXPECT_EQ(open(WindowKind::app_window), "");
    ASSERT_TRUE(wait_for_file(bin / "chromium.runs"));
    EXPECT_EQ(recorded_args(bin, "chromium"), app_args());
    // One run of the app browser and none of xdg-open show that none of the three calls above
    // started anything.
    EXPECT_EQ(runs(bin, "chromium"), 1u);
    EXPECT_EQ(runs(bin, "xdg-open"), 0u);
}

TEST_F(WindowTest, TheStartPageIsPrivateAndSendsTheBrowserOnToTheEditor) {
    // The token holds each character that HTML escaping must change: the double quote, <, >, & and
    // the apostrophe.
    const std::string url = "http://127.0.0.1:8000/index.html?token=a\"b<c>&d'e";
    ASSERT_TRUE(write_redirect_file(redirect, url));
    struct stat st {};
    ASSERT_EQ(::stat(redirect.c_str(), &st), 0);
    // The page is readable only by its owner (0600), and its folder is usable only by its owner
    // (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(redirect.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto page = folio::test::read_file(redirect);
    const std::string escaped =
        "http://127.0.0.1:8000/index.html?token=a&quot;b&lt;c&gt;&amp;d&#39;e";
    // The escaped address must appear twice: in a zero-delay meta refresh and in a fallback link.
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"" + escaped + "\">"), std::string::npos) << page;

    // A second write (a new start on the same port) replaces it; a loose folder is tightened.
    std::filesystem::permissions(redirect.parent_path(), std::filesystem::perms::all);
    ASSERT_TRUE(write_redirect_file(redirect, URL));
    ASSERT_EQ(::stat(redirect.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(folio::test::read_file(redirect).find(URL), std::string::npos);
}

TEST_F(WindowTest, AStartPageFolderThatIsNotAFolderOfOursIsRefused) {
    // A link planted where the folder should be is not followed.
    std::filesystem::create_directories(tmp.path() / "elsewhere");
    std::filesystem::create_directories(redirect.parent_path().parent_path());
    // The folio folder is replaced by a link to elsewhere; its parent is created first so the link
    // has somewhere to go.
    std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", redirect.parent_path());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(write_redirect_file(redirect, URL));
    // The refusal is reported on stdout with text containing Cannot use, and nothing is written
    // through the link.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Cannot use"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));
}

TEST_F(WindowTest, TheStartPageLivesInTheRuntimeFolderElseInTheCache) {
    const auto runtime = tmp.path() / "runtime";
    std::filesystem::create_directories(runtime);
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
        // A usable runtime folder puts the page at folio/open-<port>.html inside it; 8042 only
        // serves as the port in the name.
        EXPECT_EQ(redirect_file_path(8042), runtime / "folio" / "open-8042.html");
    }
    // An unset, relative or nonexistent value falls back to the cache folder taken from the
    // fixture's XDG_CACHE_HOME.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("relative"),
          std::optional<std::string>((tmp.path() / "missing").string())}) {
        ScopedEnv env("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(redirect_file_path(8042), cache / "folio" / "open-8042.html");
    }
}

} // namespace
} // namespace folio::app
