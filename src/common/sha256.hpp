// SHA-256 digests, as fingerprints of documents and published files.
#pragma once

#include <string>
#include <string_view>

namespace folio {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

} // namespace folio
