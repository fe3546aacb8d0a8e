/*
 * Escapes text one byte at a time; multi-byte UTF-8 passes through, as none of its bytes equals
 * one of the five escaped characters.
 */
#include "common/html_text.hpp"

namespace folio {

std::string escape_markup(std::string_view text, std::string_view apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        // The ampersand is escaped like the others, so text already holding &amp; becomes
        // &amp;amp;.
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += apostrophe;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string escape_html(std::string_view text) {
    return escape_markup(text, "&#39;");
}

std::string escape_xml(std::string_view text) {
    return escape_markup(text, "&apos;");
}

std::string escape_double_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Copies the stretch before each quote whole, then &quot;; for the text a"b it appends a, then
    // &quot;, then the tail b.
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
         quote = text.find('"', from)) {
        out.append(text.substr(from, quote - from)).append("&quot;");
        from = quote + 1;
    }
    return out.append(text.substr(from));
}

} // namespace folio
