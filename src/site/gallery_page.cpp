/*
 * Builds the HTML page of one project gallery from the files in the project's folder
 * munkaim/<slug>. list_gallery_files sorts the folder's names into texts, videos and pictures.
 * gallery_page_markup then writes the header, with a description cut from the first usable text,
 * followed by the title, a home link, and one grid item per file: text panels first, then video
 * players with inline script controls, then pictures. Each picture is looked up through a
 * RenderContext whose ImagePriority is created fresh for each page, and every asset path is made
 * relative to the page's folder by _rel_to_page.
 */
#include "site/gallery_page.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/process.hpp"
#include "common/ascii.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/html_text.hpp"
#include "common/paths.hpp"
#include "common/utf8.hpp"
#include "images/srcset.hpp"
#include "project/slug.hpp"
#include "render/blocks.hpp"
#include "render/fields.hpp"
#include "render/markup.hpp"
#include "site/icons.hpp"
#include "site/page_writer.hpp"

namespace folio::site {

namespace fs = std::filesystem;

namespace {

using render::Attr;
using render::element;
using render::start_tag;

// Matching ignores case because the name is lowered first, so "CLIP.MP4" matches ".mp4". The
// endings passed in must therefore be written in lower case.
bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
    const std::string lower = ascii_lower(name);
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view ending) { return lower.ends_with(ending); });
}

// White space as the text panels count it: space separators and the characters of the
// white-space, paragraph-separator and segment-separator bidirectional classes.
bool blank(std::string_view text) {
    // Callers pass text that text_panel has already checked as valid UTF-8, so each U8_NEXT step
    // reads one whole code point and advances i past it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const auto direction = u_charDirection(c);
        if (u_charType(c) != U_SPACE_SEPARATOR && direction != U_WHITE_SPACE_NEUTRAL &&
            direction != U_BLOCK_SEPARATOR && direction != U_SEGMENT_SEPARATOR) {
            return false;
        }
    }
    // An empty text also counts as blank, because the loop never runs.
    return true;
}

// `text` as a single-quoted script string whose characters also pass unchanged through an
// attribute value and a script element: quotes, backslashes, ampersands, angle brackets and
// control characters become \xNN escapes.
std::string script_string(std::string_view text) {
    // Each byte is escaped separately, and bytes 0x80 and above pass through unchanged, so
    // multi-byte UTF-8 characters stay intact. For example, a'b becomes 'a\x27b'. The five-byte
    // buffer holds the backslash, the x, two hex digits and the terminating NUL.
    std::string out = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '\'' || c == '"' || c == '\\' || c == '&' || c == '<' || c == '>') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// All three player buttons share this one inline style.
constexpr std::string_view BUTTON_STYLE =
    "background:rgba(0,0,0,0.5);color:#fff;border:none;border-radius:4px;padding:4px 10px;"
    "font-size:18px;cursor:pointer;";

// The player's pictures, 18 px in the button's text colour: a speaker, a crossed-out speaker and
// the four corners of a full screen. Drawn the same by every browser, with no font needed.
constexpr std::string_view SPEAKER_ICON =
    "<path fill='currentColor' d='M3 9v6h4l5 5V4L7 9H3z'/>"
    "<path fill='none' stroke='currentColor' stroke-width='2' d='M15.5 8.5a5 5 0 0 1 0 7M18 6a8.5 "
    "8.5 0 0 1 0 12'/>";
constexpr std::string_view MUTED_ICON =
    "<path fill='currentColor' d='M3 9v6h4l5 5V4L7 9H3z'/>"
    "<path fill='none' stroke='currentColor' stroke-width='2' d='M15 9l6 6M21 9l-6 6'/>";
constexpr std::string_view FULL_SCREEN_ICON =
    "<path fill='none' stroke='currentColor' stroke-width='2' d='M4 9V4h5M15 4h5v5M20 15v5h-5M9 "
    "20H4v-5'/>";

