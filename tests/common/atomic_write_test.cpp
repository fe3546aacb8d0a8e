/*
 * Checks the atomic file writer and the readers beside it, each on a fresh temporary folder. A
 * write must replace the file whole and keep its mode unless a mode is given. A given mode must
 * apply whatever the umask is. On failure a write must name the file and leave only what was there
 * before. The readers must refuse folders and FIFOs, and the leftover cleanup must remove only the
 * temporaries of the one file it is given.
 */
#include "common/atomic_write.hpp"

#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace folio {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesTheFileWholeAndKeepsItsMode) {
    test::TempDir dir;
    fs::path file = dir / "a.txt";
    write_file_atomic(file, "first");
    ::chmod(file.c_str(), 0640);
    // Built with an explicit length so the embedded NUL is written and read back, not cut off.
    write_file_atomic(file, std::string("se\0cond", 7), true);
    EXPECT_EQ(read_file(file), std::string("se\0cond", 7));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // One entry left in the folder: no temporary file stays beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, AGivenModeIsTheFilesWhateverTheUmaskAndWhateverItReplaces) {
    test::TempDir dir;
    fs::path file = dir / "keys.json";
    write_file_atomic(file, "old");
    ::chmod(file.c_str(), 0644);
    // A umask of 0077 would clear the group bits of 0640 if the given mode went through it.
    const mode_t old_umask = ::umask(0077);
    write_file_atomic(file, "secret", false, 0600);
    write_file_atomic(dir / "shared.txt", "text", false, 0640);
    ::umask(old_umask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file), "secret");
    ASSERT_EQ(::stat((dir / "shared.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the umask must not narrow a given mode";

    // Without a mode, a later write keeps the private mode.
    write_file_atomic(file, "newer secret");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailuresNameTheFileAndLeaveNoTemporaryBehind) {
    test::TempDir dir;
    // A folder with an entry inside stands where the file should go; it must survive the failed
    // write.
    fs::create_directories(dir / "in_the_way");
    fs::create_directories(dir / "in_the_way/child");
    try {
        write_file_atomic(dir / "in_the_way", "text");
        FAIL() << "a directory was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("in_the_way"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(dir / "in_the_way/child"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_THROW(write_file_atomic(dir / "missing/a.txt", "x"), std::runtime_error);
}

TEST(ReadFile, RefusesWhatIsNotAReadableFile) {
    test::TempDir dir;
    EXPECT_THROW(read_file(dir / "missing"), std::runtime_error);
    EXPECT_THROW(read_file(dir.path()), std::runtime_error);
    write_file_atomic(dir / "empty", "");
    EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(ReadFile, ReadIfExistsTellsOnlyAMissingFileApart) {
    test::TempDir dir;
    write_file_atomic(dir / "file", "text");
    EXPECT_EQ(read_file_if_exists(dir / "file"), "text");
    EXPECT_EQ(read_file_if_exists(dir / "missing"), std::nullopt);
    // A folder exists, so it is an error, not nullopt.
    EXPECT_THROW(read_file_if_exists(dir.path()), std::runtime_error);
}

// Opening a FIFO for reading waits until some process opens it for writing; none ever does here.
TEST(ReadFile, NeverWaitsOnAFifo) {
    test::TempDir dir;
    const fs::path fifo = dir / "projekt.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::pair<const char*, std::function<void()>> readers[] = {
        {"read_file", [&] { read_file(fifo); }},
        {"read_file_if_exists", [&] { read_file_if_exists(fifo); }},
    };
    for (const auto& [name, read] : readers) {
        // Each reader runs in a child process, so one that blocks on the FIFO cannot hang the test
        // run; the child returns 0 only for the "not a regular file" error, 2 for any other
        // runtime_error and 1 when the read returned.
        const int code = test::run_in_child([&] {
            try {
                read();
            } catch (const std::runtime_error& e) {
                return std::string(e.what()).find("not a regular file") != std::string::npos ? 0
                                                                                             : 2;
            }
            return 1;
        });
        EXPECT_EQ(code, 0) << name << " (-14: it waited for a writer; 1: it read the FIFO)";
    }
}

TEST(LeftoverTemporaries, OnlyTheFilesTemporariesAreRemoved) {
    test::TempDir dir;
    // Removed: names of the form .projekt.json.tmp-<number>-<number>. Kept: the file itself,
    // another file's temporary, names without the leading dot or without both numbers, and
    // unrelated files.
    const char* removed[] = {".projekt.json.tmp-4242-0", ".projekt.json.tmp-1-17"};
    const char* kept[] = {"projekt.json", ".style.css.tmp-4242-0", "projekt.json.tmp-1-1",
                          ".projekt.json.tmp", "notes.txt"};
    for (const char* name : removed)
        write_file_atomic(dir / name, "torn");
    for (const char* name : kept)
        write_file_atomic(dir / name, "keep");
    fs::create_directories(dir / ".projekt.json.tmp-folder/inside");

    remove_leftover_temporaries(dir / "projekt.json");

    for (const char* name : removed)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept)
        EXPECT_EQ(read_file(dir / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(dir / ".projekt.json.tmp-folder/inside"));
}

} // namespace
} // namespace folio
