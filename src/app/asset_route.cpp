/*
 * Helps serve files over HTTP. content_type_for picks a Content-Type by extension. parse_range
 * turns a Range header into a whole, partial or unsatisfiable answer for a file of known size.
 * trim_header_value strips the blanks around header values, and parse_range uses it between every
 * piece.
 */
#include "app/asset_route.hpp"

#include "common/ascii.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace folio::app {

namespace {

// Accepts only a full run of decimal digits: empty text, a sign, trailing characters or a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".webm", "video/webm"},
        {".ogv", "video/ogg"},
        {".mov", "video/quicktime"},
        {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
    }};
    // The extension keeps its dot and only the last one counts, so "Photo.JPG" gives ".jpg" and
    // "a.tar.gz" gives ".gz", which no entry matches.
    const auto extension = ascii_lower(file.extension().string());
    for (const auto& [ext, type] : TYPES) {
        if (ext == extension) {
            return type;
        }
    }
    return "application/octet-stream";
}

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
    header = trim_header_value(header);
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) {
        return {};
    }
    const auto range_set = trim_header_value(header.substr(unit.size()));
    // A list of ranges is treated as no range at all, so the whole file goes out.
    if (range_set.find(',') != std::string_view::npos) {
        return {};
    }
    const auto dash = range_set.find('-');
    if (dash == std::string_view::npos) {
        return {};
    }
    const auto first_text = trim_header_value(range_set.substr(0, dash));
    const auto last_text = trim_header_value(range_set.substr(dash + 1));
    RangeRequest unsatisfiable{RangeRequest::Kind::unsatisfiable, 0, 0};
    if (first_text.empty()) {
        // The last N bytes.
        const auto suffix = parse_number(last_text);
        if (!suffix) {
            return {};
        }
        // For a 1000-byte file, "bytes=-200" gives 800 to 999 and "bytes=-5000" is cut to the
        // whole file, 0 to 999. "bytes=-0" and any suffix of an empty file are unsatisfiable.
        if (*suffix == 0 || size == 0) {
            return unsatisfiable;
        }
        const auto length = std::min(*suffix, size);
        return {RangeRequest::Kind::partial, size - length, size - 1};
    }
    const auto first = parse_number(first_text);
    if (!first) {
        return {};
    }
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const auto parsed = parse_number(last_text);
        // A reversed range such as "bytes=5-3" counts as malformed and means the whole file, not a
        // 416 answer.
        if (!parsed || *parsed < *first) {
            return {};
        }
        // For a 1000-byte file "bytes=500-2000" is clipped to 500 to 999, and "bytes=500-" runs to
        // 999.
        last = std::min(*parsed, last);
    }
    // A start at or past the end, such as "bytes=1000-" on 1000 bytes or "bytes=0-" on an empty
    // file, is unsatisfiable.
    if (*first >= size) {
        return unsatisfiable;
    }
    return {RangeRequest::Kind::partial, *first, last};
}

std::string_view trim_header_value(std::string_view s) {
    // Only spaces and tabs are removed; other whitespace, such as a carriage return, stays.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace folio::app
