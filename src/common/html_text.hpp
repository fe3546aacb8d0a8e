// Outside text (a file name, an address) put into markup as it reads, never as markup.
#pragma once

#include <string>
#include <string_view>

namespace folio {

// `text` with & < > " written as &amp; &lt; &gt; &quot; and ' as `apostrophe`: safe as element
// text and as a quoted attribute value.
std::string escape_markup(std::string_view text, std::string_view apostrophe);

// escape_markup with &#39; for the apostrophe (HTML 4 has no &apos;).
std::string escape_html(std::string_view text);

// escape_markup with &apos; for the apostrophe, the entity XML itself defines.
std::string escape_xml(std::string_view text);

// `text` with only " written as &quot;: for a double-quoted attribute value whose text is the
// user's own markup, where an entity the user wrote must stay as it is.
std::string escape_double_quotes(std::string_view text);

} // namespace folio
