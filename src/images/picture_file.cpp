#include "images/picture_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace folio::images {

namespace {
std::runtime_error file_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + ": " + path.string());
}
} // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Descriptor open_picture(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        throw file_error(std::strerror(errno), path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw file_error(std::strerror(errno), path);
    }
    if (!S_ISREG(st.st_mode)) {
        throw file_error("Not a regular file", path);
    }
    return fd;
}

std::string read_picture(const std::filesystem::path& path) {
    const Descriptor fd = open_picture(path);
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw file_error(std::strerror(errno), path);
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace folio::images
