/*
 * Tests InstanceLock, which keeps one program instance per user through folio.lock in
 * XDG_RUNTIME_DIR, or in XDG_CACHE_HOME/folio when that is unset. try_acquire yields at most one
 * live holder, whether the second try comes from the same or another process. publish writes a
 * port and token line into the file, and running_instance turns that line into a local address
 * only while a live process holds the lock. The file is emptied when the holder ends normally.
 * Forked children play the other processes: in_child returns a child's exit code, and Holder keeps
 * the lock in a child until killed.
 */
#include "app/instance.hpp"

#include "app/process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace folio::app {
namespace {

using folio::test::read_file;
using folio::test::ScopedEnv;
using folio::test::TempDir;
using folio::test::write_file;

// The address the next start finds; nothing when it finds none.
std::optional<std::string> running_url() {
    auto running = InstanceLock::running_instance();
    return running ? std::optional(running->url) : std::nullopt;
}

class InstanceTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::filesystem::path runtime = tmp.path() / "runtime";
    std::filesystem::path lock_file = runtime / "folio.lock";
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.string()};
    ScopedEnv cache_env{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};

    void SetUp() override { std::filesystem::create_directories(runtime); }
};

// Runs `body` in a forked child and returns its exit code.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit ends the child without running the parent's destructors or exit handlers.
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns -1 when the child did not exit normally, such as when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A forked process that takes the lock, reports through a pipe that it has it, publishes after
// `publish_after` (never when negative) and then keeps the lock until it is killed.
class Holder {
  public:
    explicit Holder(std::chrono::milliseconds publish_after) {
        int fds[2];
        // The pipe lets the parent wait until the child holds the lock.
        EXPECT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            auto lock = InstanceLock::try_acquire();
            const char ready = lock ? 'y' : 'n';
            [[maybe_unused]] auto n = ::write(fds[1], &ready, 1);
            if (lock && publish_after.count() >= 0) {
                std::this_thread::sleep_for(publish_after);
                lock->publish(8042, "held");
            }
            ::pause();
            ::_exit(0);
        }
        ::close(fds[1]);
        char ready = 0;
        // Blocks until the child reports, so every test starts with the lock already held.
        EXPECT_EQ(::read(fds[0], &ready, 1), 1);
        EXPECT_EQ(ready, 'y');
        ::close(fds[0]);
    }
    // Ends the holder as a crash would: no destructor runs, the file keeps its address.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~Holder() { kill(); }

  private:
    pid_t pid_ = -1;
};

TEST_F(InstanceTest, OnlyOneHolderAtATime) {
    {
        auto first = InstanceLock::try_acquire();
        ASSERT_TRUE(first);
        EXPECT_FALSE(InstanceLock::try_acquire()) << "a second lock in the same process";
        EXPECT_EQ(in_child([] { return InstanceLock::try_acquire() ? 1 : 0; }), 0)
            << "a second lock in another process";

        // Moving the lock keeps it held.
        auto moved = std::move(*first);
        // Resetting the moved-from object must not release the lock now held by moved.
        first.reset();
        EXPECT_FALSE(InstanceLock::try_acquire());
    }
    // Leaving the block destroys moved, which frees the lock for this and other processes.
    EXPECT_TRUE(InstanceLock::try_acquire()) << "released with its owner";
    EXPECT_EQ(in_child([] { return InstanceLock::try_acquire() ? 1 : 0; }), 1);
}

TEST_F(InstanceTest, TheLockFileIsPrivateToTheUser) {
    // An older file with loose permissions is tightened.
    write_file(lock_file, "");
    // perms::all gives mode 0777, which try_acquire must narrow to 0600.
    std::filesystem::permissions(lock_file, std::filesystem::perms::all);
    auto lock = InstanceLock::try_acquire();
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceTest, APublishedAddressIsFoundByTheNextStart) {
    auto lock = InstanceLock::try_acquire();
    ASSERT_TRUE(lock);
    lock->publish(8123, "abc123");
    EXPECT_EQ(read_file(lock_file), "8123 abc123\n");
    EXPECT_EQ(running_url(), "http://127.0.0.1:8123/index.html?token=abc123");
    EXPECT_EQ(InstanceLock::running_instance()->port, 8123);

    // A later publish replaces the address whole; a token's odd characters are encoded.
    lock->publish(8001, "a b&c=d");
    EXPECT_EQ(read_file(lock_file), "8001 a b&c=d\n");
    // Space, & and = become %20, %26 and %3D in the query, while the file keeps the token raw.
    EXPECT_EQ(running_url(), "http://127.0.0.1:8001/index.html?token=a%20b%26c%3Dd");

    // A token with a line feed would break the one-line format, so it is refused.
    EXPECT_THROW(lock->publish(8001, "two\nlines"), std::invalid_argument);
}

