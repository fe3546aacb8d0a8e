// Paths in URLs and paths inside a folder: percent-encoding both ways, whether an address begins
// with a scheme, and the containment check that keeps a requested path inside the folder it is
// meant for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folio {

// Decodes %XX escapes ("+" stays "+"); nothing when an escape is malformed or decodes to a NUL
// byte.
std::optional<std::string> percent_decode(std::string_view text);

// Writes every byte of `path` other than ASCII letters, digits and _ . - ~ / as "%" and two
// upper-case hexadecimal digits ("kepek/őszi kép.jpg" → "kepek/%C5%91szi%20k%C3%A9p.jpg").
std::string percent_encode_path(std::string_view path);

// True when `text` begins with a URL scheme (an ASCII letter, then letters, digits, "+", "-" and
// ".") and the ":" after it ("mailto:a@b", "HTTP://x"): an address of its own, not a path.
// "1a:b", ":x" and "a b:c" begin with none.
bool begins_with_scheme(std::string_view text);

// The same, with "//" right after the ":" ("https://x", "ftp://x"): an address with an
// authority. "mailto:a@b" and "data:..." are not such addresses.
bool begins_with_scheme_and_slashes(std::string_view text);

// The extension of the last part of the "/"-separated `path` in ASCII lower case, from its last
// "." on (".jpg" for "kepek/A.JPG", ".png" for ".png"); empty when the last part has no ".".
std::string lowercase_extension(std::string_view path);

// True when `inner` is `outer` or lies below it, comparing whole path components lexically
// (nothing is looked up on disk; callers pass canonical paths).
bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The file that the decoded, "/"-separated relative path names inside `root`, with symbolic
// links resolved; nothing when the path is absolute, holds a ".." part or a backslash, or
// resolves (through a link) outside `root`. Does not test that the file exists.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    std::string_view relative);

// True when `file`, with symbolic links resolved (a missing last part taken as it is), lies inside
// `root`, also resolved: a link in a project folder that leads elsewhere gives false. False too
// when either path cannot be resolved.
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& file);

} // namespace folio
