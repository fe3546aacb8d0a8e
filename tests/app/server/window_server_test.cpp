// The window chain of the real program: an app-mode browser, else the default browser, else the
// printed address, with fake browser programs as the only programs on PATH.
#include <gtest/gtest.h>

#include "fixture.hpp"

#include <signal.h>
#include <sys/stat.h>

namespace folio::test {
namespace {

namespace fs = std::filesystem;

class WindowServer : public ServerTest {
  protected:
    // A fake program in its own folder that records its arguments, one per line, and exits
    // with `status`.
    fs::path fake(const std::string& name, int status) {
        const fs::path bin = dir.path() / "fakes";
        fs::create_directories(bin);
        write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (bin / name).string() +
                                   ".args\"\nexit " + std::to_string(status) + "\n");
        fs::permissions(bin / name, fs::perms::owner_all);
        return bin;
    }

    // The arguments `name` was called with, once it has been called.
    std::vector<std::string> arguments_of(const std::string& name) {
        const fs::path file = dir.path() / "fakes" / (name + ".args");
        for (int i = 0; i < 100 && !fs::exists(file); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        std::vector<std::string> args;
        std::istringstream lines(read_file(file));
        for (std::string line; std::getline(lines, line);) {
            args.push_back(line);
        }
        return args;
    }

    void start_with_path(const fs::path& bin) {
        start({{"FOLIO_NO_BROWSER", ""}, {"PATH", bin.string()}});
    }

    std::string url() {
        return "http://127.0.0.1:" + std::to_string(port) +
               "/index.html?token=" + FolioProcess::TOKEN;
    }

    // The start page that browsers are handed instead of the tokened address.
    fs::path start_page() {
        return dir.path() / "run/runtime/folio" / ("open-" + std::to_string(port) + ".html");
    }
    std::string start_url() { return "file://" + start_page().string(); }
};

TEST_F(WindowServer, OpensAnAppWindowOfTheFirstChromiumFamilyBrowser) {
    fake("google-chrome", 0);
    start_with_path(fake("chromium-browser", 0));
    const auto args = arguments_of("chromium-browser");
    ASSERT_EQ(args.size(), 3u) << folio->output();
    EXPECT_EQ(args[0], "--app=" + start_url());
    EXPECT_EQ(args[1], "--window-size=1400,900");
    EXPECT_TRUE(args[2].starts_with("--user-data-dir=" + (dir.path() / "run/cache/folio").string()))
        << args[2];
    EXPECT_FALSE(fs::exists(dir.path() / "fakes/google-chrome.args"));
}

TEST_F(WindowServer, FallsBackToTheDefaultBrowser) {
    start_with_path(fake("xdg-open", 0));
    EXPECT_EQ(arguments_of("xdg-open"), std::vector<std::string>{start_url()});
}

TEST_F(WindowServer, TheTokenNeverGoesOnACommandLineAndTheStartPageGoesWithTheProgram) {
    start_with_path(fake("chromium", 0));
    const auto args = arguments_of("chromium");
    for (const auto& arg : args) {
        EXPECT_EQ(arg.find(FolioProcess::TOKEN), std::string::npos) << arg;
    }
    struct stat st {};
    ASSERT_EQ(::stat(start_page().c_str(), &st), 0) << folio->output();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(start_page()).find("content=\"0;url=" + url() + "\""), std::string::npos);

    // A second start shows the running program on the same page and leaves.
    fs::remove(dir.path() / "fakes/chromium.args");
    FolioProcess second(FOLIO_BINARY, dir.path() / "run",
                        {{"FOLIO_NO_BROWSER", ""}, {"PATH", (dir.path() / "fakes").string()}});
    EXPECT_EQ(second.wait_exit(10s), 0) << second.output();
    EXPECT_EQ(arguments_of("chromium").at(0), "--app=" + start_url());

    // Asked to end (as at a log-out), the program removes its start page on the way out.
    ASSERT_EQ(::kill(folio->pid(), SIGTERM), 0);
    EXPECT_EQ(folio->wait_exit(10s), 0) << folio->output();
    EXPECT_FALSE(fs::exists(start_page()));
}

// Whether or not a window opens, the tokened address stands on the line after the port, once.
TEST_F(WindowServer, TheAddressIsPrintedRightAfterThePortOnEveryStart) {
    for (const bool window_opens : {true, false}) {
        SCOPED_TRACE(window_opens ? "a window opens" : "no window opens");
        fs::remove_all(dir.path() / "fakes");
        start_with_path(window_opens ? fake("chromium", 0) : fake("xdg-open", 3));
        arguments_of(window_opens ? "chromium" : "xdg-open");
        std::this_thread::sleep_for(200ms);
        const std::string output = folio->output();
        const std::string lines = "Using port: " + std::to_string(port) +
                                  "\nOpen this address in a browser: " + url() + "\n";
        EXPECT_NE(output.find(lines), std::string::npos) << output;
        EXPECT_EQ(output.find("Open this address"), output.rfind("Open this address")) << output;
        folio.reset();
    }
}

TEST_F(WindowServer, PrintsTheAddressAndKeepsServingWhenNoBrowserOpens) {
    start_with_path(fake("xdg-open", 3));
    EXPECT_TRUE(folio->wait_for_line("Open this address in a browser: " + url()))
        << folio->output();
    auto ws = connect();
    EXPECT_EQ(ws->result("ping"), "pong");
    EXPECT_TRUE(folio->running());
}

} // namespace
} // namespace folio::test
