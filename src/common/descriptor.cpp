/*
 * UniqueFd resets to -1 whenever it gives up a descriptor, and read_to_end appends 64 KiB reads to
 * a string until the end or a failure.
 */
#include "common/descriptor.hpp"

#include <cerrno>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace folio {

UniqueFd::~UniqueFd() {
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::close() {
    if (fd_ < 0) {
        return 0;
    }
    // fd_ becomes -1 before ::close runs, so the descriptor is never closed twice, even when close
    // fails.
    return ::close(std::exchange(fd_, -1));
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

ReadResult read_to_end(int fd, ReadFrom from) {
    ReadResult result;
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        // With ReadFrom::start, pread at the running offset leaves the descriptor's own offset
        // alone; after an EINTR the loop reads the same offset again.
        const ssize_t n = from == ReadFrom::start ? ::pread(fd, buffer, sizeof buffer, offset)
                                                  : ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            result.text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        } else if (n == 0) {
            return result;
        } else if (errno != EINTR) {
            result.error = errno;
            return result;
        }
    }
}

} // namespace folio
