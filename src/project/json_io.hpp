#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "project/document.hpp"

namespace folio::project {

// Values nested deeper than this are refused wherever JSON comes from.
inline constexpr int MAX_JSON_DEPTH = 512;

// Unreadable JSON text.
struct JsonParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses JSON text in time linear in its size (objects of many keys included). Throws
// JsonParseError on invalid JSON, invalid UTF-8, NaN/Infinity literals, numbers out of range of
// a double, a NUL byte anywhere, or nesting deeper than MAX_JSON_DEPTH. Integers beyond 64 bits
// become doubles. Duplicate keys: the last value wins, at the first key's position.
Json parse_json(std::string_view text);

// The file form of `projekt.json`: 4-space indentation, pure ASCII with lower-case \u escapes
// (surrogate pairs beyond U+FFFF), key order kept, {} and [] for empty containers, doubles in
// their shortest round-trip form, no trailing newline.
std::string to_file_form(const Json& value);

// The same text form with `indent` spaces per level; with a negative `indent`, one line with
// ", " between members and ": " after keys. Prompts and other byte-exact texts use it.
std::string to_json_text(const Json& value, int indent);

// The shortest round-trip text of a double: exponent form when the decimal exponent is below -4
// or at least 16 ("1e+16", "1.5e-05"), otherwise plain with ".0" for whole numbers.
std::string format_double(double value);

} // namespace folio::project