// The mute button holds the speaker icon first and the muted icon second, starting hidden. The
// volumechange handler in player_script toggles children 0 and 1 by position, so that order must
// be kept.
std::string icon(std::string_view paths, bool shown = true) {
    return "<svg viewBox='0 0 24 24' width='18' height='18' aria-hidden='true' focusable='false' "
           "style='display:" +
           std::string(shown ? "block" : "none") + ";'>" + std::string(paths) + "</svg>";
}

// The script that gives the player its remaining behaviour: play on a click of the video, the
// box and controls sized to the video, keys, the position slider and the buttons' states.
std::string player_script(const std::string& id) {
    // `id` arrives already quoted by script_string and is pasted straight into getElementById. The
    // controls are found from the video's parent, so the video must stay a direct child of the
    // element that also holds .video-controls. The bar is sized to the video width minus 24 px,
    // with a floor of 200 px, so a 640 px video gets a 616 px bar. The slider value is a
    // percentage, and the arrow keys step 5 seconds.
    return "(function(){var v=document.getElementById(" + id +
           ");if(!v)return;var box=v.parentElement;"
           "var play=box.querySelector('.play-btn'),seek=box.querySelector('input[type=range]'),"
           "mute=box.querySelector('.mute-btn'),bar=box.querySelector('.video-controls');"
           "function toggle(){if(v.paused){v.play();}else{v.pause();}}"
           "function seekTo(t){if(v.fastSeek){try{v.fastSeek(t);return;}catch(e){}}"
           "v.currentTime=t;}"
           "function size(){try{var w=v.getBoundingClientRect().width;if(w){"
           "bar.style.width=Math.max(200,Math.floor(w-24))+'px';bar.style.left='50%';"
           "bar.style.transform='translateX(-50%)';}}catch(e){}}"
           "v.addEventListener('click',toggle);"
           "v.addEventListener('loadedmetadata',function(){try{"
           "if(v.videoWidth&&v.videoHeight){box.style.aspectRatio=v.videoWidth+'/'+v.videoHeight;}"
           "box.style.maxWidth='1100px';box.style.margin='0 auto';box.style.position='relative';"
           "v.style.maxWidth='100%';v.style.maxHeight='calc(80vh - 80px)';"
           "v.style.objectFit='contain';size();window.addEventListener('resize',size);"
           "}catch(e){}});"
           "v.addEventListener('keydown',function(e){"
           "var d=isFinite(v.duration)?v.duration:0;"
           "if(e.code==='Space'){e.preventDefault();toggle();}"
           "else if(e.code==='ArrowLeft'){e.preventDefault();seekTo(Math.max(0,v.currentTime-5));}"
           "else if(e.code==='ArrowRight'){e.preventDefault();"
           "seekTo(Math.min(d,v.currentTime+5));}});"
           "v.addEventListener('timeupdate',function(){if(v.duration){"
           "seek.value=Math.floor(v.currentTime/v.duration*100);}});"
           "v.addEventListener('play',function(){play.textContent='\u275A\u275A';"
           "play.setAttribute('aria-label','Szünet');});"
           "v.addEventListener('pause',function(){play.textContent='\u25BA';"
           "play.setAttribute('aria-label','Lejátszás');});"
           "v.addEventListener('volumechange',function(){var i=mute.children;"
           "i[0].style.display=v.muted?'none':'block';i[1].style.display=v.muted?'block':'none';"
           "mute.setAttribute('aria-label',v.muted?'Hang bekapcsolása':'Némítás');});"
           "})();";
}

