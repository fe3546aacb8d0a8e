#include "project/json_io.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace folio::project {
namespace {

// Builds the document from parser events. Unlike the library's own builder it appends object
// members without looking for an earlier member of the same name (a linear search per key in
// an ordered object), and settles duplicate names once per object at its end. It also enforces
// the depth limit before anything deep is built.
class DomBuilder {
  public:
    explicit DomBuilder(Json& root) : root_(root) {}

    const std::string& error() const { return error_; }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) {
        error_ = "binary values are not JSON";
        return false;
    }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }

    bool key(std::string& name) {
        auto& members = static_cast<Members&>(*stack_.back()->get_ptr<Json::object_t*>());
        members.emplace_back(std::move(name), nullptr);
        member_ = &members.back().second;
        return true;
    }

    bool end_object() {
        settle_duplicates(*stack_.back()->get_ptr<Json::object_t*>());
        stack_.pop_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

  private:
    using Members = std::vector<Json::object_t::value_type>;

    // Places a value where the parser is: the root, the member just named, or the array's end.
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_object()) {
            *member_ = std::move(value);
            return member_;
        }
        parent.get_ptr<Json::array_t*>()->push_back(std::move(value));
        return &parent.get_ptr<Json::array_t*>()->back();
    }

    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(Json&& container) {
        if (static_cast<int>(stack_.size()) >= MAX_JSON_DEPTH) {
            error_ = "JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }

    // The last value of a repeated name wins and stays at the name's first position.
    static void settle_duplicates(Json::object_t& object) {
        auto& members = static_cast<Members&>(object);
        if (members.size() < 2)
            return;
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(members.size());
        bool repeated = false;
        for (std::size_t i = 0; i < members.size() && !repeated; ++i)
            repeated = !first.emplace(members[i].first, i).second;
        if (!repeated)
            return;
        Members settled;
        settled.reserve(members.size());
        std::unordered_map<std::string, std::size_t> index;
        for (auto& member : members) {
            auto [it, fresh] = index.emplace(member.first, settled.size());
            if (fresh)
                settled.emplace_back(member.first, std::move(member.second));
            else
                settled[it->second].second = std::move(member.second);
        }
        members.swap(settled);
    }

    Json& root_;
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
    std::string error_;
};

void append_hex4(std::string& out, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at `i`; an invalid one yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 1) {
        ++i;
        return lead;
    }
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
        unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp = next_code_point(s, i);
        switch (cp) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (cp > 0xFFFF) {
                cp -= 0x10000;
                append_hex4(out, 0xD800 + (cp >> 10));
                append_hex4(out, 0xDC00 + (cp & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
        }
    }
    out += '"';
}

class Writer {
  public:
    Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

    void write(const Json& v, int level) {
        switch (v.type()) {
        case Json::value_t::object:
            write_object(v, level);
            break;
        case Json::value_t::array:
            write_array(v, level);
            break;
        case Json::value_t::string:
            write_string(out_, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out_ += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out_ += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out_ += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out_ += format_double(v.get<double>());
            break;
        default:
            out_ += "null";
            break;
        }
    }

  private:
    void newline(int level) {
        if (indent_ < 0)
            return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level * indent_), ' ');
    }

    void separator() { out_ += indent_ < 0 ? ", " : ","; }

    void write_object(const Json& v, int level) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            if (!first)
                separator();
            first = false;
            newline(level + 1);
            write_string(out_, key);
            out_ += ": ";
            write(value, level + 1);
        }
        newline(level);
        out_ += '}';
    }

    void write_array(const Json& v, int level) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : v) {
            if (!first)
                separator();
            first = false;
            newline(level + 1);
            write(element, level + 1);
        }
        newline(level);
        out_ += ']';
    }

    std::string& out_;
    int indent_;
};

} // namespace

Json parse_json(std::string_view text) {
    // The library's reader takes a NUL byte for the end of the input, so "123<NUL>junk" would
    // read as 123. No JSON text holds a raw NUL (not even inside a string), so refuse it outright.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw JsonParseError("NUL byte at offset " + std::to_string(nul) + " of the JSON text");
    Json root;
    DomBuilder builder(root);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok)
        throw JsonParseError(builder.error().empty() ? "invalid JSON" : builder.error());
    return root;
}

std::string format_double(double value) {
    if (!std::isfinite(value))
        return "null"; // never produced by parsing; JSON has no literal for it
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    // sci is "[-]d[.ddd]e±XX": take it apart into sign, digits and decimal exponent.
    std::size_t e_pos = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    if (exponent < -4 || exponent >= 16)
        return std::string(sci);

    bool negative = sci[0] == '-';
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

std::string to_json_text(const Json& value, int indent) {
    std::string out;
    Writer(out, indent).write(value, 0);
    return out;
}

std::string to_file_form(const Json& value) {
    return to_json_text(value, 4);
}

} // namespace folio::project
