#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "project/document.hpp"

namespace folio::render {

using Json = project::Json;

// A block the renderers cannot turn into markup: a record that is none, a field of the wrong
// kind, a missing list. The preview shows its message; a generation run reports it.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws RenderError unless `block` is a JSON object.
void require_record(const Json& block, std::string_view what = "block");

// A number as the site has always written it: whole numbers as digits, other numbers in their
// shortest round-trip form with ".0" for whole values ("1.0", "0.45", "1e+16").
std::string number_text(const Json& number);

// A field inserted into the markup raw: a text as it is, a number as number_text, `fallback`
// when the key is missing. Any other kind (null, true, a list, a record) throws RenderError.
std::string text_field(const Json& record, std::string_view key, std::string_view fallback);

// A field that must be a text (string methods apply to it); `fallback` when the key is missing.
// Throws RenderError for any other kind.
std::string string_field(const Json& record, std::string_view key, std::string_view fallback);

// The value of the height attribute of a block (without the attribute's name), or the empty
// text for none: `height` read as a whole number (a number truncated toward zero, a text of a
// decimal integer with blanks around it; anything else is 0); above 0 "P: Nvh; display: flex;
// flex-direction: column; justify-content: center;", else with `default_vh`
// "P: Dvh;". P is "height" for hero blocks and "min-height" for all others.
std::string height_style(const Json& block, std::optional<int> default_vh = std::nullopt);

// The hero overlay: a number, or a text that reads as a decimal floating-point number; 0.6 for
// anything else. In its shortest round-trip form, whole numbers with ".0".
std::string overlay_text(const Json& block, double fallback);

// Replaces every line feed with "<br>".
std::string line_breaks(std::string_view text);

} // namespace folio::render