// The srcset returned for the project folder, its paths made page-relative, one candidate per
// line after the first (a line break and 32 spaces before each).
std::string page_relative_srcset(std::string_view srcset, std::string_view slug) {
    // The loop runs while start <= size so that the piece after the last comma is also read. When
    // no comma is found, start becomes size+1 and the loop ends. An empty srcset gives an empty
    // result.
    std::string out;
    std::size_t start = 0;
    while (start <= srcset.size()) {
        auto comma = srcset.find(',', start);
        if (comma == std::string_view::npos) {
            comma = srcset.size();
        }
        // Pieces that are empty, or have no space between the URL and the descriptor, are skipped.
        // The URL is split off at the last space. For example, "munkaim/a/x-480.jpg 480w,
        // munkaim/a/x-960.jpg 960w" with slug "a" becomes "x-480.jpg 480w," then a new line and
        // "x-960.jpg 960w".
        std::string_view piece = srcset.substr(start, comma - start);
        start = comma + 1;
        const auto first = piece.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string_view::npos) {
            continue;
        }
        piece = piece.substr(first, piece.find_last_not_of(" \t\n\r\f\v") - first + 1);
        const auto space = piece.rfind(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        if (!out.empty()) {
            out += ",\n" + std::string(32, ' ');
        }
        out += _rel_to_page(piece.substr(0, space), slug);
        out += " ";
        out += piece.substr(space + 1);
    }
    return out;
}

// The project-relative path of a picture of the project's folder.
std::string gallery_picture(std::string_view slug, std::string_view file_name) {
    // The slug and file name are joined as given, with no percent-encoding.
    return "munkaim/" + std::string(slug) + "/" + std::string(file_name);
}

std::string image_item(std::string_view file_name, std::string_view slug,
                       render::RenderContext& ctx) {
    // A priority count is taken before the lookup, so every picture item uses one, even when its
    // lookup fails.
    const bool high = ctx.priority.high_priority_picture();
    const std::string path = gallery_picture(slug, file_name);
    images::SrcSet found;
    try {
        // When the lookup throws, the picture falls back to its percent-encoded path with no
        // variants.
        found = ctx.picture(path);
    } catch (const std::exception&) {
        found = images::without_variants(percent_encode_path(path));
    }
    const std::string srcset = page_relative_srcset(found.srcset, slug);
    const std::string sizes = render::thumbnail_sizes(found);
    const render::PixelSize size = render::pixel_size(found);
    // srcset and sizes are written only when there is a srcset, and width and height only when the
    // size is known. The file name, HTML-escaped, serves as the alt text.
    const std::string img = start_tag("img", {{"src", _rel_to_page(found.src, slug)},
                                              {"srcset", srcset, !srcset.empty()},
                                              {"sizes", sizes, !srcset.empty()},
                                              {"alt", escape_html(file_name)},
                                              {"loading", high ? "eager" : "lazy"},
                                              {"fetchpriority", "high", high},
                                              {"width", size.width, size.known()},
                                              {"height", size.height, size.known()}});
    // The WebP candidates are made page-relative in the same way before with_webp wraps the img.
    return element(
               "div",
               {{"class", "gallery-item"}, {"onclick", "openLightbox(this.querySelector('img'))"}},
               render::with_webp(page_relative_srcset(found.webp_srcset, slug), sizes, img)) +
           "\n";
}

} // namespace

// The checks run in this order and the first match wins. For example, "Notes.TXT" is text,
// "clip.MOV" is video, and "a.gif" is other.
GalleryKind gallery_kind(std::string_view file_name) {
    if (ends_with_any(file_name, {".txt"})) {
        return GalleryKind::text;
    }
    if (ends_with_any(file_name, {".mp4", ".webm", ".mov"})) {
        return GalleryKind::video;
    }
    if (ends_with_any(file_name, {".jpg", ".jpeg", ".png", ".webp"})) {
        return GalleryKind::picture;
    }
    return GalleryKind::other;
}

