/*
 * Splits URI references into their five parts and joins them back, resolves a reference against a
 * base by the steps of RFC 3986 section 5.2, and percent-encodes a path while keeping escapes
 * already in it. resolve_reference drives the rest. It splits both texts with split_uri and takes
 * each target component from the reference or the base. The chosen path goes through merge_paths
 * and remove_dot_segments as the case needs, and recompose_uri joins the result. No state is
 * shared: every function works only on its arguments.
 */
#include "site/url.hpp"

#include <algorithm>

#include "common/paths.hpp"

namespace folio::site {

namespace {

// Both letter cases count, so "%2f" and "%2F" are both kept as escapes by percent_encode_url_path.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text of `path` up to its last "/" included; empty when it has none.
std::string_view up_to_last_slash(std::string_view path) {
    // "/dir/page.html" gives "/dir/"; "page.html" gives an empty text, so merge_paths then yields
    // the reference path alone.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

// Removes the last segment of `output` and the "/" before it (step 2C of section 5.2.4).
void drop_last_segment(std::string& output) {
    // With no "/" in output everything is erased: "/a/b" becomes "/a", and "/a" becomes "".
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

} // namespace

UriReference split_uri(std::string_view text) {
    UriReference parts;
    // Scheme: the text before the first ":" when none of "/?#" comes before it, and not empty.
    const std::size_t colon = text.find_first_of(":/?#");
    if (colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
        parts.scheme = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    // An authority is read only right after "//" and runs to the next "/", "?" or "#", so "//host"
    // gives the authority "host" and an empty path; std::min turns npos into the text's end.
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const std::size_t end = std::min(text.find_first_of("/?#"), text.size());
        parts.authority = std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
    // The path is always set, possibly empty, while the query and fragment stay absent unless
    // their mark is present.
    const std::size_t path_end = std::min(text.find_first_of("?#"), text.size());
    parts.path = std::string(text.substr(0, path_end));
    text.remove_prefix(path_end);
    if (text.starts_with('?')) {
        const std::size_t end = std::min(text.find('#'), text.size());
        // end - 1 leaves out the "?" itself: for "?q#f", end is 2 and the query is "q".
        parts.query = std::string(text.substr(1, end - 1));
        text.remove_prefix(end);
    }
    if (text.starts_with('#')) {
        // Everything after the first "#" is the fragment, later "#" included.
        parts.fragment = std::string(text.substr(1));
    }
    return parts;
}

// Each optional part gets its delimiter only when present, so a query set to "" still writes "?",
// and "a?" splits and recomposes to "a?".
std::string recompose_uri(const UriReference& reference) {
    std::string out;
    if (reference.scheme) {
        out += *reference.scheme;
        out += ':';
    }
    if (reference.authority) {
        out += "//";
        out += *reference.authority;
    }
    out += reference.path;
    if (reference.query) {
        out += '?';
        out += *reference.query;
    }
    if (reference.fragment) {
        out += '#';
        out += *reference.fragment;
    }
    return out;
}

std::string remove_dot_segments(std::string_view path) {
    // Worked trace: "/a/b/../c" appends "/a" and "/b", then "/../" turns the input into "/c" and
    // drops "/b", and "/c" is appended, giving "/a/c".
    std::string input(path);
    std::string output;
    std::string_view in = input;
    while (!in.empty()) {
        // Leading "../" and "./" are simply dropped, which is how ".." cannot climb above the
        // start of the path.
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2); // leaves the second "/"
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Only "/.." is removed, so the input keeps the "/" that starts the next segment.
            in.remove_prefix(3);
            drop_last_segment(output);
        } else if (in == "/..") {
            in = "/";
            drop_last_segment(output);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The first segment, with its leading "/" if any, up to the next "/".
            const std::size_t next = in.find('/', 1);
            const std::size_t length = next == std::string_view::npos ? in.size() : next;
            output += in.substr(0, length);
            in.remove_prefix(length);
        }
    }
    return output;
}

std::string merge_paths(const UriReference& base, std::string_view path) {
    if (base.authority && base.path.empty()) {
        return "/" + std::string(path);
    }
    // "/dir/page.html" with "img/a.jpg" gives "/dir/img/a.jpg".
    return std::string(up_to_last_slash(base.path)) + std::string(path);
}

std::string resolve_reference(std::string_view base_text, std::string_view reference_text) {
    const UriReference base = split_uri(base_text);
    const UriReference reference = split_uri(reference_text);
    UriReference target;
    // A reference with its own scheme keeps all its parts; only its dot segments are removed.
    if (reference.scheme) {
        target = reference;
        target.path = remove_dot_segments(reference.path);
    } else {
        if (reference.authority) {
            target.authority = reference.authority;
            target.path = remove_dot_segments(reference.path);
            target.query = reference.query;
        } else {
            if (reference.path.empty()) {
                target.path = base.path;
                target.query = reference.query ? reference.query : base.query;
            } else {
                target.path = reference.path.starts_with('/')
                                  ? remove_dot_segments(reference.path)
                                  : remove_dot_segments(merge_paths(base, reference.path));
                target.query = reference.query;
            }
            target.authority = base.authority;
        }
        target.scheme = base.scheme;
    }
    // The fragment always comes from the reference and never from the base.
    target.fragment = reference.fragment;
    return recompose_uri(target);
}

// start marks the first byte of the current unescaped run; each valid escape flushes that run
// through percent_encode_path, is copied as its three bytes and moves start past it, so "a%41b"
// encodes "a", copies "%41", then encodes "b".
std::string percent_encode_url_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0; // the first byte not yet written
    for (std::size_t i = 0; i < path.size(); ++i) {
        // i + 2 < size makes sure both digits exist; a "%" near the end or before non-hex bytes
        // stays in the run and goes through percent_encode_path.
        if (path[i] == '%' && i + 2 < path.size() && is_hex_digit(path[i + 1]) &&
            is_hex_digit(path[i + 2])) {
            out += percent_encode_path(path.substr(start, i - start));
            out += path.substr(i, 3);
            i += 2;
            start = i + 1;
        }
    }
    // The remaining run, which is empty when the path ends with an escape.
    out += percent_encode_path(path.substr(start));
    return out;
}

} // namespace folio::site
