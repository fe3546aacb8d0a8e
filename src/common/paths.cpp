/*
 * Percent-encodes and decodes paths, finds URL schemes and file extensions, and keeps paths inside
 * a root folder. resolve_inside and lies_inside both put the root and the path through
 * weakly_canonical, which follows symbolic links in the parts that exist, and then compare them
 * part by part with is_within. A link pointing out of the root is therefore refused.
 */
#include "common/paths.hpp"

#include "common/ascii.hpp"

#include <iterator>
#include <system_error>

namespace folio {

namespace {

// Reads a hex digit in either case; -1 marks any other byte, which percent_decode refuses.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The unreserved URL characters plus '/', so a path's separators stay as they are; every other
// byte, UTF-8 bytes included, is encoded.
bool stays_unencoded(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~' || c == '/';
}

// The length of the scheme `text` begins with, up to the ":" that must follow it (not checked
// here); 0 when it does not begin with a letter.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !is_ascii_letter(text.front())) {
        return 0;
    }
    std::size_t length = 1;
    while (length < text.size() &&
           (is_ascii_letter(text[length]) || (text[length] >= '0' && text[length] <= '9') ||
            text[length] == '+' || text[length] == '-' || text[length] == '.')) {
        ++length;
    }
    return length;
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A '%' needs two more bytes: for "%4", i + 2 = 2 is not below the size 2, so the text
            // is refused.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // A NUL, written as is or as %00, is refused, since C-string system calls would cut the
        // text there.
        if (c == '\0') {
            return std::nullopt;
        }
        out += c;
    }
    return out;
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (stays_unencoded(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        // High nibble, then low: a space (0x20) becomes %20.
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xf];
    }
    return out;
}

bool begins_with_scheme(std::string_view text) {
    const std::size_t length = scheme_length(text);
    return length > 0 && text.substr(length).starts_with(':');
}

bool begins_with_scheme_and_slashes(std::string_view text) {
    const std::size_t length = scheme_length(text);
    return length > 0 && text.substr(length).starts_with("://");
}

std::string lowercase_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Looks only at the last part and keeps the dot: a/b.c/README gives an empty extension,
    // x.TAR.GZ gives .gz.
    return ascii_lower(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
}

bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    // Each part of outer must equal inner's part in turn, so /a/b/c lies within /a/b but /a/bc
    // does not.
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) {
            break; // a trailing separator of `outer` adds an empty last component
        }
        if (i == inner.end() || *o != *i) {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    std::string_view relative) {
    // A leading slash would make operator/ replace the root, so it is refused before any part is
    // joined.
    if (relative.find('\\') != std::string_view::npos || relative.starts_with('/')) {
        return std::nullopt;
    }
    std::filesystem::path candidate = root;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const auto part = relative.substr(0, slash);
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        // Any .. part is refused, even one that would stay inside, such as a/../b.
        if (part == "..") {
            return std::nullopt;
        }
        if (part.empty() || part == ".") {
            continue;
        }
        candidate /= std::filesystem::path(std::string(part));
    }
    std::error_code error;
    const auto real_root = std::filesystem::weakly_canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    const auto real_file = std::filesystem::weakly_canonical(candidate, error);
    if (error || !is_within(real_root, real_file)) {
        return std::nullopt;
    }
    return real_file;
}

bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
    std::error_code error;
    const auto real_root = std::filesystem::weakly_canonical(root, error);
    if (error) {
        return false;
    }
    const auto real_file = std::filesystem::weakly_canonical(file, error);
    return !error && is_within(real_root, real_file);
}

} // namespace folio
