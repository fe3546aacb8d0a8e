#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace folio::app {

// The URL prefix under which the open project's files are served.
inline constexpr std::string_view ASSET_PREFIX = "/project_assets/";

// The Content-Type for a file name's extension (any letter case); text types carry UTF-8.
std::string_view content_type_for(const std::filesystem::path& file);

// A Range header read against a file of known size.
struct RangeRequest {
    enum class Kind {
        whole,         // no usable Range header: send the whole file
        partial,       // send bytes [first, last] with 206
        unsatisfiable, // answer 416
    };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// Reads a single "bytes=" range (first-last, first-, or -suffix). Several ranges, other units
// and malformed headers mean the whole file, as HTTP allows a server to ignore them.
RangeRequest parse_range(std::string_view header, std::uint64_t size);

// A header value without the blanks and tabs around it.
std::string_view trim_header_value(std::string_view s);

} // namespace folio::app
