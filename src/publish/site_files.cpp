/*
 * Builds the list of files that publishing sends, starting from the generation record and
 * following the addresses that generated pages and stylesheets name. A small start-tag scanner
 * reads markup, skips comments and the raw text of script and style, and collects src, href,
 * srcset, poster and style addresses, while a url() scanner handles CSS. Each address is resolved
 * lexically against the naming file's folder, and take() admits a path once after its refusal,
 * existence, containment and regular-file checks. Admitted pages and stylesheets go on a work
 * stack so their own addresses are read in turn, and a final stable sort by upload_rank fixes the
 * order.
 */
#include "publish/site_files.hpp"

#include "common/ascii.hpp"
#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"
#include "site/generation_record.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

void append_utf8(std::string& out, unsigned long code) {
    // Zero, surrogates and values above U+10FFFF become U+FFFD; otherwise standard UTF-8 lengths
    // apply, e.g. 0xE9 gives 0xC3 0xA9.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        out += "\xEF\xBF\xBD";
    } else if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// An attribute value with the character references that our pages and hand-written markup use
// decoded; anything else stays as written.
std::string decode_references(std::string_view value) {
    static constexpr std::array<std::pair<std::string_view, char>, 6> NAMED{{
        {"amp;", '&'},
        {"lt;", '<'},
        {"gt;", '>'},
        {"quot;", '"'},
        {"apos;", '\''},
        {"#39;", '\''},
    }};
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '&') {
            out += value[i];
            continue;
        }
        // The text after the '&', which the named table and the numeric forms are matched against.
        const std::string_view rest = value.substr(i + 1);
        bool done = false;
        for (const auto& [name, c] : NAMED) {
            if (rest.starts_with(name)) {
                out += c;
                // Moves i onto the ';' so the loop's ++i steps past it; "&amp;" advances 4 then 1.
                i += name.size();
                done = true;
                break;
            }
        }
        if (!done && rest.starts_with('#')) {
            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            const char* first = rest.data() + (hex ? 2 : 1);
            const char* end = rest.data() + rest.size();
            unsigned long code = 0;
            // For "&#233;" first points at "233;", parsing stops at ';' with code 233; a number
            // too large for unsigned long fails here and the text stays literal.
            const auto [stop, error] = std::from_chars(first, end, code, hex ? 16 : 10);
            // Needs at least one digit and a closing ';', so "&#65" or "&#x;" are copied as
            // written.
            if (error == std::errc() && stop != first && stop != end && *stop == ';') {
                append_utf8(out, code);
                // stop - rest.data() is the length of "#233", 4; adding 1 leaves i on the ';',
                // which ++i then passes.
                i += std::size_t(stop - rest.data()) + 1;
                done = true;
            }
        }
        if (!done) {
            // Only the '&' is emitted here; the characters after it are copied by later iterations
            // as ordinary text.
            out += '&';
        }
    }
    return out;
}

// Every url(...) argument of a piece of CSS, without its quotes.
void css_urls(std::string_view css, std::vector<std::string>& out) {
    for (std::size_t at = 0; at < css.size();) {
        std::size_t found = std::string_view::npos;
        // Case-insensitive search, so "URL(" in a stylesheet counts too.
        for (std::size_t i = at; i + 4 <= css.size(); ++i) {
            if (ascii_starts_with_ignoring_case(css.substr(i), "url(")) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos) {
            return;
        }
        std::size_t i = found + 4;
        while (i < css.size() && is_space(css[i])) {
            ++i;
        }
        std::string value;
        // Quoted form: the value runs to the next matching quote, e.g. url( "a b.png" ) yields a
        // b.png; scanning resumes after the quote.
        if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
            const char quote = css[i];
            const auto close = css.find(quote, i + 1);
            if (close == std::string_view::npos) {
                // An unterminated quote or parenthesis ends the scan, keeping the addresses
                // already found.
                return;
            }
            value = std::string(css.substr(i + 1, close - i - 1));
            at = close + 1;
        } else {
            const auto close = css.find(')', i);
            if (close == std::string_view::npos) {
                return;
            }
            // Unquoted form: everything up to ')' with trailing blanks trimmed; leading blanks
            // were skipped above.
            std::string_view bare = css.substr(i, close - i);
            while (!bare.empty() && is_space(bare.back())) {
                bare.remove_suffix(1);
            }
            value = std::string(bare);
            at = close + 1;
        }
        out.push_back(std::move(value));
    }
}

