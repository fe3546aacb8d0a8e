// SHA-256 digests, as fingerprints of documents and published files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace folio {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 digest of the regular file at `path`, read in pieces (a video need not fit in
// memory), and its size in bytes. Throws std::runtime_error naming the file when it cannot be
// read or is no regular file.
struct FileDigest {
    std::string sha256;
    std::uint64_t size = 0;
};
FileDigest sha256_file(const std::filesystem::path& path);

} // namespace folio
