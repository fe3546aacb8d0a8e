/*
 * Opens a file for serving by checking the descriptor that is already open, so the type check and
 * every later read concern the same file, and reads it at given offsets without moving a shared
 * file position.
 */
#include "app/served_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace folio::app {

long ServedFile::read_at(std::uint64_t offset, char* out, std::size_t length) const {
    for (;;) {
        const auto got = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
        // An interrupted pread is tried again, so a signal never ends a read early with -1.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(got);
    }
}

std::optional<ServedFile> open_served_file(const std::filesystem::path& file, bool follow_links) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!follow_links) {
        flags |= O_NOFOLLOW;
    }
    UniqueFd fd(::open(file.c_str(), flags));
    if (!fd.valid()) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return ServedFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

} // namespace folio::app