// The address of each candidate of a srcset: its first run of non-blank characters, without
// the commas that end a candidate that has no descriptor.
void srcset_urls(std::string_view srcset, std::vector<std::string>& out) {
    std::size_t at = 0;
    while (at < srcset.size()) {
        while (at < srcset.size() && (is_space(srcset[at]) || srcset[at] == ',')) {
            ++at;
        }
        std::size_t end = at;
        while (end < srcset.size() && !is_space(srcset[end])) {
            ++end;
        }
        std::string_view url = srcset.substr(at, end - at);
        // Reached when only blanks and commas remain.
        if (url.empty()) {
            return;
        }
        // For "a.jpg, b.jpg" the first run is "a.jpg,", so the comma is stripped and scanning
        // resumes right there, with no descriptor to skip.
        if (url.ends_with(',')) {
            while (url.ends_with(',')) {
                url.remove_suffix(1);
            }
            out.emplace_back(url);
            at = end;
            continue;
        }
        out.emplace_back(url);
        const auto comma = srcset.find(',', end);
        // A candidate with a descriptor, such as "a.jpg 1x, b.jpg 2x", skips past the next comma;
        // without one the srcset is finished.
        at = comma == std::string_view::npos ? srcset.size() : comma + 1;
    }
}

struct Tag {
    std::string name;                                            // lower case
    std::vector<std::pair<std::string, std::string>> attributes; // names lower case
    std::size_t end = 0;                                         // just after '>'
};

// Reads the start tag that begins at `at` (just after '<').
Tag read_tag(std::string_view text, std::size_t at) {
    Tag tag;
    std::size_t i = at;
    // The name stops at a blank, '>' or '/', so "<img/>" gives "img".
    while (i < text.size() && !is_space(text[i]) && text[i] != '>' && text[i] != '/') {
        tag.name += ascii_lower(text[i++]);
    }
    for (;;) {
        // A '/' between attributes is treated like a blank.
        while (i < text.size() && (is_space(text[i]) || text[i] == '/')) {
            ++i;
        }
        if (i >= text.size()) {
            // Markup that ends inside a tag leaves end at the text's end.
            tag.end = text.size();
            return tag;
        }
        if (text[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        std::string name;
        while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '>' &&
               text[i] != '/') {
            name += ascii_lower(text[i++]);
        }
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && is_space(text[i])) {
                ++i;
            }
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i];
                const auto close = text.find(quote, i + 1);
                // A quote with no partner takes the rest of the text as the value.
                const std::size_t stop = close == std::string_view::npos ? text.size() : close;
                value = std::string(text.substr(i + 1, stop - i - 1));
                i = stop == text.size() ? stop : stop + 1;
            } else {
                const std::size_t start = i;
                // An unquoted value runs until a blank or '>'.
                while (i < text.size() && !is_space(text[i]) && text[i] != '>') {
                    ++i;
                }
                value = std::string(text.substr(start, i - start));
            }
        }
        // A stray '=' with no name before it gives an empty name, and that pair is dropped; an
        // attribute without '=' keeps an empty value.
        if (!name.empty()) {
            tag.attributes.emplace_back(std::move(name), decode_references(value));
        }
    }
}

// The end of the raw text of a script or style element that starts at `at`.
std::size_t raw_text_end(std::string_view text, std::size_t at, std::string_view name) {
    const std::string closing = "</" + std::string(name);
    for (std::size_t i = at; i < text.size(); ++i) {
        // Case-insensitive, so "</SCRIPT" ends a script; without a closing tag the raw text runs
        // to the end.
        if (text[i] == '<' && ascii_starts_with_ignoring_case(text.substr(i), closing)) {
            return i;
        }
    }
    return text.size();
}

} // namespace

