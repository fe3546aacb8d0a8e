#include "common/atomic_write.hpp"

#include "common/console.hpp"
#include "common/descriptor.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace folio {
namespace {

// A system_error, so that callers can tell a failed write from a refused input; its text is
// "<what> <path>: <the system's reason>".
std::system_error io_error(const std::string& what, const std::filesystem::path& path, int err) {
    return std::system_error(err, std::generic_category(), what + " " + path.string());
}

// Closes the descriptor and removes the temporary file unless release() was called.
class TempFile {
  public:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        fd_.close();
        if (!released_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_.get(); }
    int close() { return fd_.close(); }
    void release() { released_ = true; }

  private:
    UniqueFd fd_;
    std::filesystem::path path_;
    bool released_ = false;
};

} // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view content, bool durable,
                       std::optional<unsigned> mode) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::filesystem::path temp =
        dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1)));

    // Without a mode of its own the new file keeps the permissions of the one it replaces.
    if (!mode) {
        struct stat old_stat {};
        if (::stat(path.c_str(), &old_stat) == 0)
            mode = old_stat.st_mode & 07777;
    }
    // A file with a mode to set starts closed to everyone and gets the mode before its content.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0644);
    if (fd < 0)
        throw io_error("Cannot write", path, errno);
    TempFile file(fd, temp);
    if (mode && ::fchmod(file.fd(), static_cast<mode_t>(*mode)) != 0)
        throw io_error("Cannot write", path, errno);

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(file.fd(), data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw io_error("Cannot write", path, errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (durable && ::fsync(file.fd()) != 0)
        throw io_error("Cannot write", path, errno);
    if (file.close() != 0)
        throw io_error("Cannot write", path, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        throw io_error("Cannot replace", path, errno);
    file.release();

    if (durable) {
        // The new content is in place under its name; only its survival of a power cut is in
        // doubt, which is worth a line but not a failed write.
        const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid() || ::fsync(folder.get()) != 0)
            console_line("Cannot flush the folder " + dir.string() + " to disk after writing " +
                         path.filename().string() + ": " + std::strerror(errno));
    }
}

namespace {

// Reads the whole file at `path`; nothing when there is none and `missing_is_none`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           bool missing_is_none) {
    // O_NONBLOCK: opening a FIFO (or a device) for reading would otherwise wait for a writer.
    // The type is checked on the open descriptor, so nothing can swap the file in between.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT && missing_is_none)
            return std::nullopt;
        throw io_error("Cannot read", path, errno);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw io_error("Cannot read", path, errno);
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("Cannot read " + path.string() + ": not a regular file");
    ReadResult read = read_to_end(file.get());
    if (read.error != 0)
        throw io_error("Cannot read", path, read.error);
    return std::move(read.text);
}

} // namespace

std::string read_file(const std::filesystem::path& path) {
    return *read_whole_file(path, false);
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
    return read_whole_file(path, true);
}

void remove_leftover_temporaries(const std::filesystem::path& path) {
    const std::string prefix = "." + path.filename().string() + ".tmp-";
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // unlink() removes files only: a folder that happens to carry such a name stays.
        if (name.starts_with(prefix) && ::unlink(it->path().c_str()) != 0 && errno != ENOENT)
            console_line("Cannot remove the leftover temporary file " + it->path().string() + ": " +
                         std::strerror(errno));
    }
}

void make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("Cannot create " + path.string() + ": " +
                                     std::strerror(errno));
        }
    }
}

} // namespace folio
