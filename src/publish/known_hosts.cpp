/*
 * Reads and rewrites a known_hosts file in OpenSSH's form. Each call to check or trust rereads the
 * whole file through lines_of, so only the path is kept between calls. check walks the lines in
 * order and uses key_of_line to pass over comments, markers and lines for other names, and to
 * decode each key through unbase64 and host_key_from_blob. An exact match wins at once; otherwise
 * the first other key for the name makes the answer changed. trust drops every line naming the
 * host, appends the new key and writes the file atomically with owner-only permissions.
 */
#include "publish/known_hosts.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/atomic_write.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

// Read and write for the owner only.
constexpr unsigned KNOWN_HOSTS_MODE = 0600;

std::string base64(std::string_view bytes) {
    // Four characters per three bytes, rounded up: 5 bytes take 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Only whole four-character groups are decoded; anything else is refused before the call.
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Three bytes per group before padding is subtracted: 8 characters make room for 6 bytes.
    std::string out(3 * text.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // Each trailing '=' takes off one byte, so "QQ==" decodes to 3 counted bytes and leaves 1.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --size;
    }
    out.resize(size);
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    // Splits on any run of whitespace, so tabs and repeated spaces separate fields alike.
    for (std::string field; in >> field;) {
        out.push_back(field);
    }
    return out;
}

// Whether the comma-separated names of a known_hosts line include `name` (plain names only).
bool names_include(const std::string& names, const std::string& name) {
    std::size_t start = 0;
    // Each comma-separated piece is compared whole: in "host,[host]:2222" the second piece matches
    // "[host]:2222", and a hashed "|1|..." entry never matches.
    while (start <= names.size()) {
        const auto comma = names.find(',', start);
        const auto one = names.substr(start, comma == std::string::npos ? comma : comma - start);
        if (one == name) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

// The key of a line that names `name`, or nothing.
std::optional<HostKey> key_of_line(const std::string& line, const std::string& name) {
    const auto parts = fields(line);
    // Fewer than three fields, a '#' comment or an '@' marker line is passed over, as is a line
    // whose names do not list `name` exactly.
    if (parts.size() < 3 || parts[0].starts_with('#') || parts[0].starts_with('@') ||
        !names_include(parts[0], name)) {
        return std::nullopt;
    }
    auto blob = unbase64(parts[2]);
    if (!blob) {
        return std::nullopt;
    }
    auto key = host_key_from_blob(std::move(*blob));
    // The type written in the line must agree with the type inside the blob, so a mislabelled line
    // is skipped.
    if (!key || key->type != parts[1]) {
        return std::nullopt;
    }
    return key;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    if (const auto text = read_file_if_exists(file)) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

std::optional<HostKey> host_key_from_blob(std::string blob) {
    if (blob.size() < 4) {
        return std::nullopt;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    // The blob opens with a four-byte big-endian length of the type name: 00 00 00 0B announces an
    // 11-character type such as "ssh-ed25519".
    const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                               (std::size_t{b[2]} << 8) | std::size_t{b[3]};
    // Rejecting a zero length, more than 64 bytes, or a length running past the blob keeps the
    // substr below within the data.
    if (length == 0 || length > 64 || blob.size() < 4 + length) {
        return std::nullopt;
    }
    std::string type = blob.substr(4, length);
    for (const char c : type) {
        // Only letters, digits, '-', '@' and '.' are accepted, which keeps a type from carrying
        // spaces or line breaks into a known_hosts line.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '@' || c == '.')) {
            return std::nullopt;
        }
    }
    return HostKey{std::move(type), std::move(blob)};
}

std::string fingerprint(const HostKey& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(), digest);
    std::string text = base64({reinterpret_cast<const char*>(digest), sizeof digest});
    // The 32-byte digest encodes to 44 characters ending in one '=', which is dropped to leave 43.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return "SHA256:" + text;
}

std::string known_host_name(const std::string& host, int port) {
    // Port 0 is treated as 22; ("example", 2222) gives "[example]:2222".
    if (port == 0 || port == 22) {
        return host;
    }
    return "[" + host + "]:" + std::to_string(port);
}

KnownHosts::KnownHosts(fs::path file) : file_(std::move(file)) {}

HostKeyMatch KnownHosts::check(const std::string& name, const HostKey& key,
                               std::optional<HostKey>* known) const {
    std::optional<HostKey> other;
    for (const auto& line : lines_of(file_)) {
        auto held = key_of_line(line, name);
        if (!held) {
            continue;
        }
        // An exact type-and-blob match returns known at once, even after earlier lines held other
        // keys for the name.
        if (*held == key) {
            return HostKeyMatch::known;
        }
        // Only the first differing key is kept for the caller.
        if (!other) {
            other = std::move(held);
        }
    }
    if (!other) {
        return HostKeyMatch::unknown;
    }
    // `known` is left as it was when the answer is known or unknown.
    if (known != nullptr) {
        *known = std::move(other);
    }
    return HostKeyMatch::changed;
}

void KnownHosts::trust(const std::string& name, const HostKey& key) {
    std::string text;
    for (const auto& line : lines_of(file_)) {
        const auto parts = fields(line);
        // The same test as key_of_line without the key checks, so even an unreadable line for the
        // host is dropped, while blank lines, comments and markers are kept.
        if (!parts.empty() && !parts[0].starts_with('#') && !parts[0].starts_with('@') &&
            names_include(parts[0], name)) {
            continue;
        }
        text += line + "\n";
    }
    text += name + " " + key.type + " " + base64(key.blob) + "\n";
    make_private_folders(file_.parent_path());
    write_file_atomic(file_, text, true, KNOWN_HOSTS_MODE);
}

} // namespace folio::publish
