/*
 * Exercises the process helpers against real programs: the PATH search of find_on_path, the
 * argument passing, exit status and captured output of run_and_capture, and the session, streams
 * and reaping of spawn_detached and spawn_detached_and_wait. Children are inspected from outside
 * through /proc, either by a captured command or by a probe script that writes what it sees to a
 * file. Before some runs a descriptor is planted without close-on-exec, so the child's descriptor
 * list can show it was not inherited. Detached children are checked by polling for files and for
 * the count of this process's unreaped children, because the tests never wait on them directly.
 * The last test checks the home and cache folder lookups from environment values.
 */
#include "app/process.hpp"
#include "common/home_folder.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace folio::app {
namespace {

using folio::test::read_file;
using folio::test::ScopedEnv;
using folio::test::TempDir;
using folio::test::wait_for_file;
using folio::test::write_file;

// Keeps a descriptor open without close-on-exec, as a careless library might, so the tests can
// show that children do not inherit it.
class LeakyDescriptor {
  public:
    // The descriptor number the tests look for in a child's fd listing; dup2 places the opened
    // /dev/null at this number whatever number open returned.
    static constexpr int FD = 250;
    LeakyDescriptor() {
        const int fd = ::open("/dev/null", O_RDONLY);
        ::dup2(fd, FD);
        ::close(fd);
    }
    ~LeakyDescriptor() { ::close(FD); }
};

// Splits text on whitespace into a set of tokens, so a check for "1" matches a whole entry and not
// a digit inside a longer number such as 10.
std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> out;
    for (std::string w; in >> w;) {
        out.insert(w);
    }
    return out;
}

