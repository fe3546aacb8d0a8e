/*
 * Case helpers that change only the bytes A-Z, so multi-byte UTF-8 sequences, whose bytes are all
 * 0x80 or above, pass through unchanged.
 */
#include "common/ascii.hpp"

namespace folio {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c) {
    // Adds the fixed distance from 'A' to 'a', so 'C' becomes 'c'.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool ascii_equals_ignoring_case(std::string_view a, std::string_view b) {
    // Different lengths never match, and this check keeps b[i] in range below.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           ascii_equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

} // namespace folio
