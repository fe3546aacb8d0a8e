/*
 * Checks UniqueFd, which owns one file descriptor, and read_to_end, which reads a descriptor into
 * a ReadResult holding the text and an errno. Whether a descriptor is still open is probed with
 * fcntl. That lets the tests see which of destruction, move, assignment, close and release
 * actually close it. The read cases cover empty and large files, a skipped prefix, pipes, and
 * descriptors that cannot be read.
 */
#include "common/descriptor.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace folio {
namespace {

// True when `fd` names an open descriptor of this process.
bool is_open(int fd) {
    // F_GETFD fails with EBADF on a descriptor that is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void write_whole(const std::filesystem::path& path, const std::string& text) {
    // O_TRUNC lets the loop below reuse one path for contents of any length.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(UniqueFd, ClosesWhatItOwnsExactlyOnce) {
    test::TempDir dir;
    write_whole(dir / "a", "a");
    int raw = -1;
    {
        const UniqueFd fd(open_file(dir / "a"));
        raw = fd.get();
        ASSERT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed when destroyed";

    UniqueFd first(open_file(dir / "a"));
    raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw)) << "a move hands the descriptor over without closing it";
    EXPECT_EQ(third.close(), 0);
    EXPECT_FALSE(is_open(raw));
    // A second close is harmless and still returns 0.
    EXPECT_EQ(third.close(), 0) << "nothing left to close";

    UniqueFd replaced(open_file(dir / "a"));
    const int old = replaced.get();
    replaced = UniqueFd(open_file(dir / "a"));
    EXPECT_FALSE(is_open(old)) << "the one given up is closed";

    UniqueFd kept(open_file(dir / "a"));
    raw = kept.release();
    EXPECT_FALSE(kept.valid());
    { const UniqueFd gone(std::move(kept)); }
    EXPECT_TRUE(is_open(raw)) << "a released descriptor is the caller's";
    ::close(raw);
}

TEST(ReadToEnd, ReadsFromTheOffsetOrTheStartAsAsked) {
    test::TempDir dir;
    std::string big(200'000, 'x');
    // Distinct first and last bytes make a dropped start or end show.
    big[0] = 'a';
    big.back() = 'z';
    const struct {
        std::string content;
        off_t skipped; // read before read_to_end
        ReadFrom from;
        std::string expected;
    } cases[] = {
        {"", 0, ReadFrom::current_offset, ""},
        {"", 0, ReadFrom::start, ""},
        {big, 0, ReadFrom::current_offset, big}, // more than one read's buffer
        {big, 0, ReadFrom::start, big},
        {"1234 token\n", 5, ReadFrom::current_offset, "token\n"},
        {"1234 token\n", 5, ReadFrom::start, "1234 token\n"},
    };
    for (const auto& c : cases) {
        write_whole(dir / "f", c.content);
        const UniqueFd fd(open_file(dir / "f"));
        // Moves the offset past c.skipped bytes; ReadFrom::start reads from byte 0 anyway,
        // current_offset begins at the moved offset.
        ASSERT_EQ(::lseek(fd.get(), c.skipped, SEEK_SET), c.skipped);
        const ReadResult first = read_to_end(fd.get(), c.from);
        EXPECT_EQ(first.error, 0);
        EXPECT_EQ(first.text, c.expected) << c.content.substr(0, 20);
        // Only a read from the start leaves the offset for the next read to begin anew.
        const ReadResult again = read_to_end(fd.get(), c.from);
        EXPECT_EQ(again.text, c.from == ReadFrom::start ? c.expected : "");
    }
}

TEST(ReadToEnd, ReadsAPipeToItsEndAndReportsAFailedRead) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const UniqueFd out(fds[0]);
    UniqueFd in(fds[1]);
    ASSERT_EQ(::write(in.get(), "line\n", 5), 5);
    // Closing the write end lets the reader see end of file instead of waiting.
    in.close();
    const ReadResult piped = read_to_end(out.get());
    EXPECT_EQ(piped.text, "line\n");
    EXPECT_EQ(piped.error, 0);

    // A pipe cannot be read at an offset: the failure comes back with its errno.
    int more[2];
    ASSERT_EQ(::pipe2(more, O_CLOEXEC), 0);
    const UniqueFd more_out(more[0]);
    const UniqueFd more_in(more[1]);
    EXPECT_EQ(read_to_end(more_out.get(), ReadFrom::start).error, ESPIPE);
    // -1 is no descriptor at all, reported as EBADF.
    EXPECT_EQ(read_to_end(-1).error, EBADF);
}

} // namespace
} // namespace folio