GalleryFiles list_gallery_files(const fs::path& root, const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // An error opening or stepping through the folder ends the listing quietly with what has been
    // gathered so far, so a missing folder gives empty lists. An entry whose kind cannot be read
    // counts as not being a directory and is kept.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (it->is_directory(kind_error)) {
            continue;
        }
        // Entries for which lies_inside(root, path) is false are reported on the console and left
        // out of every list.
        if (!lies_inside(root, it->path())) {
            console_line("Passed over " + it->path().string() +
                         ": it leads outside the project folder");
            continue;
        }
        names.push_back(it->path().filename().string());
    }
    // Byte order of UTF-8 is code-point order.
    std::sort(names.begin(), names.end());
    GalleryFiles files;
    for (auto& name : names) {
        switch (gallery_kind(name)) {
        case GalleryKind::text:
            files.texts.push_back(std::move(name));
            break;
        case GalleryKind::video:
            files.videos.push_back(std::move(name));
            break;
        case GalleryKind::picture:
            files.images.push_back(std::move(name));
            break;
        // Names of other kinds, such as .gif files or names with no extension, are dropped.
        case GalleryKind::other:
            break;
        }
    }
    return files;
}

std::string _rel_to_page(std::string_view path, std::string_view slug) {
    std::string_view rest = path;
    // Leading slashes are stripped so that every path is read as project-relative.
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
    }
    // Any absolute root serves: only the relation between the two paths matters.
    const fs::path root = "/project";
    // For example, with slug "a", "munkaim/a/x.jpg" gives "x.jpg" and "assets/logo.png" gives
    // "../../assets/logo.png".
    const fs::path target = (root / fs::path(rest)).lexically_normal();
    const fs::path page_folder = (root / "munkaim" / fs::path(slug)).lexically_normal();
    const fs::path relative = target.lexically_relative(page_folder);
    // When lexically_relative finds no relation between the two paths, the input is returned
    // unchanged.
    if (relative.empty()) {
        return std::string(path);
    }
    return relative.generic_string();
}

std::string text_panel(const fs::path& file) {
    std::string raw;
    try {
        // A file that cannot be read, or that is not valid UTF-8, gives no panel.
        raw = read_file(file);
    } catch (const std::exception&) {
        return "";
    }
    if (!is_valid_utf8(raw)) {
        return "";
    }
    std::string text;
    text.reserve(raw.size());
    // A CRLF pair counts as a single break, and a lone CR or LF is also a break. Everything else
    // is copied as markup without escaping; plain_words strips the same tags when building the
    // description.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                ++i;
            }
            text += "<br>";
        } else if (raw[i] == '\n') {
            text += "<br>";
        } else {
            text += raw[i];
        }
    }
    // The blank check runs after the breaks have become <br>, so a file holding only line breaks
    // is not blank here.
    if (blank(text)) {
        return "";
    }
    // grid-column 1 / -1 makes the panel span every column of the gallery grid.
    return element(
               "div",
               {{"class", "gallery-item full-row"},
                {"style", "grid-column:1 / -1; cursor: default; padding: 20px; overflow-y: "
                          "auto; display:flex; align-items:center; "
                          "background:rgba(0,0,0,0.2); width:100%;"}},
               element("div", {{"style", "text-align:left; color:inherit; width:100%;"}}, text)) +
           "\n";
}

std::string player_name(std::string_view file_name) {
    // Names made only of ASCII letters, digits, '.', '-' and '_' are used as they stand, so
    // "clip-1.mp4" gets the player id "video_clip-1.mp4_".
    const bool plain =
        !file_name.empty() && std::all_of(file_name.begin(), file_name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
        });
    if (plain) {
        return std::string(file_name);
    }
    // FNV-1a: the same name gives the same player name on every run and machine.
    std::uint32_t hash = 2166136261u;
    for (const char c : file_name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", hash);
    // Other names become their slug plus eight hex digits of the hash, or "video" plus the digits
    // when the slug is empty. The hash keeps apart names that slugify to the same text, unless
    // their hashes collide.
    const std::string slug = project::slugify(file_name);
    return (slug.empty() ? std::string("video") : slug) + "-" + digits;
}