std::vector<std::string> referenced_addresses(std::string_view text, bool is_css) {
    std::vector<std::string> out;
    if (is_css) {
        css_urls(text, out);
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '<' as the last character cannot start a tag.
        if (text[i] != '<' || i + 1 >= text.size()) {
            continue;
        }
        if (text.substr(i).starts_with("<!--")) {
            const auto close = text.find("-->", i + 4);
            // Leaves i on the final '-' of "-->" so the loop's ++i lands on '>' and then passes
            // it; an unclosed comment hides the rest of the text.
            i = close == std::string_view::npos ? text.size() : close + 2;
            continue;
        }
        // Only a letter starts a tag, so end tags, "<!DOCTYPE" and a bare "< " are passed over.
        if (!is_ascii_letter(text[i + 1])) {
            continue;
        }
        const Tag tag = read_tag(text, i + 1);
        for (const auto& [name, value] : tag.attributes) {
            if (name == "src" || name == "poster" ||
                (name == "href" && (tag.name == "a" || tag.name == "area" || tag.name == "link"))) {
                out.push_back(value);
            } else if (name == "srcset") {
                srcset_urls(value, out);
            } else if (name == "style") {
                css_urls(value, out);
            }
        }
        // Puts i on the tag's '>' so scanning resumes after the tag, not inside its attribute
        // values.
        i = tag.end == 0 ? i : tag.end - 1;
        // Raw text is not scanned for tags, so markup written inside a script names nothing; a
        // style body is read as CSS.
        if (tag.name == "script" || tag.name == "style") {
            const auto end = raw_text_end(text, tag.end, tag.name);
            if (tag.name == "style") {
                css_urls(text.substr(tag.end, end - tag.end), out);
            }
            // Resumes at the '<' of the closing tag, which the letter test then passes over.
            i = end == 0 ? i : end - 1;
        }
    }
    return out;
}

