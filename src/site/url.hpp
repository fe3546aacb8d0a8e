// URI references as the sitemap needs them: splitting, reference resolution (RFC 3986 section
// 5.2) and the percent-encoding of a path. Ours rather than a URL library's, because the sitemap
// keeps what it is given as it is: no letter case changed, no page path encoded, nothing
// normalised beyond what reference resolution itself does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace folio::site {

// The five components of a URI reference. An absent component differs from an empty one
// ("a?" has an empty query, "a" none), so recomposing gives back the text that was split.
struct UriReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const UriReference&) const = default;
};

// Splits `text` the way RFC 3986 appendix B does; every text splits, nothing is checked or
// decoded. A first segment holding ":" is read as a scheme (so write "./a:b" for a path).
UriReference split_uri(std::string_view text);

// The text of `reference` (RFC 3986 section 5.3); the inverse of split_uri.
std::string recompose_uri(const UriReference& reference);

// `path` with its "." and ".." segments applied (RFC 3986 section 5.2.4). ".." never climbs above
// the start: "/../g" gives "/g".
std::string remove_dot_segments(std::string_view path);

// The path of a relative-path reference `path` merged with the path of `base` (RFC 3986 section
// 5.2.3): everything of the base path up to its last "/", followed by `path`.
std::string merge_paths(const UriReference& base, std::string_view path);

// The target of `reference` resolved against `base` (RFC 3986 section 5.2.2, the strict form: a
// reference with a scheme is taken whole, even when it is the base's scheme). Total: a base
// without a scheme or authority resolves too, by the same steps.
std::string resolve_reference(std::string_view base, std::string_view reference);

// `path` percent-encoded for a URL: every byte other than the ASCII letters, digits, "-", ".",
// "_", "~" and "/" becomes "%" and two upper-case hexadecimal digits, except that a "%" already
// followed by two hexadecimal digits is an escape and stays as it is, digits unchanged. Page
// markup carries picture paths already encoded ("kep%201.jpg" must not become "kep%25201.jpg"),
// while sources typed into raw markup may come unencoded ("kep 1.jpg" → "kep%201.jpg"); both end
// up encoded once. Any other "%" is encoded as "%25".
std::string percent_encode_url_path(std::string_view path);

} // namespace folio::site
