#include "app/instance.hpp"

#include "app/process.hpp"
#include "common/console.hpp"
#include "common/descriptor.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folio::app {
namespace {

constexpr std::chrono::milliseconds ADDRESS_WAIT{2000};
constexpr std::chrono::milliseconds ADDRESS_POLL{50};

// $XDG_RUNTIME_DIR is private to the user and emptied at log-out, the natural home of a lock;
// without it the cache folder serves, in a folder of ours that only the user may enter.
std::filesystem::path lock_file_path() {
    std::error_code ec;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) {
        return std::filesystem::path{runtime} / "folio.lock";
    }
    const auto folder = user_cache_folder() / "folio";
    std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);
    return folder / "folio.lock";
}

// O_NOFOLLOW and the owner test keep a planted link or someone else's file from being used.
int open_lock_file(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

struct Address {
    int port = 0;
    std::string token;
};

// "PORT TOKEN\n"; the line feed is written last, so a text without it is still being written.
std::optional<Address> parse_address(const std::string& text) {
    const auto end = text.find('\n');
    const auto space = text.find(' ');
    if (end == std::string::npos || space == std::string::npos || space == 0 || space + 1 >= end) {
        return std::nullopt;
    }
    Address address;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + space, address.port);
    if (ec != std::errc{} || ptr != text.data() + space || address.port < 1 ||
        address.port > 65535) {
        return std::nullopt;
    }
    address.token = text.substr(space + 1, end - space - 1);
    return address;
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encode(const std::string& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

// True while some process holds the lock on the file behind `fd`.
bool lock_is_held(int fd) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

std::optional<InstanceLock> InstanceLock::try_acquire() {
    const std::string path = lock_file_path().string();
    UniqueFd fd(open_lock_file(path, O_RDWR | O_CREAT));
    if (!fd.valid()) {
        folio::console_line("[Main] Cannot use the instance lock " + path + ": " +
                            std::strerror(errno) + "; running without it");
        return InstanceLock(UniqueFd(), path);
    }
    // A file made by an older start under a looser umask gets the mode it should have.
    ::fchmod(fd.get(), 0600);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        fd.close();
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        folio::console_line("[Main] Cannot lock " + path + ": " + std::strerror(error) +
                            "; running without the instance lock");
        return InstanceLock(UniqueFd(), path);
    }
    // Whatever a gone instance published is stale now.
    if (::ftruncate(fd.get(), 0) != 0) {
        folio::console_line("[Main] Cannot clear " + path + ": " + std::strerror(errno));
    }
    return InstanceLock(std::move(fd), path);
}

std::optional<InstanceLock::Running> InstanceLock::running_instance() {
    const UniqueFd file(open_lock_file(lock_file_path().string(), O_RDONLY));
    if (!file.valid()) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + ADDRESS_WAIT;
    while (lock_is_held(file.get())) {
        // Read whole each time from its start: the owner may be writing the address meanwhile.
        if (const auto address = parse_address(read_to_end(file.get(), ReadFrom::start).text)) {
            return Running{address->port,
                           "http://127.0.0.1:" + std::to_string(address->port) +
                               "/index.html?token=" + percent_encode(address->token)};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(ADDRESS_POLL);
    }
    return std::nullopt;
}

void InstanceLock::publish(int port, const std::string& token) {
    if (token.find('\n') != std::string::npos) {
        throw std::invalid_argument("The access token must not hold a line feed");
    }
    if (!fd_.valid()) {
        return;
    }
    const std::string text = std::to_string(port) + " " + token + "\n";
    bool written = ::ftruncate(fd_.get(), 0) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const auto n =
            ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            written = false;
        }
    }
    if (!written) {
        folio::console_line("[Main] Cannot record the address in " + path_ + ": " +
                            std::strerror(errno));
    }
}

InstanceLock::InstanceLock(UniqueFd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
    if (fd_.valid()) {
        // A later start must not find an address that no longer answers.
        [[maybe_unused]] const int ignored = ::ftruncate(fd_.get(), 0);
    }
}

} // namespace folio::app