// Every child started so far ends quickly; true once each has also been reaped.
bool wait_until_no_zombies() {
    // Polls at most 250 times, 20 ms apart, so it gives up after about five seconds; the final
    // count decides the result, so a child reaped during the last sleep still passes.
    for (int i = 0; i < 250 && folio::test::child_processes() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return folio::test::child_processes() == 0;
}

// PATH holds empty entries before, between and after the two folders, and the search must skip
// them. tool is executable only in b, tool2 is a folder in a and a file in b, and tool3 is
// executable in both, so the copy in a wins by order.
TEST(FindOnPath, TakesTheFirstExecutableFileInPathOrder) {
    TempDir tmp;
    const auto a = tmp.path() / "a";
    const auto b = tmp.path() / "b";
    std::filesystem::create_directories(a / "tool2"); // a folder is no program
    std::filesystem::create_directories(b);
    write_file(a / "tool", "#!/bin/sh\n"); // not executable
    write_file(b / "tool", "#!/bin/sh\n");
    write_file(b / "tool2", "#!/bin/sh\n");
    write_file(a / "tool3", "#!/bin/sh\n");
    write_file(b / "tool3", "#!/bin/sh\n");
    // Only these four get owner read, write and execute; a/tool keeps the mode write_file gave it,
    // which has no execute bit.
    for (const auto& p : {b / "tool", b / "tool2", a / "tool3", b / "tool3"}) {
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    ScopedEnv path("PATH", "::" + a.string() + "::" + b.string() + ":");

    EXPECT_EQ(find_on_path("tool"), b / "tool");
    EXPECT_EQ(find_on_path("tool2"), b / "tool2");
    EXPECT_EQ(find_on_path("tool3"), a / "tool3");
    EXPECT_EQ(find_on_path("missing"), std::nullopt);
    // An empty name finds nothing, even though PATH has empty entries that could otherwise stand
    // for the current folder.
    EXPECT_EQ(find_on_path(""), std::nullopt);
    // A name with a slash is taken as it stands, never searched for.
    EXPECT_EQ(find_on_path((b / "tool").string()), b / "tool");
    // a/tool exists but is not executable, so a name with a slash is checked for execute
    // permission and not merely for existence.
    EXPECT_EQ(find_on_path((a / "tool").string()), std::nullopt);
}

// Makes the temp folder, holding an executable named here, the working directory, so a search that
// read an empty PATH entry as the current folder would find it.
TEST(FindOnPath, NeverSearchesTheCurrentFolderThroughEmptyEntries) {
    TempDir tmp;
    write_file(tmp.path() / "here", "#!/bin/sh\n");
    std::filesystem::permissions(tmp.path() / "here", std::filesystem::perms::owner_all);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    {
        ScopedEnv path("PATH", ":/nonexistent:");
        EXPECT_EQ(find_on_path("here"), std::nullopt);
    }
    // The check above uses EXPECT, which does not return on failure, so the working directory is
    // put back here even when the check fails.
    std::filesystem::current_path(old);
}

// printf reuses its format for each remaining argument, so every argument shows up bracketed on
// its own. A shell would have expanded $(...), stripped the quotes, split at ; and globbed *, and
// the empty argument appears as [].
TEST(RunAndCapture, PassesEveryArgumentLiterallyWithoutAShell) {
    const auto result = run_and_capture(
        {"printf", "[%s]", "two words", "$(echo x)", "'q'", ";", "*", "", "line\nfeed"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->out, "[two words][$(echo x)]['q'][;][*][][line\nfeed]");
}

// A normal exit reports its status. A child ended by SIGTERM, which the shell here sends to
// itself, reports -1 and not the signal number.
TEST(RunAndCapture, ReportsExitCodesAndSignals) {
    struct Case {
        std::string script;
        int exit_code;
    };
    for (const auto& c :
         std::vector<Case>{{"exit 0", 0}, {"exit 1", 1}, {"exit 3", 3}, {"kill -TERM $$", -1}}) {
        const auto result = run_and_capture({"sh", "-c", c.script});
        ASSERT_TRUE(result) << c.script;
        EXPECT_EQ(result->exit_code, c.exit_code) << c.script;
    }
}

TEST(RunAndCapture, CollectsOutputLargerThanAPipeHolds) {
    // 300000 bytes exceed the default Linux pipe capacity of 64 KiB, so the output has to be read
    // while the child runs: waiting for the child first would leave both sides blocked. The zeros
    // also show that NUL bytes do not cut the captured string short.
    const auto result = run_and_capture({"head", "-c", "300000", "/dev/zero"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, std::string(300000, '\0'));
}

TEST(RunAndCapture, GivesTheChildOnlyNullInputAndErrorAndNoOtherDescriptor) {
    LeakyDescriptor leaky;
    // readlink prints where standard input and standard error point, and both must be /dev/null;
    // standard output is the capture pipe.
    const auto streams = run_and_capture({"readlink", "/proc/self/fd/0", "/proc/self/fd/2"});
    ASSERT_TRUE(streams);
    EXPECT_EQ(streams->out, "/dev/null\n/dev/null\n");

    // ls opens a descriptor of its own for the listing, so the test checks only that 1 is present
    // and the planted number is absent, not an exact set.
    const auto fds = run_and_capture({"ls", "/proc/self/fd"});
    ASSERT_TRUE(fds);
    EXPECT_TRUE(words(fds->out).contains("1"));
    EXPECT_FALSE(words(fds->out).contains(std::to_string(LeakyDescriptor::FD))) << fds->out;
}

// Neither case starts anything: an unknown program and an empty argument vector both give nullopt,
// not a result with an exit code.
TEST(RunAndCapture, FailsForAMissingProgramOrAnEmptyVector) {
    EXPECT_EQ(run_and_capture({"folio-no-such-program"}), std::nullopt);
    EXPECT_EQ(run_and_capture({}), std::nullopt);
}

// A script that writes what it sees of itself: its pid, its session, its standard streams and
// its open descriptors.
void write_probe(const std::filesystem::path& dir) {
    const auto out = (dir / "probe.txt").string();
    // The probe writes to a .tmp file and renames it, so wait_for_file sees probe.txt only when it
    // is complete. Every command has an absolute path, so the probe does not depend on PATH. Field
    // 6 of /proc/<pid>/stat is the session id, and the probe's name has no blank, so cutting on
    // blanks reaches it.
    write_file(dir / "probe", "#!/bin/sh\n"
                              "s0=$(/bin/readlink /proc/$$/fd/0)\n"
                              "s1=$(/bin/readlink /proc/$$/fd/1)\n"
                              "s2=$(/bin/readlink /proc/$$/fd/2)\n"
                              "fds=$(/bin/ls /proc/$$/fd)\n"
                              "sid=$(/usr/bin/cut -d' ' -f6 /proc/$$/stat)\n"
                              "printf '%s\\n' \"$$\" \"$sid\" \"$s0\" \"$s1\" \"$s2\" $fds > '" +
                                  out +
                                  ".tmp'\n"
                                  "/bin/mv '" +
                                  out + ".tmp' '" + out + "'\n");
    std::filesystem::permissions(dir / "probe", std::filesystem::perms::owner_all);
}

TEST(SpawnDetached, StartsInItsOwnSessionWithNullStreamsAndNoInheritedDescriptors) {
    TempDir tmp;
    write_probe(tmp.path());
    LeakyDescriptor leaky;

    ASSERT_TRUE(spawn_detached({(tmp.path() / "probe").string()}));
    ASSERT_TRUE(wait_for_file(tmp.path() / "probe.txt"));

    // Lines come in the order the probe printed them: pid, session id, the three stream targets,
    // then one descriptor number per line.
    std::istringstream lines(read_file(tmp.path() / "probe.txt"));
    std::string pid, sid, s0, s1, s2;
    std::getline(lines, pid);
    std::getline(lines, sid);
    std::getline(lines, s0);
    std::getline(lines, s1);
    std::getline(lines, s2);
    EXPECT_EQ(sid, pid) << "the child leads a session of its own";
    EXPECT_EQ(s0, "/dev/null");
    EXPECT_EQ(s1, "/dev/null");
    EXPECT_EQ(s2, "/dev/null");
    std::set<std::string> fds;
    // The probe's printf was given $fds unquoted, so each descriptor number has a line of its own,
    // and these lines are gathered into a set.
    for (std::string fd; std::getline(lines, fd);) {
        fds.insert(fd);
    }
    EXPECT_FALSE(fds.contains(std::to_string(LeakyDescriptor::FD)));
}

TEST(SpawnDetached, LeavesNoZombieBehind) {
    for (int i = 0; i < 5; ++i) {
        // Five short children are started; the count of unreaped children must then fall to zero,
        // although the test itself never waits on any of them.
        ASSERT_TRUE(spawn_detached({"true"}));
    }
    EXPECT_TRUE(wait_until_no_zombies());
}

TEST(SpawnDetached, FailsForAMissingProgram) {
    EXPECT_FALSE(spawn_detached({"folio-no-such-program"}));
    EXPECT_FALSE(spawn_detached({}));
}

TEST(SpawnDetachedAndWait, ReportsAQuickExitAndLeavesASlowProgramRunning) {
    // The quick child ends well inside the 10 s limit, so its exit status comes back.
    const auto quick = spawn_detached_and_wait({"sh", "-c", "exit 7"}, std::chrono::seconds(10));
    EXPECT_TRUE(quick.started);
    EXPECT_EQ(quick.exit_code, 7);

    // A 0.5 s sleep against a 50 ms limit: the call returns with started set and no exit code
    // while the child is still running.
    const auto slow = spawn_detached_and_wait({"sleep", "0.5"}, std::chrono::milliseconds(50));
    EXPECT_TRUE(slow.started);
    EXPECT_EQ(slow.exit_code, std::nullopt);
    // The slow one is reaped once it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(wait_until_no_zombies());

    const auto missing =
        spawn_detached_and_wait({"folio-no-such-program"}, std::chrono::milliseconds(50));
    // An unknown program reports started as false; its exit code is not checked.
    EXPECT_FALSE(missing.started);
}

TEST(UserFolders, FollowTheEnvironment) {
    {
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv cache("XDG_CACHE_HOME", "/var/cache-x");
        EXPECT_EQ(home_folder(HomeFallback::root_folder), "/home/someone");
        EXPECT_EQ(user_cache_folder(), "/var/cache-x");
    }
    {
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        // With XDG_CACHE_HOME unset, the cache folder is .cache under HOME.
        EXPECT_EQ(user_cache_folder(), "/home/someone/.cache");
    }
    {
        // A relative XDG value is invalid by the base-directory rules and ignored.
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
        EXPECT_EQ(user_cache_folder(), "/home/someone/.cache");
    }
}

} // namespace
} // namespace folio::app