std::optional<DisplaySize> video_display_size(const fs::path& file) {
    // The demuxer guesses the format here: only the size is read, nothing is written, and only
    // local files may be opened ("file:" keeps a colon in a name from naming a protocol).
    const auto result = app::run_and_capture(
        {"ffprobe", "-v", "error", "-protocol_whitelist", "file", "-select_streams", "V:0",
         "-show_entries", "stream=width,height:stream_side_data=rotation:stream_tags=rotate", "-of",
         "json", "file:" + file.string()});
    // The result is empty when ffprobe cannot be started or exits with an error. Missing or
    // ill-typed JSON fields throw and are caught below, which also gives an empty result.
    if (!result || result->exit_code != 0) {
        return std::nullopt;
    }
    try {
        const Json answer = Json::parse(result->out);
        const Json& stream = answer.at("streams").at(0);
        DisplaySize size{stream.at("width").get<int>(), stream.at("height").get<int>()};
        if (size.width <= 0 || size.height <= 0) {
            return std::nullopt;
        }
        // A rotate tag is read first, and a numeric rotation entry in the side data overrides it.
        double rotation = 0;
        if (const auto tags = stream.find("tags");
            tags != stream.end() && tags->contains("rotate")) {
            rotation = std::stod(tags->at("rotate").get<std::string>());
        }
        if (const auto data = stream.find("side_data_list"); data != stream.end()) {
            for (const auto& entry : *data) {
                if (const auto turn = entry.find("rotation");
                    turn != entry.end() && turn->is_number()) {
                    rotation = turn->get<double>();
                }
            }
        }
        // Quarter turns in either direction swap the two sides. For example, 1920x1080 with a
        // rotation of -90 or 270 becomes 1080x1920, while 180 leaves the size as it is.
        if (std::lround(std::abs(rotation)) % 180 == 90) {
            std::swap(size.width, size.height);
        }
        return size;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string video_player(std::string_view file_name, const std::optional<DisplaySize>& shown) {
    // Both source elements name the same file and differ only in the declared type, so the browser
    // uses the first type it accepts.
    const std::string file = percent_encode_path(file_name);
    const std::string name = player_name(file_name);
    const std::string player_id = "video_" + name + "_";
    const std::string id = script_string(player_id);
    // Each handler looks the video up by its id instead of by its position in the markup.
    const std::string find = "var v=document.getElementById(" + id + ");";

    std::string video = "<video class=\"video-bg\" id=\"" + player_id +
                        "\" playsinline preload=\"metadata\" tabindex=\"0\" "
                        "style=\"max-width:100%;max-height:calc(80vh - 80px);object-fit:contain;"
                        "display:block;margin:0 auto;\">";
    video += start_tag("source", {{"src", file}, {"type", "video/webm"}});
    video += start_tag("source", {{"src", file}, {"type", "video/mp4"}});
    video += "A böngésző nem támogatja a videó lejátszását.</video>\n";

    // The buttons' looks follow the video's own events (the player script).
    const std::string play = find + "if(v.paused){v.play();}else{v.pause();}";
    // A slider value of 25 on a 120-second video seeks to 30 seconds. Nothing happens while the
    // duration is not finite.
    const std::string seek =
        find + "if(isFinite(v.duration)){v.currentTime=this.value/100*v.duration;}";
    const std::string mute = find + "v.muted=!v.muted;";
    // Full screen is requested on the enclosing gallery item rather than on the video, so the
    // controls stay visible in full screen.
    const std::string fullscreen =
        "var box=this.closest('.gallery-item');if(box.requestFullscreen){box.requestFullscreen();}"
        "else if(box.webkitRequestFullscreen){box.webkitRequestFullscreen();}"
        "else if(box.msRequestFullscreen){box.msRequestFullscreen();}";

    std::string controls;
    controls += element("button",
                        {{"type", "button"},
                         {"class", "play-btn"},
                         {"aria-label", "Lejátszás"},
                         {"onclick", play},
                         {"style", BUTTON_STYLE}},
                        "\u25BA");
    controls += start_tag("input", {{"type", "range"},
                                    {"min", "0"},
                                    {"max", "100"},
                                    {"value", "0"},
                                    {"aria-label", "Lejátszási pozíció"},
                                    {"style", "flex:1;"},
                                    {"oninput", seek}});
    controls += element("button",
                        {{"type", "button"},
                         {"class", "mute-btn"},
                         {"aria-label", "Némítás"},
                         {"onclick", mute},
                         {"style", BUTTON_STYLE}},
                        icon(SPEAKER_ICON) + icon(MUTED_ICON, false));
    controls += element("button",
                        {{"type", "button"},
                         {"class", "fullscreen-btn"},
                         {"aria-label", "Teljes képernyő"},
                         {"onclick", fullscreen},
                         {"style", BUTTON_STYLE}},
                        icon(FULL_SCREEN_ICON));

    std::string content = video;
    content += element("div", {{"class", "video-overlay"}}) + "\n";
    content += element("div",
                       {{"class", "video-controls"},
                        {"style", "position:absolute;bottom:12px;left:12px;right:12px;z-index:30;"
                                  "display:flex;align-items:center;gap:10px;"}},
                       controls) +
               "\n";
    content += element("script", {}, player_script(id));
    std::string box_style = "grid-column:1 / -1; margin:0 auto;max-width:1100px;max-height:80vh;"
                            "overflow:hidden;position:relative;margin-bottom: 18px; width:100%;";
    // When the probe found a size, the box gets that aspect ratio before the video's metadata
    // loads. The player script later sets it again from videoWidth and videoHeight.
    if (shown) {
        box_style += "aspect-ratio:" + std::to_string(shown->width) + "/" +
                     std::to_string(shown->height) + ";";
    }
    return element("div",
                   {{"class", "gallery-item video-box full-row custom-player-" + name},
                    {"style", box_style}},
                   content) +
           "\n";
}

namespace {

// The characters of `text` without its tags, each run of white space (line breaks included) a
// single blank, no blank at either end. Tags that end a line or a block (br, p, div, li, h1-h6)
// part words; the others (b, a, em) do not.
std::string plain_words(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            // A '<' with no matching '>' ends the scan, and the rest of the text is dropped.
            const auto end = text.find('>', i);
            std::string_view tag =
                text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
            // The tag name is read after any slashes and up to the first character that is not
            // alphanumeric, so "</P>", "<br/>" and "<li class=x>" all match their names.
            while (tag.starts_with('/')) {
                tag.remove_prefix(1);
            }
            std::string name;
            for (const char t : tag) {
                if (!std::isalnum(static_cast<unsigned char>(t))) {
                    break;
                }
                name += ascii_lower(t);
            }
            for (const std::string_view parting :
                 {"br", "p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6"}) {
                pending_blank = pending_blank || name == parting;
            }
            if (end == std::string_view::npos) {
                break;
            }
            i = end;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            pending_blank = true;
        } else {
            // A blank is written only before a following character and only once text exists, so
            // there is never a blank at either end. For example, "<p>Hello</p><p>world</p>" gives
            // "Hello world", while "<b>Hel</b>lo" gives "Hello".
            if (pending_blank && !out.empty()) {
                out += ' ';
            }
            pending_blank = false;
            out += c;
        }
    }
    return out;
}

// `text` whole when it has fewer than `limit` characters (code points); otherwise cut after its
// last word that, with "…", stays under the limit (mid-word only when one word is that long).
std::string cut_at_word(const std::string& text, std::size_t limit) {
    std::vector<std::size_t> starts; // byte offset of each character
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so each character is counted by
        // its first byte only.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    if (starts.size() < limit) {
        return text;
    }
    const std::size_t keep = limit - 2; // characters before "…", the whole under `limit`
    // With a limit of 155, a text of 154 characters is returned whole. From 155 characters on, the
    // cut comes at or before the start of character 153, at the last space found there. The result
    // is at most 153 characters plus "…". The cut falls mid-word when no space lies after the
    // text's first byte.
    std::size_t end = starts[keep];
    const auto blank = text.rfind(' ', end);
    if (blank != std::string::npos && blank > 0) {
        end = blank;
    }
    return text.substr(0, end) + "\u2026";
}

} // namespace

