#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace folio::render {

// One attribute: name="value", written only when `present`. Values go in raw, as the site's
// markup has always carried document texts (a title may hold markup of its own).
struct Attr {
    std::string_view name;
    std::string_view value;
    bool present = true;
};

// "<tag a="v" b="w">" with the present attributes in the given order, one blank before each.
std::string start_tag(std::string_view tag, std::initializer_list<Attr> attrs);

// A whole element: the start tag, `content` raw, the end tag.
std::string element(std::string_view tag, std::initializer_list<Attr> attrs,
                    std::string_view content = {});

// A void element closed XHTML-style: "<tag a="v" />".
std::string self_closing(std::string_view tag, std::initializer_list<Attr> attrs);

// Style declarations one per line inside an attribute value: each present declaration on a line
// of its own.
std::string declarations(std::initializer_list<std::string_view> lines);

} // namespace folio::render
