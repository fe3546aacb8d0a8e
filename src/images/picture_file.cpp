/*
 * Opens picture files without blocking and rejects anything that is not a regular file;
 * read_picture reads a whole picture through that same check. Every error surfaces as
 * std::runtime_error carrying the reason and the path.
 */
#include "images/picture_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace folio::images {

namespace {
std::runtime_error file_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + ": " + path.string());
}
} // namespace

UniqueFd open_picture(const std::filesystem::path& path) {
    // O_NONBLOCK lets open return at once on a FIFO; the fstat check below then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
    const UniqueFd fd = open_picture(path);
    ReadResult read = read_to_end(fd.get());
    if (read.error != 0) {
        throw file_error(std::strerror(read.error), path);
    }
    return std::move(read.text);
}

} // namespace folio::images
