/*
 * Reads block fields into the texts the markup writes, and raises RenderError for fields of the
 * wrong kind. Numbers end up in number_text. height_style and overlay_text are lenient instead:
 * they turn unreadable values into 0 or 0.6 rather than throwing.
 */
#include "render/fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "project/json_io.hpp"

namespace folio::render {

namespace {

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// A finite double's whole part prints in at most 309 digits plus a sign, so 400 bytes always hold
// it. Example: 2.9 gives "2" and -2.9 gives "-2".
std::string whole_number_text(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value));
    return buffer;
}

// The height as decimal digits with its sign, "0" when it does not read.
std::string height_number(const Json& value) {
    if (value.is_number_integer()) {
        return value.dump();
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // -0.5 truncates to negative zero and prints "-0", which positive() still rejects by its
        // sign.
        return std::isfinite(v) ? whole_number_text(v) : "0";
    }
    if (!value.is_string()) {
        return "0";
    }
    std::string_view text = trim_blanks(value.get_ref<const std::string&>());
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return "0";
    }
    // Leading zeros are stripped so that positive() can tell zero by comparing with "0". Examples:
    // " +007 " gives "7" and "-000" gives "0"; "1.5" or "12px" already gave "0" above.
    const auto first = text.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return "0";
    }
    return (negative ? "-" : "") + std::string(text.substr(first));
}

bool positive(std::string_view digits) {
    return !digits.starts_with('-') && digits != "0";
}

std::string kind_error(std::string_view key, std::string_view wanted) {
    return "field '" + std::string(key) + "' must be " + std::string(wanted);
}

} // namespace

void require_record(const Json& block, std::string_view what) {
    if (!block.is_object()) {
        throw RenderError(std::string(what) + " is not a record: " + block.dump());
    }
}

std::string number_text(const Json& number) {
    // nan and the infinities are spelled out here rather than left to dump, since JSON has no form
    // for them.
    if (number.is_number_float()) {
        const double value = number.get<double>();
        if (std::isnan(value)) {
            return "nan";
        }
        if (std::isinf(value)) {
            return value < 0 ? "-inf" : "inf";
        }
        return project::format_double(value);
    }
    return number.dump();
}

std::string text_field(const Json& record, std::string_view key, std::string_view fallback) {
    const auto it = record.find(std::string(key));
    if (it == record.end()) {
        return std::string(fallback);
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // A boolean is not a number here, so true or false throws, as null does.
    if (it->is_number()) {
        return number_text(*it);
    }
    throw RenderError(kind_error(key, "a text or a number"));
}

std::string string_field(const Json& record, std::string_view key, std::string_view fallback) {
    const auto it = record.find(std::string(key));
    if (it == record.end()) {
        return std::string(fallback);
    }
    if (!it->is_string()) {
        throw RenderError(kind_error(key, "a text"));
    }
    return it->get<std::string>();
}

std::string height_style(const Json& block, std::optional<int> default_vh) {
    const auto it = block.find("height");
    const std::string n = it == block.end() ? "0" : height_number(*it);
    const auto type = block.find("type");
    // Only a `type` that is the text "hero" counts; a missing or non-text type gives min-height.
    const bool hero = type != block.end() && type->is_string() && *type == "hero";
    const std::string property = hero ? "height" : "min-height";
    // Example: height "60" on a hero gives "height: 60vh; display: flex; flex-direction: column;
    // justify-content: center;". Height 0 or missing with default_vh 80 on a text block gives
    // "min-height: 80vh;", and without a default the empty text.
    if (positive(n)) {
        return property + ": " + n +
               "vh; display: flex; flex-direction: column; justify-content: center;";
    }
    if (default_vh) {
        return property + ": " + std::to_string(*default_vh) + "vh;";
    }
    return "";
}

std::string overlay_text(const Json& block, double fallback) {
    const auto it = block.find("overlay");
    double value = fallback;
    if (it != block.end()) {
        // A present field starts at 0.6, so a value that reads as nothing (null, a list, an
        // unreadable text) falls back to 0.6. `fallback` is used only when the key is missing.
        value = 0.6;
        if (it->is_number()) {
            value = it->get<double>();
        } else if (it->is_boolean()) {
            value = it->get<bool>() ? 1.0 : 0.0;
        } else if (it->is_string()) {
            std::string_view text = trim_blanks(it->get_ref<const std::string&>());
            // from_chars takes no leading plus, so one '+' is dropped first, but not before
            // another sign, so "+-1" and "++1" still fail. Example: " +0.45 " gives 0.45.
            if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') {
                text.remove_prefix(1);
            }
            double parsed = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(),
                                                      parsed, std::chars_format::general);
            // The whole trimmed text must be consumed: "0.5px" stops early and keeps 0.6.
            if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
                value = parsed;
            }
        }
    }
    // Going through a float Json gives whole values their ".0": true is written "1.0".
    return number_text(Json(value));
}

// Only line feeds are replaced; the carriage return of a CRLF stays in front of its <br>.
std::string line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace folio::render
