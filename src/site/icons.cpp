/*
 * Writes the site's icon files and the head links that point to them. When the document's
 * site_icon names a picture, write_site_icons asks the image code for square PNGs of 32 and 180
 * pixels. Otherwise it writes an SVG monogram of the site title. icon_links makes the same choice
 * from the same field, so the links it writes name the files of that branch.
 */
#include "site/icons.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/html_text.hpp"
#include "common/paths.hpp"
#include "images/site_icon.hpp"
#include "render/markup.hpp"

namespace folio::site {

namespace fs = std::filesystem;

namespace {

// The picture that `site_icon` names, or the empty text.
std::string icon_picture(const Json& document) {
    // Only a text value counts. A missing key or a value of any other kind gives the empty text,
    // which selects the monogram branch in both write_site_icons and icon_links.
    const auto icon = document.find("site_icon");
    return icon != document.end() && icon->is_string() ? icon->get<std::string>() : std::string();
}

// `code_point` in UTF-8.
std::string utf8_of(UChar32 code_point) {
    // U8_APPEND writes at most U8_MAX_LENGTH bytes. A code point it cannot encode sets error, and
    // the result is then the empty text, so that letter is left out.
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(bytes), length, U8_MAX_LENGTH, code_point, error);
    return error ? std::string() : std::string(bytes, static_cast<std::size_t>(length));
}

} // namespace

std::string monogram_svg(std::string_view site_title) {
    std::string letters;
    int words = 0;
    bool in_word = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(site_title.data());
    const auto length = static_cast<int32_t>(site_title.size());
    // Stops once two words have given a letter. A word is a run of code points that ICU's
    // u_isalnum accepts. Any other code point, or a malformed byte sequence (U8_NEXT then gives a
    // negative c), ends the current word. Example: "lámpa & bolt" gives "LB", "3d studio" gives
    // "3S", and a title with no letters or digits gives an empty text.
    for (int32_t i = 0; i < length && words < 2;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isalnum(c)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            letters += utf8_of(u_toupper(c));
            ++words;
        }
        in_word = true;
    }
    // The text is measured by nothing: two capitals fit the square at this size.
    const std::string font_size = words > 1 ? "28" : "36";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
           "<rect width=\"64\" height=\"64\" rx=\"12\" fill=\"#222222\"/>"
           "<text x=\"32\" y=\"50%\" dy=\".35em\" text-anchor=\"middle\" fill=\"#ffffff\" "
           "font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" font-weight=\"bold\" "
           "font-size=\"" +
           font_size + "\">" + escape_html(letters) + "</text></svg>\n";
}

std::vector<std::string> write_site_icons(const fs::path& root, const Json& document) {
    const std::string picture = icon_picture(document);
    if (picture.empty()) {
        const auto title = document.find("site_title");
        const std::string text = title != document.end() && title->is_string()
                                     ? title->get<std::string>()
                                     : std::string();
        // When favicon.svg would lie outside root, nothing is written and the empty list is
        // returned, so the record names no icon file.
        if (!lies_inside(root, root / "favicon.svg")) {
            console_line("[ERROR] Cannot write favicon.svg: it leads outside the project folder");
            return {};
        }
        write_file_atomic(root / "favicon.svg", monogram_svg(text));
        return {"favicon.svg"};
    }
    std::vector<std::string> written;
    // Each size is checked and made on its own. A failure for one still lets the other be written,
    // and only the names made without a failure are returned for the generation record.
    for (const auto& [name, size] :
         {std::pair{"favicon.png", 32}, std::pair{"apple-touch-icon.png", 180}}) {
        if (!lies_inside(root, root / name)) {
            console_line(std::string("[ERROR] Cannot write ") + name +
                         ": it leads outside the project folder");
            continue;
        }
        const std::string failure = images::write_square_icon(picture, root, root / name, size);
        if (failure.empty()) {
            written.push_back(name);
        } else {
            console_line(std::string("[ERROR] Cannot make the site icon ") + name + ": " + failure);
        }
    }
    return written;
}

std::string icon_links(const Json& document, std::string_view prefix) {
    const std::string at(prefix);
    if (icon_picture(document).empty()) {
        return render::start_tag(
            "link", {{"rel", "icon"}, {"href", at + "favicon.svg"}, {"type", "image/svg+xml"}});
    }
    return render::start_tag("link", {{"rel", "icon"},
                                      {"href", at + "favicon.png"},
                                      {"type", "image/png"},
                                      {"sizes", "32x32"}}) +
           render::start_tag("link",
                             {{"rel", "apple-touch-icon"}, {"href", at + "apple-touch-icon.png"}});
}

} // namespace folio::site
