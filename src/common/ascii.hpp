// ASCII letter case, for the names the machine reads in any case (file extensions, tag and
// attribute names, header values, provider names). Bytes outside A-Z are never changed, so UTF-8
// text passes through whole; text people read is lower-cased with ICU instead.
#pragma once

#include <string>
#include <string_view>

namespace folio {

// True for A-Z and a-z.
bool is_ascii_letter(char c);

// `c` with A-Z turned into a-z; every other byte as it is.
char ascii_lower(char c);

// `text` with A-Z turned into a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

// True when `a` and `b` are the same but for the letter case of A-Z.
bool ascii_equals_ignoring_case(std::string_view a, std::string_view b);

// True when `text` begins with `prefix` but for the letter case of A-Z.
bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix);

} // namespace folio
