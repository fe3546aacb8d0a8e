// Looking for pieces of text in what a test got.
#pragma once

#include <string>
#include <string_view>

namespace folio::test {

// How many times `part` begins in `text`, overlapping ones included.
inline int count(std::string_view text, std::string_view part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace folio::test