Resolution resolve_address(std::string_view address, std::string_view from) {
    Resolution result;
    while (!address.empty() && is_space(address.front())) {
        address.remove_prefix(1);
    }
    while (!address.empty() && is_space(address.back())) {
        address.remove_suffix(1);
    }
    // An address that begins with a scheme or "//" names another host, and "#..." only a place in
    // the same page, so all three resolve to nothing with neither flag set.
    if (address.empty() || address.starts_with('#') || address.starts_with("//") ||
        begins_with_scheme(address)) {
        return result;
    }
    // "page.html?x#y" becomes "page.html"; "?x" alone becomes empty and resolves to nothing.
    address = address.substr(0, address.find_first_of("?#"));
    if (address.empty() || address.ends_with('/')) {
        return result;
    }
    const auto decoded = percent_decode(address);
    // percent_decode gives nothing for escapes it cannot decode, which is reported as malformed
    // rather than ignored.
    if (!decoded) {
        result.malformed = true;
        return result;
    }
    std::string joined;
    if (decoded->starts_with('/')) {
        joined = *decoded;
    } else {
        // A relative address joins the folder of `from`: from "work/index.html",
        // "../img/a%20b.jpg" becomes "/work/../img/a b.jpg".
        const auto slash = from.rfind('/');
        joined = "/" +
                 (slash == std::string_view::npos ? std::string()
                                                  : std::string(from.substr(0, slash + 1))) +
                 *decoded;
    }
    // Lexically, against a root of its own: ".." that would climb above it is outside.
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Using <= lets the segment after the last '/' be read as well.
    while (at <= joined.size()) {
        auto slash = joined.find('/', at);
        if (slash == std::string::npos) {
            slash = joined.size();
        }
        const std::string part = joined.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // From "index.html", "../x.png" joins to "/../x.png", and its ".." finds no segment to
            // remove, so it is outside.
            if (parts.empty()) {
                result.outside = true;
                return result;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // An address such as "." collapses to no segments and names no file.
    if (parts.empty()) {
        return result;
    }
    // The result has no leading '/': the earlier example gives "img/a b.jpg".
    std::string path;
    for (const auto& part : parts) {
        if (!path.empty()) {
            path += '/';
        }
        path += part;
    }
    result.path = std::move(path);
    return result;
}

std::optional<Refusal> never_published(std::string_view path) {
    const auto slash = path.rfind('/');
    // The last segment, which the temporary-file test checks in any folder.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Matched only at the root, so "sub/projekt.json" may be published.
    if (path == "projekt.json") {
        return Refusal{"project_document", "the project document"};
    }
    if (path == ".folio" || path.starts_with(".folio/")) {
        return Refusal{"own_files", "the program's own files"};
    }
    if (path.starts_with("projekt.json.unreadable-")) {
        return Refusal{"kept_aside", "an unreadable project document kept aside"};
    }
    // Only names starting with '.' count as temporary; a plain "notes.tmp-1" is not refused.
    if (name.starts_with('.') &&
        (name.find(".tmp-") != std::string_view::npos || name.ends_with(".folio-part"))) {
        return Refusal{"temporary", "a temporary file"};
    }
    return std::nullopt;
}

int upload_rank(std::string_view path) {
    // These exact root paths get their own ranks; "sub/style.css" falls to its extension and ranks
    // 2 like any other file.
    if (path == "style.css") {
        return 3;
    }
    if (path == "lightbox.js") {
        return 4;
    }
    if (path == "sitemap.xml") {
        return 6;
    }
    const std::string extension = lowercase_extension(path);
    if (extension == ".html" || extension == ".htm") {
        return 5;
    }
    for (const char* picture : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".svg", ".avif"}) {
        if (extension == picture) {
            return 0;
        }
    }
    for (const char* video : {".mp4", ".webm", ".mov", ".m4v", ".ogv"}) {
        if (extension == video) {
            return 1;
        }
    }
    return 2;
}

std::optional<SiteFiles> site_file_set(const fs::path& root) {
    // Without a generation record there is no set at all, which differs from an empty set.
    const auto record = site::read_generation_record(root);
    if (!record) {
        return std::nullopt;
    }
    SiteFiles result;
    std::set<std::string> seen;
    std::vector<std::string> pending;
    // Each refusal is both printed and recorded, in the order found.
    auto skip = [&](const std::string& path, Refusal why) {
        console_line("Not published: " + path + " (" + why.reason + ")");
        result.skipped.push_back({path, std::move(why)});
    };
    // Takes a path into the set once; true when it is a file the set holds.
    auto take = [&](const std::string& path, bool must_exist) {
        // A path named by many pages is checked, taken or skipped once.
        if (!seen.insert(path).second) {
            return;
        }
        // Refused names are rejected before the disk is touched.
        if (auto why = never_published(path)) {
            skip(path, std::move(*why));
            return;
        }
        const fs::path file = root / fs::path(path);
        std::error_code error;
        // fs::status follows links, so a link to an existing regular file passes the existence and
        // file tests.
        const auto status = fs::status(file, error);
        if (error || !fs::exists(status)) {
            // The optional root extras are passed over silently when absent; named files are
            // reported as missing.
            if (must_exist) {
                skip(path, {"missing", "missing"});
            }
            return;
        }
        // Checked after existence, so a link leading out of the root is reported as outside rather
        // than missing.
        if (!lies_inside(root, file)) {
            skip(path, {"outside", "outside the project folder"});
            return;
        }
        if (!fs::is_regular_file(status)) {
            skip(path, {"not_a_file", "not a file"});
            return;
        }
        // Every admitted file also goes on the work stack; only pages and stylesheets are then
        // read.
        result.files.push_back(path);
        pending.push_back(path);
    };
    for (const auto& path : record->files) {
        take(path, true);
    }
    for (const char* extra : {"robots.txt", "favicon.ico", "CNAME"}) {
        take(extra, false);
    }
    // The files that name others: the generated pages and stylesheet, and any page or stylesheet
    // they lead to.
    while (!pending.empty()) {
        const std::string from = std::move(pending.back());
        pending.pop_back();
        const std::string extension = lowercase_extension(from);
        const bool css = extension == ".css";
        if (!css && extension != ".html" && extension != ".htm") {
            continue;
        }
        std::string text;
        // A file that cannot be read stays in the set; only the addresses it would name are lost.
        try {
            text = read_file(root / fs::path(from));
        } catch (const std::exception& e) {
            console_line(std::string("Cannot read ") + e.what());
            continue;
        }
        for (const auto& address : referenced_addresses(text, css)) {
            const Resolution where = resolve_address(address, from);
            if (where.outside) {
                // The "outside:" and "malformed:" prefixes keep these keys apart from real paths,
                // so each bad address is reported once however many files name it.
                if (seen.insert("outside:" + address).second) {
                    skip(address, {"outside", "outside the project folder"});
                }
            } else if (where.malformed) {
                if (seen.insert("malformed:" + address).second) {
                    skip(address, {"bad_address", "not a readable address"});
                }
            } else if (where.path) {
                take(*where.path, true);
            }
        }
    }
    // Ranks first, then paths: "a.png" (0), "style.css" (3) and "index.html" (5) go in that order,
    // and equal ranks sort by path.
    std::stable_sort(result.files.begin(), result.files.end(),
                     [](const std::string& a, const std::string& b) {
                         const int ra = upload_rank(a);
                         const int rb = upload_rank(b);
                         return ra != rb ? ra < rb : a < b;
                     });
    return result;
}

} // namespace folio::publish
