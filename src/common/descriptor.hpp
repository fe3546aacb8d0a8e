// Open file descriptors: one owner that closes them, and reading one to its end.
#pragma once

#include <string>

namespace folio {

// Owns an open file descriptor and closes it when destroyed or given another; -1 owns nothing.
// Moving hands the descriptor over; it is never copied, so it is closed exactly once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, still owned; -1 when none.
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes the descriptor now and owns nothing after; close()'s result (0 when nothing was
    // owned), for writers that must learn whether their last data reached the file.
    int close();

    // Hands the descriptor to the caller, who closes it; owns nothing after.
    int release();

  private:
    int fd_ = -1;
};

// Where read_to_end starts.
enum class ReadFrom {
    // The descriptor's offset, which the reads advance: pipes, sockets, a file read once.
    current_offset,
    // Offset 0, read with pread, leaving the offset alone: a file read again and again through
    // the same descriptor, each time whole.
    start,
};

// What read_to_end gave: the bytes, and the errno of a read that failed (0 when the end was
// reached). After a failure `text` holds what came before it.
struct ReadResult {
    std::string text;
    int error = 0;
};

// Reads `fd` until its end or a failure; an interrupted read (EINTR) is tried again. A descriptor
// opened non-blocking on a FIFO or device with nothing to give fails with EAGAIN.
ReadResult read_to_end(int fd, ReadFrom from = ReadFrom::current_offset);

} // namespace folio