std::string gallery_description(const fs::path& folder, const GalleryFiles& files) {
    constexpr std::size_t LIMIT = 155;
    // Texts are tried in sorted order. Only a file that also yields a panel on the page may supply
    // the description; it is then read again and stripped of tags. The description is empty when
    // no text qualifies.
    for (const auto& name : files.texts) {
        const std::string panel = text_panel(folder / name);
        if (panel.empty()) {
            continue;
        }
        std::string raw;
        try {
            raw = read_file(folder / name);
        } catch (const std::exception&) {
            continue;
        }
        const std::string words = plain_words(raw);
        if (!words.empty()) {
            return cut_at_word(words, LIMIT);
        }
    }
    return {};
}

std::vector<std::string> gallery_pictures(std::string_view slug, const GalleryFiles& files) {
    std::vector<std::string> paths;
    // The pictures come in the same order as the page's picture items, and the paths are
    // project-relative.
    for (const auto& image : files.images) {
        paths.push_back(gallery_picture(slug, image));
    }
    return paths;
}

std::string gallery_page_markup(const fs::path& root, std::string_view name, std::string_view slug,
                                const Json& document, const std::vector<std::string>& navigation,
                                const GalleryFiles& files, render::PictureLookup& pictures) {
    images::ImagePriority priority;
    // The priority counter lives only for this page and is shared through ctx by every picture
    // item.
    render::RenderContext ctx{pictures, priority};
    const std::string site_title = site_title_text(document);
    const Json& page_titles = page_titles_of(document);

    const fs::path folder = root / "munkaim" / fs::path(slug);
    const auto site_description = document.find("site_description");
    std::string out;
    // Depth 2 matches the page's place two folders below the site root (munkaim/<slug>/), which
    // the "../../index.html" home link below also assumes.
    write_header(
        out, name, site_title, &navigation, &page_titles, gallery_description(folder, files),
        site_description != document.end() ? page_text(*site_description, "site_description")
                                           : std::string(),
        2, icon_links(document, link_prefix(2)));
    out += start_tag("div", {{"class", "container"}});
    out += element(
        "div", {{"class", "center-wrapper"}},
        element("div", {{"class", "section-title"}}, name) +
            element("p", {}, element("a", {{"href", "../../index.html"}}, "\u2190 Back to Home")));
    out += start_tag("div", {{"class", "gallery-grid"}});
    out += "\n";

    bool found_content = false;
    // A text counts as content only when its panel is not empty, while every video and picture
    // counts.
    for (const auto& text : files.texts) {
        const std::string panel = text_panel(folder / text);
        if (!panel.empty()) {
            found_content = true;
            out += panel;
        }
    }
    for (const auto& video : files.videos) {
        found_content = true;
        // Each video is probed with ffprobe, one process per video, while the page is built.
        out += video_player(video, video_display_size(folder / video));
    }
    for (const auto& image : files.images) {
        found_content = true;
        out += image_item(image, slug, ctx);
    }
    if (!found_content) {
        out += element(
            "p", {{"style", "grid-column: 1/-1; text-align:center; color:inherit; opacity:0.8;"}},
            "No content found in " + element("code", {}, "munkaim/" + std::string(slug)) + ".");
    }
    // These close the gallery grid and then the container.
    out += "</div></div>";
    write_footer(out, document, 2);
    return out;
}

} // namespace folio::site
