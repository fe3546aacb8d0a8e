/*
 * Renders a page's content blocks, JSON records chosen by their "type", into HTML text, and lists
 * the picture paths each block would use. render_block dispatches to one renderer per type. Each
 * renderer reads its fields through the RenderContext, using raw for shown text and picture for
 * resolved sources with srcset and WebP variants, and composes markup with element and start_tag.
 * Several renderers also draw from ctx.priority, a running count that marks the earliest pictures
 * as high priority, so blocks must be rendered in page order. pictures_of_block repeats the
 * renderers' field names and default paths without throwing, so the two must be changed together.
 */
#include "render/blocks.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/console.hpp"
#include "common/html_text.hpp"
#include "common/paths.hpp"
#include "images/srcset.hpp"
#include "images/variants.hpp"
#include "project/slug.hpp"
#include "render/markup.hpp"
#include "theme/themes.hpp"

namespace folio::render {

namespace fs = std::filesystem;

namespace {

// Hands the lightbox the first img inside the clicked element, so the handler can sit on a wrapper
// div.
constexpr std::string_view LIGHTBOX_CLICK = "openLightbox(this.querySelector('img'))";
// sizes values: up to 768 px wide the picture fills the viewport; wider, it takes a third (grid)
// or a half (side by side).
constexpr std::string_view GRID_SIZES = "(max-width: 768px) 100vw, 33vw";
constexpr std::string_view HALF_SIZES = "(max-width: 768px) 100vw, 50vw";
// Thumbnails are shown this many pixels high (the stylesheet's .gallery-item img).
constexpr int THUMBNAIL_HEIGHT = 250;

// src and srcset of a picture field. A value that is no text cannot be a path: it is printed
// and written unchanged as src, without srcset, as for any picture that cannot be resolved.
images::SrcSet picture_sources(const Json& value, RenderContext& ctx, bool quiet = false) {
    // A text is resolved by ctx.picture into src, srcset and WebP variants.
    if (value.is_string()) {
        return ctx.picture(value.get_ref<const std::string&>());
    }
    // A number is printed as number_text gives it and any other kind as its JSON, so true becomes
    // "true" and null becomes "null".
    const std::string text = value.is_number() ? number_text(value) : value.dump();
    // Container items on the site pass quiet, so they print no console line.
    if (!quiet) {
        console_line("Picture path is not a text: " + text);
    }
    return ctx.addressed(images::without_variants(text));
}

// A field the markup takes raw (text_field), as the context shows document texts.
std::string raw_field(const RenderContext& ctx, const Json& record, std::string_view key,
                      std::string_view fallback) {
    return ctx.raw(text_field(record, key, fallback));
}

// The text of a block's `text` field with its line breaks as <br>, as the context shows it.
std::string text_lines(const RenderContext& ctx, const Json& block) {
    return ctx.raw(line_breaks(string_field(block, "text", "")));
}

// The picture field `key`, `fallback` when it is missing.
Json picture_field(const Json& record, std::string_view key, std::string_view fallback) {
    // Only a missing key takes the fallback. A key present with null or a number keeps that value,
    // which picture_sources then prints and writes as src.
    const auto it = record.find(std::string(key));
    return it == record.end() ? Json(std::string(fallback)) : *it;
}

// Shared by image_text and image_text_left: both cells are built once, and image_left only decides
// their order inside about-flex.
std::string title_and_text_block(const Json& block, bool image_left, RenderContext& ctx) {
    require_record(block);
    const Json image = picture_field(block, "image", "kepek/rolam.jpg");
    const std::string alt = raw_field(ctx, block, "alt", "kép");
    const std::string description = raw_field(ctx, block, "description", "");
    const std::string align = raw_field(ctx, block, "text_align", "left");
    const std::string title = raw_field(ctx, block, "title", "");
    const std::string text = text_lines(ctx, block);
    const std::string height = height_style(block);

    std::string img;
    // A text path gets srcset, sizes and WebP through image_tag; any other value gets only a src,
    // with no width or height.
    if (image.is_string()) {
        img = image_tag(ctx, image.get_ref<const std::string&>(), alt, HALF_SIZES);
    } else {
        img = start_tag(
            "img", {{"src", picture_sources(image, ctx).src}, {"alt", alt}, {"loading", "lazy"}});
    }
    // The section title and the text cell use one alignment style, so both line up.
    const std::string align_style = "text-align: " + align + ";";
    const std::string text_cell =
        element("div", {{"class", "about-text"}, {"style", align_style}}, element("p", {}, text));
    const std::string image_cell = element(
        "div", {{"class", "about-img"}},
        element(
            "figure", {{"style", "margin: 0; text-align: center;"}},
            element("div", {{"class", "gallery-item"}, {"onclick", LIGHTBOX_CLICK}}, img) +
                (description.empty()
                     ? std::string()
                     : element(
                           "figcaption",
                           {{"style",
                             "margin-top: 10px; font-size: 0.9em; color: inherit; opacity: 0.8;"}},
                           description))));
    // Each attribute's third member is its condition, so a block without a height writes no style
    // on the container.
    return element(
        "div", {{"class", "container"}, {"style", height, !height.empty()}},
        element("div", {{"class", "center-wrapper"}},
                element("div", {{"class", "section-title"}, {"style", align_style}}, title)) +
            element("div", {{"class", "about-flex"}},
                    image_left ? image_cell + text_cell : text_cell + image_cell));
}

// A photo grid entry's path, alt and caption.
struct GridEntry {
    // Kept as Json so that a non-text path reaches picture_sources with its kind unchanged.
    Json path;
    std::string alt;
    std::string caption;
};

// The file name of a picture path, as alt text: escaped, since a file name is no markup of the
// person's (a name such as `a"><img onerror=...>.jpg` must stay text).
std::string file_name_of(std::string_view path) {
    // Cuts after the last '/' or '\\', so both separators work: "photos/2/sea.jpg" gives
    // "sea.jpg". A path with neither separator is used whole.
    const auto cut = path.find_last_of("/\\");
    return escape_html(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

GridEntry grid_entry(const Json& entry, const RenderContext& ctx) {
    // A bare path uses its file name as both alt and caption.
    if (entry.is_string()) {
        const std::string alt = file_name_of(entry.get_ref<const std::string&>());
        return {entry, alt, alt};
    }
    if (!entry.is_object()) {
        throw RenderError("photo grid entry is neither a path nor a record: " + entry.dump());
    }
    // The path comes from string_field as text, so the get_ref below always finds a string.
    GridEntry out{Json(string_field(entry, "path", "")), raw_field(ctx, entry, "alt", ""),
                  raw_field(ctx, entry, "caption", "")};
    const std::string& path = out.path.get_ref<const std::string&>();
    // A missing alt falls back to the file name, or to a fixed word when there is no path. A
    // missing caption then copies the alt, including that fallback.
    if (out.alt.empty()) {
        out.alt = path.empty() ? "Kép" : file_name_of(path);
    }
    if (out.caption.empty()) {
        out.caption = out.alt;
    }
    return out;
}

// A thumbnail shown 250 px high: a picture marked high priority loads at once and first, the
// others when they come near the screen.
std::string thumbnail(const images::SrcSet& sources, std::string_view alt, bool high,
                      const std::string* caption = nullptr) {
    // Width and height are written only from a known size, and srcset and sizes only when a srcset
    // exists. The sizes list from images::thumbnail_sizes also goes to the WebP source. Without a
    // caption pointer no data-caption is written; gallery tiles pass none and show the name in
    // their own caption div.
    const PixelSize size = pixel_size(sources);
    const bool has_srcset = !sources.srcset.empty();
    const std::string sizes = thumbnail_sizes(sources);
    return with_webp(
        sources.webp_srcset, sizes,
        start_tag("img", {{"src", sources.src},
                          {"srcset", sources.srcset, has_srcset},
                          {"sizes", sizes, has_srcset},
                          {"alt", alt},
                          {"data-caption", caption ? *caption : "", caption != nullptr},
                          {"loading", high ? "eager" : "lazy"},
                          {"fetchpriority", "high", high},
                          {"width", size.width, size.known()},
                          {"height", size.height, size.known()}}));
}

// A missing field gives the caller's `empty`, which the caller owns, so the returned reference is
// valid only while both record and `empty` live. A field that is present but not a list throws
// instead of being skipped.
const Json& list_field(const Json& record, std::string_view key, const Json& empty) {
    const auto it = record.find(std::string(key));
    if (it == record.end()) {
        return empty;
    }
    if (!it->is_array()) {
        throw RenderError("field '" + std::string(key) + "' must be a list");
    }
    return *it;
}

} // namespace

// Either side at 0 or below counts as unknown and gives the default PixelSize; a 1200 by 800
// picture gives the texts "1200" and "800".
PixelSize pixel_size(const images::SrcSet& sources) {
    if (sources.width <= 0 || sources.height <= 0) {
        return {};
    }
    return {std::to_string(sources.width), std::to_string(sources.height)};
}

// With WebP variants, the img is wrapped in a picture whose WebP source comes first, so a browser
// that takes WebP uses it and the img stays the fallback. An empty sizes leaves the source without
// a sizes attribute.
std::string with_webp(std::string_view webp_srcset, std::string_view sizes, std::string img) {
    if (webp_srcset.empty()) {
        return img;
    }
    return element("picture", {},
                   start_tag("source", {{"type", "image/webp"},
                                        {"srcset", webp_srcset},
                                        {"sizes", sizes, !sizes.empty()}}) +
                       img);
}

// The sizes list for a grid picture shown 250 px high, with GRID_SIZES passed to
// images::thumbnail_sizes as the fallback list.
std::string thumbnail_sizes(const images::SrcSet& sources) {
    return images::thumbnail_sizes(sources, THUMBNAIL_HEIGHT, GRID_SIZES);
}

// Always lazy and never high priority, so it takes no count from ctx.priority.
std::string image_tag(RenderContext& ctx, std::string_view rel_img_path, std::string_view alt_text,
                      std::string_view sizes_attr) {
    const images::SrcSet sources = ctx.picture(rel_img_path);
    const PixelSize size = pixel_size(sources);
    const bool has_srcset = !sources.srcset.empty();
    return with_webp(sources.webp_srcset, sizes_attr,
                     start_tag("img", {{"src", sources.src},
                                       {"srcset", sources.srcset, has_srcset},
                                       {"sizes", sizes_attr, has_srcset},
                                       {"alt", alt_text},
                                       {"loading", "lazy"},
                                       {"width", size.width, size.known()},
                                       {"height", size.height, size.known()}}));
}

// The cover is loaded eagerly in every hero, but only the page's first picture also gets
// fetchpriority high.
std::string get_html_hero(const Json& block, RenderContext& ctx) {
    require_record(block);
    const Json image = picture_field(block, "image", "kepek/home_cover.jpg");
    // The overlay strength falls back to the theme's value for "Dark" and is written as the alpha
    // of black, so "0.4" gives rgba(0,0,0, 0.4).
    const std::string overlay = overlay_text(block, theme::hero_overlay("Dark"));
    const std::string align = raw_field(ctx, block, "text_align", "center");
    const std::string title = raw_field(ctx, block, "title", "");
    const std::string subtitle = raw_field(ctx, block, "subtitle", "");
    const std::string height = height_style(block, 60);
    const std::string alt = raw_field(ctx, block, "alt", "Főoldal borítókép");
    const images::SrcSet sources = picture_sources(image, ctx);
    const PixelSize size = pixel_size(sources);
    const bool has_srcset = !sources.srcset.empty();
    // The page's first cover is its largest paint: it is fetched before everything else.
    const bool first = ctx.priority.first_picture();
    // The cover spans the full viewport width, so 100vw is the sizes of both the img and the WebP
    // source. The layers stack by z-index: the picture at 0, the darkening overlay at 5 and the
    // text at 10 above both. onerror hides a picture that fails to load and leaves the overlay and
    // text in place.
    constexpr std::string_view FULL_WIDTH = "100vw";
    // One style attribute (a browser keeps only the first of two), the height first.
    return element(
        "div",
        {{"class", "hero-image"}, {"style", height + " position:relative; overflow:hidden;"}},
        with_webp(sources.webp_srcset, FULL_WIDTH,
                  start_tag("img", {{"src", sources.src},
                                    {"srcset", sources.srcset, has_srcset},
                                    {"sizes", FULL_WIDTH, has_srcset},
                                    {"alt", alt},
                                    {"loading", "eager"},
                                    {"fetchpriority", "high", first},
                                    {"width", size.width, size.known()},
                                    {"height", size.height, size.known()},
                                    {"onerror", "this.style.display='none'"},
                                    {"style", "position:absolute; top:0; left:0; width:100%; "
                                              "height:100%; object-fit:cover; z-index:0;"}})) +
            element("div", {{"class", "hero-overlay"},
                            {"style", "position:absolute; inset:0; background: rgba(0,0,0, " +
                                          overlay + "); z-index:5;"}}) +
            element("div",
                    {{"class", "hero-text"},
                     {"style", "z-index:10; position:relative; text-align: " + align + ";"}},
                    element("h1", {}, title) + element("p", {}, subtitle)));
}

// The title and the intro share one alignment, centred by default.
std::string get_html_text(const Json& block, RenderContext& ctx) {
    require_record(block);
    const std::string title = raw_field(ctx, block, "title", "");
    const std::string text = text_lines(ctx, block);
    const std::string align_style =
        "text-align: " + raw_field(ctx, block, "text_align", "center") + ";";
    const std::string height = height_style(block);
    return element(
        "div", {{"class", "container"}, {"style", height, !height.empty()}},
        element("div", {{"class", "center-wrapper"}},
                element("div", {{"class", "section-title"}, {"style", align_style}}, title) +
                    element("div", {{"class", "home-intro"}, {"style", align_style}}, text)));
}

// With no image field, the empty path goes through picture_sources. The caption is written twice:
// as data-caption on the img and as a visible italic paragraph. No sizes is written for either the
// img or the WebP source.
std::string get_html_simple_image(const Json& block, RenderContext& ctx) {
    require_record(block);
    const Json image = picture_field(block, "image", "");
    const std::string alt = raw_field(ctx, block, "alt", "kép");
    const std::string caption = raw_field(ctx, block, "caption", "");
    const std::string height = height_style(block);
    const images::SrcSet sources = picture_sources(image, ctx);
    const PixelSize size = pixel_size(sources);
    const bool has_srcset = !sources.srcset.empty();
    return element(
        "div", {{"class", "container"}, {"style", height, !height.empty()}},
        element("div", {{"class", "center-wrapper"}},
                element("div",
                        {{"class", "gallery-item lightbox-trigger"},
                         {"onclick", LIGHTBOX_CLICK},
                         {"style", "cursor:pointer; display:inline-block; border:none; "
                                   "background:transparent; box-shadow:none;"}},
                        with_webp(
                            sources.webp_srcset, "",
                            start_tag("img", {{"src", sources.src},
                                              {"srcset", sources.srcset, has_srcset},
                                              {"alt", alt},
                                              {"data-caption", caption},
                                              {"loading", "lazy"},
                                              {"width", size.width, size.known()},
                                              {"height", size.height, size.known()},
                                              {"style", "max-width:100%; height:auto; "
                                                        "border-radius:4px; margin-top:20px;"}}))) +
                    element("p",
                            {{"style",
                              "font-style:italic; color:inherit; opacity:0.8; margin-top:10px;"}},
                            caption)));
}

// Text cell first, picture on the right.
std::string get_html_image_text(const Json& block, RenderContext& ctx) {
    return title_and_text_block(block, false, ctx);
}

// Picture first, text on the right.
std::string get_html_image_text_left(const Json& block, RenderContext& ctx) {
    return title_and_text_block(block, true, ctx);
}

// Every entry of the document's projects list must be a text, or rendering stops with a
// RenderError. Each entry becomes a tile that links to munkaim/<slug>/<slug>.html and shows the
// cover ctx.project_cover gives for that slug.
std::string get_html_gallery(const Json& block, const Json& document, RenderContext& ctx) {
    require_record(block);
    require_record(document, "the project document");
    const std::string title = raw_field(ctx, block, "title", "Galériák");
    const std::string height = height_style(block);
    const std::string site_title = raw_field(ctx, document, "site_title", "Portfolio");
    const auto projects = document.find("projects");
    if (projects == document.end()) {
        throw RenderError("the project document has no 'projects' list");
    }
    if (!projects->is_array()) {
        throw RenderError("the project document's 'projects' is not a list");
    }
    std::string tiles;
    for (const auto& project : *projects) {
        if (!project.is_string()) {
            throw RenderError("a project name is not a text: " + project.dump());
        }
        const std::string& name = project.get_ref<const std::string&>();
        // pictures_of_block uses the same slug function, so the listed cover path and this link
        // agree on the folder.
        const std::string slug = project::slug_with_fallback(name, project::SlugUse::project);
        const std::string shown_name = ctx.raw(name);
        const std::string alt = site_title + " - " + shown_name + " galéria borítókép";
        // Taken per tile in list order, so only the first tiles the counter allows are marked
        // high.
        const bool high = ctx.priority.high_priority_picture();
        const images::SrcSet sources = ctx.project_cover(slug);
        tiles += element(
            "a", {{"href", "munkaim/" + slug + "/" + slug + ".html"}, {"class", "gallery-item"}},
            thumbnail(sources, alt, high) + element("div", {{"class", "caption"}}, shown_name));
    }
    return element("div", {{"class", "container"}, {"style", height, !height.empty()}},
                   element("div", {{"class", "center-wrapper"}},
                           element("div", {{"class", "section-title"}}, title)) +
                       element("div", {{"class", "gallery-grid"}}, tiles));
}

// A missing images list gives an empty grid. A grid_layout of "column" stacks the pictures in a
// centred column; any other value wraps them in centred rows.
std::string get_html_photo_grid(const Json& block, RenderContext& ctx) {
    require_record(block);
    const Json empty = Json::array();
    const Json& entries = list_field(block, "images", empty);
    const std::string title = raw_field(ctx, block, "title", "");
    const std::string layout = text_field(block, "grid_layout", "row");
    const std::string height = height_style(block);
    const std::string grid_style =
        layout == "column" ? "display: flex; flex-direction: column; align-items: center;"
                           : "display: flex; flex-wrap: wrap; justify-content: center;";
    std::string items;
    for (const auto& raw : entries) {
        const GridEntry entry = grid_entry(raw, ctx);
        const bool high = ctx.priority.high_priority_picture();
        items +=
            element("div", {{"class", "gallery-item"}, {"onclick", LIGHTBOX_CLICK}},
                    thumbnail(picture_sources(entry.path, ctx), entry.alt, high, &entry.caption));
    }
    return element("div", {{"class", "container"}, {"style", height, !height.empty()}},
                   element("div", {{"class", "center-wrapper"}},
                           element("div", {{"class", "section-title"}}, title)) +
                       element("div", {{"class", "gallery-grid"}, {"style", grid_style}}, items));
}

// The html_code text is placed as ctx.raw returns it, with only the container around it.
std::string get_html_raw_html(const Json& block, RenderContext& ctx) {
    require_record(block);
    const std::string code = raw_field(ctx, block, "html_code", "");
    const std::string height = height_style(block);
    return element("div", {{"class", "container"}, {"style", height, !height.empty()}}, code);
}

// Every field is pasted into attribute and style text as given. A blank block gets the defaults:
// text "Click Me", link "#" and colour #007acc.
std::string get_html_button(const Json& block, RenderContext& ctx) {
    require_record(block);
    const std::string text = raw_field(ctx, block, "button_text", "Click Me");
    const std::string url = raw_field(ctx, block, "button_url", "#");
    const std::string color = raw_field(ctx, block, "button_color", "#007acc");
    const std::string align = raw_field(ctx, block, "button_align", "center");
    const std::string margin = raw_field(ctx, block, "margin", "20px 0");
    const std::string background = "background-color: " + color + ";";
    return element(
        "div", {{"style", "text-align: " + align + "; margin: " + margin + ";"}},
        element("a",
                {{"href", url},
                 {"style",
                  declarations({"display: inline-block;", "padding: 12px 30px;", background,
                                "color: white;", "text-decoration: none;", "border-radius: 5px;",
                                "font-weight: bold;", "transition: opacity 0.3s;"})},
                 {"onmouseover", "this.style.opacity='0.8'"},
                 {"onmouseout", "this.style.opacity='1'"}},
                text));
}

// The site and preview forms share the layout. The preview adds a tint and border to each cell and
// to the whole container, builds picture addresses directly instead of resolving them, and leaves
// out hover handlers.
std::string container_markup(const Json& block, RenderContext& ctx, ContainerForm form) {
    require_record(block);
    const bool preview = form == ContainerForm::preview;
    const Json empty = Json::array();
    const Json& items = list_field(block, "container_items", empty);
    const std::string layout = raw_field(ctx, block, "container_layout", "row");
    const std::string gap = raw_field(ctx, block, "container_gap", "20px");
    std::string height_decl;
    // container_height must be a number when present, and only a positive one is written: 50 gives
    // "height: 50vh;", while 0 or below leaves no height.
    if (const auto it = block.find("container_height"); it != block.end()) {
        if (!it->is_number()) {
            throw RenderError("field 'container_height' must be a number");
        }
        if (it->get<double>() > 0) {
            height_decl = "height: " + number_text(*it) + "vh;";
        }
    }
    std::string cells;
    std::size_t index = 0;
    for (const auto& item : items) {
        // index is counted before the comparison, so items 0 to 4 render and the sixth item stops
        // the loop.
        if (index++ == 5) {
            break; // a container shows five items at most
        }
        require_record(item, "container item");
        // An item without a type is text. An item of an unknown type still gets a styled cell,
        // with empty content.
        const std::string type = text_field(item, "type", "text");
        const std::string cell_style =
            "flex: " + raw_field(ctx, item, "flex", "1") +
            "; min-width: 200px; margin: " + raw_field(ctx, item, "margin", "10px") +
            "; height: 100%; display: flex; flex-direction: column; justify-content: " +
            raw_field(ctx, item, "align_vertical", "center") +
            "; align-items: " + raw_field(ctx, item, "align_horizontal", "center") +
            (preview ? "; background: rgba(100,150,200,0.1); border: 1px solid "
                       "rgba(0,122,204,0.3); border-radius: 4px; padding: 8px;"
                     : ";");
        std::string content;
        if (type == "text") {
            content =
                element("p",
                        {{"style", "text-align: " + raw_field(ctx, item, "text_align", "left") +
                                       "; font-size: " + raw_field(ctx, item, "font_size", "16") +
                                       "px; margin: 0;"}},
                        raw_field(ctx, item, "content", ""));
        } else if (type == "image") {
            const Json source = picture_field(item, "src", "");
            images::SrcSet sources;
            // The preview builds only a src, from asset_base and the percent-encoded normalised
            // path. It writes no srcset, WebP or size, and ctx.picture is not consulted.
            if (preview) {
                // A project path, encoded as every picture address is.
                sources.src = std::string(ctx.asset_base) +
                              percent_encode_path(images::normalise_path(
                                  source.is_string() ? source.get<std::string>()
                                                     : text_field(item, "src", "")));
            } else {
                // The site form resolves the picture as the other blocks do, but quietly, so a
                // non-text src prints no console line.
                sources = picture_sources(source, ctx, true);
            }
            const std::string& srcset = sources.srcset;
            const PixelSize size = pixel_size(sources);
            content = with_webp(
                sources.webp_srcset, HALF_SIZES,
                self_closing("img", {{"src", sources.src},
                                     {"srcset", srcset, !srcset.empty()},
                                     {"sizes", HALF_SIZES, !srcset.empty()},
                                     {"alt", raw_field(ctx, item, "alt", "")},
                                     {"width", size.width, size.known()},
                                     {"height", size.height, size.known()},
                                     {"style", "max-width: 100%; max-height: " +
                                                   raw_field(ctx, item, "max_height", "300") +
                                                   "px; height: auto; border-radius: " +
                                                   raw_field(ctx, item, "border_radius", "5") +
                                                   "px; display: block; object-fit: contain;"}}));
        } else if (type == "html") {
            // An html item's content is placed as ctx.raw returns it.
            content = raw_field(ctx, item, "content", "");
        } else if (type == "button") {
            // Hover handlers are written only on the site, so preview buttons stay static.
            content =
                element("a",
                        {{"href", raw_field(ctx, item, "url", "#")},
                         {"style", "display: inline-block; padding: 10px 20px; background: " +
                                       raw_field(ctx, item, "color", "#007acc") +
                                       "; color: white; text-decoration: none; border-radius: 5px; "
                                       "transition: opacity 0.3s;"},
                         {"onmouseover", "this.style.opacity='0.8'", !preview},
                         {"onmouseout", "this.style.opacity='1'", !preview}},
                        raw_field(ctx, item, "text", "Button"));
        }
        cells += element("div", {{"style", cell_style}}, content);
    }
    // The preview adds a dashed border, padding and a dark tint around the whole container. Both
    // forms end with height_decl, which stays empty unless a positive height was given.
    const std::string outer_style =
        preview ? declarations({"display: flex;", "flex-direction: " + layout + ";",
                                "gap: " + gap + ";", "flex-wrap: wrap;", "align-items: stretch;",
                                "border: 2px dashed #888;", "border-radius: 6px;", "padding: 10px;",
                                "background: rgba(0,0,0,0.1);", height_decl})
                : declarations({"display: flex;", "flex-direction: " + layout + ";",
                                "gap: " + gap + ";", "flex-wrap: wrap;", "align-items: stretch;",
                                height_decl});
    return element("div", {{"style", outer_style}}, cells);
}

std::string get_html_container(const Json& block, RenderContext& ctx) {
    return container_markup(block, ctx, ContainerForm::site);
}

// A non-record block throws. A block without a text type, or with an unknown one, renders as empty
// text rather than raising an error.
std::string render_block(const Json& block, const Json& document, RenderContext& ctx) {
    require_record(block);
    const auto type_it = block.find("type");
    if (type_it == block.end() || !type_it->is_string()) {
        return "";
    }
    const std::string& type = type_it->get_ref<const std::string&>();
    if (type == "hero") {
        return get_html_hero(block, ctx);
    }
    if (type == "text") {
        return get_html_text(block, ctx);
    }
    if (type == "image") {
        return get_html_simple_image(block, ctx);
    }
    if (type == "image_text") {
        return get_html_image_text(block, ctx);
    }
    if (type == "image_text_left") {
        return get_html_image_text_left(block, ctx);
    }
    if (type == "gallery") {
        return get_html_gallery(block, document, ctx);
    }
    if (type == "photo_grid") {
        return get_html_photo_grid(block, ctx);
    }
    if (type == "html") {
        return get_html_raw_html(block, ctx);
    }
    if (type == "button") {
        return get_html_button(block, ctx);
    }
    if (type == "container") {
        return get_html_container(block, ctx);
    }
    return "";
}

namespace {

// The stored path of a picture field that the renderers look up: a text, or `fallback` when the
// key is missing. Other kinds are written as they are, without looking anything up.
void add_picture(std::vector<std::string>& out, const Json& record, std::string_view key,
                 std::string_view fallback) {
    // A missing key pushes the fallback, so an image block with no image field lists an empty
    // path. A present non-text value lists nothing, since the renderer looks nothing up for it.
    const Json value = picture_field(record, key, fallback);
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    }
}

// A list field, or the empty list when it is missing or no list (rendering then reports it).
const Json& list_or_empty(const Json& record, std::string_view key) {
    // Unlike list_field, this never throws, so listing the pictures of a malformed block returns
    // what it can. The static empty list keeps the returned reference valid.
    static const Json empty = Json::array();
    const auto it = record.find(std::string(key));
    return it != record.end() && it->is_array() ? *it : empty;
}

} // namespace

// Returns an empty list for a non-record block or one without a text type. The paths are the
// stored ones with the renderers' defaults, not resolved addresses.
std::vector<std::string> pictures_of_block(const Json& block, const Json& document) {
    std::vector<std::string> out;
    if (!block.is_object()) {
        return out;
    }
    const auto type_it = block.find("type");
    if (type_it == block.end() || !type_it->is_string()) {
        return out;
    }
    const std::string& type = type_it->get_ref<const std::string&>();
    if (type == "hero") {
        add_picture(out, block, "image", "kepek/home_cover.jpg");
    } else if (type == "image") {
        add_picture(out, block, "image", "");
    } else if (type == "image_text" || type == "image_text_left") {
        add_picture(out, block, "image", "kepek/rolam.jpg");
    } else if (type == "gallery") {
        // Each text project name gives munkaim/<slug>/cover.jpg, using the slug get_html_gallery
        // uses. Names of other kinds are skipped rather than refused.
        for (const auto& name : list_or_empty(document, "projects")) {
            if (name.is_string()) {
                const std::string slug =
                    project::slug_with_fallback(name.get<std::string>(), project::SlugUse::project);
                out.push_back("munkaim/" + slug + "/cover.jpg");
            }
        }
    } else if (type == "photo_grid") {
        // Text entries are listed whole, and record entries list their path, an empty one when it
        // is missing. Entries of other kinds are skipped.
        for (const auto& entry : list_or_empty(block, "images")) {
            if (entry.is_string()) {
                out.push_back(entry.get<std::string>());
            } else if (entry.is_object()) {
                add_picture(out, entry, "path", "");
            }
        }
    } else if (type == "container") {
        const Json& items = list_or_empty(block, "container_items");
        // A container shows five items at most.
        for (std::size_t i = 0; i < std::min<std::size_t>(items.size(), 5); ++i) {
            const Json& item = items[i];
            const auto item_type = item.is_object() ? item.find("type") : item.end();
            // Only items whose type is written as "image" count. The renderer treats a missing
            // type as text, which has no picture.
            if (item.is_object() && item_type != item.end() && *item_type == "image") {
                add_picture(out, item, "src", "");
            }
        }
    }
    return out;
}

} // namespace folio::render
