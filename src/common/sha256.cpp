/*
 * Computes SHA-256 fingerprints through OpenSSL's EVP interface: bytes already in memory are
 * hashed in one call, and a file is streamed through a digest context in 64 KiB reads. Both end in
 * the same hex helper, which turns the raw digest into lower-case hexadecimal. The file path
 * refuses anything but a regular file before reading, and throws std::runtime_error naming the
 * file when opening, checking or reading fails.
 */
#include "common/sha256.hpp"

#include "common/descriptor.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace folio {

namespace {

// Each byte becomes two digits, high nibble first, so 0xA7 gives "a7" and SHA-256's 32 bytes give
// 64 characters.
std::string hex(const unsigned char* digest, unsigned int length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out += DIGITS[digest[i] >> 4];
        out += DIGITS[digest[i] & 0xf];
    }
    return out;
}

std::runtime_error file_error(const std::filesystem::path& path, const char* why) {
    return std::runtime_error("Cannot read " + path.string() + ": " + why);
}

} // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return hex(digest, length);
}

FileDigest sha256_file(const std::filesystem::path& path) {
    // Opened without waiting, and refused by what was opened: a FIFO must not hang the run.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        throw file_error(path, std::strerror(errno));
    }
    struct stat st {};
    // fstat runs on the opened descriptor, not stat on the path, so the check applies to the very
    // file that is then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw file_error(path, "not a regular file");
    }
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    FileDigest result;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), 1 << 16);
        if (n < 0) {
            // An interrupted read has read nothing yet, so it is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            throw file_error(path, std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.get(), std::size_t(n));
        // The size counts the bytes actually read, so it always describes exactly the bytes that
        // went into the digest.
        result.size += std::uint64_t(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    result.sha256 = hex(digest, length);
    return result;
}

} // namespace folio