TEST_F(InstanceTest, TheAddressIsClearedWhenTheInstanceEnds) {
    {
        auto lock = InstanceLock::try_acquire();
        ASSERT_TRUE(lock);
        lock->publish(8123, "abc123");
    }
    // The holder's destructor empties the file, so no address is found.
    EXPECT_EQ(read_file(lock_file), "");
    EXPECT_EQ(running_url(), std::nullopt);
}

TEST_F(InstanceTest, AFileLeftByAGoneProcessIsTakenOver) {
    // A file with an address but no live holder is not believed, and the next acquire clears it.
    write_file(lock_file, "8123 stale\n");
    EXPECT_EQ(running_url(), std::nullopt);
    auto lock = InstanceLock::try_acquire();
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_file(lock_file), "") << "the stale address is cleared";
}

TEST_F(InstanceTest, AHolderThatDiedWithoutCleaningUpIsTakenOver) {
    // Publishes at once, so the address is found while the child lives.
    Holder holder(std::chrono::milliseconds(0));
    EXPECT_FALSE(InstanceLock::try_acquire());
    EXPECT_EQ(running_url(), "http://127.0.0.1:8042/index.html?token=held");

    holder.kill();
    // SIGKILL skips cleanup: the address stays in the file but is no longer reported, and the lock
    // is free.
    EXPECT_EQ(read_file(lock_file), "8042 held\n");
    EXPECT_EQ(running_url(), std::nullopt);
    EXPECT_TRUE(InstanceLock::try_acquire());
}

TEST_F(InstanceTest, TheNextStartWaitsForAnAddressThatIsAboutToBePublished) {
    // The address appears 300 ms after the lock is taken, and running_instance must still return
    // it.
    Holder holder(std::chrono::milliseconds(300));
    EXPECT_EQ(running_url(), "http://127.0.0.1:8042/index.html?token=held");
}

TEST_F(InstanceTest, AHolderThatNeverPublishesYieldsNoAddress) {
    // A live holder that never publishes gives no address.
    Holder holder(std::chrono::milliseconds(-1));
    EXPECT_EQ(running_url(), std::nullopt);
}

TEST_F(InstanceTest, ChildrenWeStartDoNotKeepTheLock) {
    {
        auto lock = InstanceLock::try_acquire();
        ASSERT_TRUE(lock);
        // One long-lived child and one finished child, both started while the lock is held; the
        // lock must be free once its owner goes, even though sleep still runs.
        ASSERT_TRUE(spawn_detached({"sleep", "5"}));
        ASSERT_TRUE(run_and_capture({"true"}));
    }
    EXPECT_TRUE(InstanceLock::try_acquire());
}

TEST_F(InstanceTest, WithoutARuntimeFolderTheCacheFolderHoldsTheLock) {
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto lock = InstanceLock::try_acquire();
    ASSERT_TRUE(lock);
    // The fallback folder under the cache home, made private with mode 0700.
    const auto folder = tmp.path() / "cache" / "folio";
    EXPECT_TRUE(std::filesystem::exists(folder / "folio.lock"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(lock_file));
}

TEST_F(InstanceTest, AnUnusableLockFileLetsTheProgramRunWithoutTheLock) {
    // A planted link is not followed, and the program runs on rather than refusing to start.
    write_file(tmp.path() / "elsewhere", "keep");
    // A symlink at the lock path, pointing at a file that must keep its content.
    std::filesystem::create_symlink(tmp.path() / "elsewhere", lock_file);
    ::testing::internal::CaptureStdout();
    auto first = InstanceLock::try_acquire();
    auto second = InstanceLock::try_acquire();
    const auto printed = ::testing::internal::GetCapturedStdout();
    // Both acquires succeed, because the lock is skipped rather than enforced, and a note is
    // printed.
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_NE(printed.find("running without it"), std::string::npos) << printed;
    // Publishing through such a lock leaves the link's target untouched.
    first->publish(8000, "secret");
    EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "keep");
}

} // namespace
} // namespace folio::app
