/*
 * Builds HTML tags as strings from a tag name and attributes, writing every name and value raw
 * with no escaping. The three tag forms share one writer of the unclosed start tag and differ only
 * in how they finish it.
 */
#include "render/markup.hpp"

namespace folio::render {

namespace {
void append_start(std::string& out, std::string_view tag, std::initializer_list<Attr> attrs) {
    out += '<';
    out += tag;
    for (const auto& attr : attrs) {
        if (!attr.present) {
            continue;
        }
        out += ' ';
        out += attr.name;
        out += "=\"";
        out += attr.value;
        out += '"';
    }
}
} // namespace

std::string start_tag(std::string_view tag, std::initializer_list<Attr> attrs) {
    std::string out;
    append_start(out, tag, attrs);
    out += '>';
    return out;
}

std::string element(std::string_view tag, std::initializer_list<Attr> attrs,
                    std::string_view content) {
    std::string out;
    out.reserve(content.size() + 64);
    append_start(out, tag, attrs);
    out += '>';
    out += content;
    out += "</";
    out += tag;
    out += '>';
    return out;
}

std::string self_closing(std::string_view tag, std::initializer_list<Attr> attrs) {
    std::string out;
    append_start(out, tag, attrs);
    out += " />";
    return out;
}

// Each kept line is preceded by a line feed, and one more ends the text: {"a;", "", "b;"} gives
// "\na;\nb;\n".
std::string declarations(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const auto line : lines) {
        if (line.empty()) {
            continue;
        }
        out += '\n';
        out += line;
    }
    out += '\n';
    return out;
}

} // namespace folio::render
