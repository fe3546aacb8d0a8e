/*
 * Renders one block for the editor's preview. render_block_html is the entry point and turns any
 * exception into a red error box. render_block_preview picks the form: a photo grid or container
 * that has a block id gets the editor's interactive markup. Anything else goes through
 * render_block, with a context that makes picture variants on demand under the project root and
 * writes addresses under ASSET_ROUTE. The interactive photo grid builds its markup directly and
 * links each picture's original file.
 */
#include "render/preview.hpp"

#include <algorithm>

#include "common/paths.hpp"
#include "render/blocks.hpp"
#include "render/markup.hpp"

namespace folio::render {

namespace fs = std::filesystem;

namespace {

// Null means the block has no id; the caller reads it as empty, so the interactive forms are not
// used. A number is written as number_text does, e.g. 3 as "3"; a boolean, list or record throws.
std::string block_id_text(const Json& block_id) {
    if (block_id.is_null()) {
        return "";
    }
    if (block_id.is_string()) {
        return block_id.get<std::string>();
    }
    if (block_id.is_number()) {
        return number_text(block_id);
    }
    throw RenderError("the block id is not a text: " + block_id.dump());
}

} // namespace

std::string error_markup(std::string_view message) {
    return "<div style='color:red; padding:10px; border:1px solid red;'>Error rendering block: " +
           std::string(message) + "</div>";
}

std::string get_html_photo_grid_interactive(const Json& block, std::string_view block_id) {
    require_record(block);
    const Json empty = Json::array();
    // A missing `images` field is an empty list, giving a grid with no cards; any non-list value
    // throws.
    const auto images_it = block.find("images");
    const Json& entries = images_it == block.end() ? empty : *images_it;
    if (!entries.is_array()) {
        throw RenderError("field 'images' must be a list");
    }
    const std::string title = text_field(block, "title", "");
    const std::string layout = text_field(block, "grid_layout", "row");
    const std::string height = height_style(block);
    const std::string list_style =
        layout == "column"
            ? "display: flex; flex-direction: column; align-items: center; gap: 10px; padding: "
              "10px;"
            : "display: flex; flex-wrap: wrap; justify-content: center; gap: 10px; padding: 10px;";
    const std::string button_style = "; color: white; border: none; border-radius: 4px; cursor: "
                                     "pointer; pointer-events: auto; font-weight: bold;";
    std::string cards;
    std::size_t i = 0;
    for (const auto& entry : entries) {
        std::string path;
        // Each entry is either a bare path or a record whose `path` text is read (a missing one
        // gives the empty path). Backslashes become forward slashes so that Windows-style stored
        // paths form a URL.
        if (entry.is_string()) {
            path = entry.get<std::string>();
        } else if (entry.is_object()) {
            path = string_field(entry, "path", "");
        } else {
            throw RenderError("photo grid entry is neither a path nor a record: " + entry.dump());
        }
        std::replace(path.begin(), path.end(), '\\', '/');
        // Cards carry their zero-based position in data-idx and show it one-based in the corner
        // badge: the third picture has data-idx "2" and badge "3".
        const std::string index = std::to_string(i);
        // The picture's address is ASSET_ROUTE plus the percent-encoded path, taken without the
        // context, so no variants are made and no srcset is written.
        cards += element(
            "div",
            {{"class", "gallery-preview-card"},
             {"data-idx", index},
             {"style",
              declarations({"position: relative;", "border: 2px solid #555;", "border-radius: 6px;",
                            "overflow: hidden;", "background: #222;", "flex-shrink: 0;",
                            "width: 120px;", "height: 100px;", "opacity: 0.9;",
                            "pointer-events: auto;", "display: inline-flex;",
                            "align-items: stretch;", "justify-content: center;"})}},
            start_tag("img", {{"src", std::string(ASSET_ROUTE) + percent_encode_path(path)},
                              {"alt", "img-" + index},
                              {"style", "width: 100%; height: 100%; object-fit: cover; display: "
                                        "block; pointer-events: none;"}}) +
                element("div",
                        {{"class", "drag-handle"},
                         {"title", "Drag"},
                         {"style",
                          declarations(
                              {"position: absolute;", "left: 4px; top: 4px;",
                               "background: rgba(0,0,0,0.45);", "color: #fff;", "padding: 2px 6px;",
                               "border-radius: 3px;", "font-size: 11px;", "font-weight: bold;",
                               "pointer-events: auto;", "z-index: 20;", "cursor: grab;"})}},
                        "☰") +
                element("div",
                        {{"style", declarations({"position: absolute;", "bottom: 4px; right: 4px;",
                                                 "background: rgba(0,0,0,0.7);", "color: white;",
                                                 "padding: 2px 6px;", "border-radius: 3px;",
                                                 "font-size: 11px;", "font-weight: bold;",
                                                 "pointer-events: none;", "z-index: 10;"})}},
                        std::to_string(i + 1)));
        ++i;
    }
    // The outer div carries the block id in data-block-id, and the list's id is "gallery-" plus
    // the block id. The height's style is written only when height_style gives one.
    return element(
        "div",
        {{"class", "container interactive-gallery-container"},
         {"data-block-id", block_id},
         {"style", height, !height.empty()},
         {"style", "pointer-events: auto;"}},
        element("div", {{"class", "center-wrapper"}},
                element("div", {{"class", "section-title"}}, title)) +
            element(
                "div",
                {{"class", "gallery-edit-controls"},
                 {"style", "margin-bottom: 15px; display: flex; gap: 10px; justify-content: "
                           "center; flex-wrap: wrap; pointer-events: auto;"}},
                element("button",
                        {{"class", "gallery-btn-add"},
                         {"style", "padding: 8px 15px; background: #1976d2" + button_style}},
                        "+ Add Image") +
                    element("button",
                            {{"class", "gallery-btn-delete"},
                             {"style", "padding: 8px 15px; background: #d32f2f" + button_style}},
                            "🗑 Delete Selected")) +
            element("div",
                    {{"class", "gallery-preview-list"},
                     {"id", "gallery-" + std::string(block_id)},
                     {"style",
                      declarations({list_style, "border: 2px dashed #555;", "border-radius: 8px;",
                                    "min-height: 100px;", "background: rgba(0,0,0,0.1);",
                                    "pointer-events: auto;"})}},
                    cards));
}

std::string get_html_container_interactive(const Json& block, RenderContext& ctx) {
    return container_markup(block, ctx, ContainerForm::preview);
}

std::string render_block_preview(const Json& block_data, const Json& block_id, const Json& document,
                                 const fs::path& root) {
    // Throws first for a block that is not a record; render_block_html turns that into the error
    // box.
    require_record(block_data);
    const auto type_it = block_data.find("type");
    const std::string type = type_it != block_data.end() && type_it->is_string()
                                 ? type_it->get<std::string>()
                                 : std::string();
    // The id is read for every type, so an id of the wrong kind fails even a block that would not
    // use it.
    const std::string id = block_id_text(block_id);
    // The interactive photo grid returns before any lookup exists, so it never creates folders or
    // makes variants.
    if (type == "photo_grid" && !id.empty()) {
        return get_html_photo_grid_interactive(block_data, id);
    }
    VariantsOnDemand pictures(root);
    // The preview uses the program-wide image priority and ASSET_ROUTE as its base, so relative
    // picture addresses, including src and srcset values inside raw markup, point under the
    // editor's asset route.
    RenderContext ctx{pictures, images::program_image_priority(), ASSET_ROUTE};
    // A container without an id falls through to render_block, which writes its site form.
    if (type == "container" && !id.empty()) {
        return get_html_container_interactive(block_data, ctx);
    }
    return render_block(block_data, document, ctx);
}

std::string render_block_html(const Json& block_data, const Json& block_id, const Json& document,
                              const fs::path& root) {
    try {
        return render_block_preview(block_data, block_id, document, root);
    } catch (const std::exception& e) {
        return error_markup(e.what());
    }
}

} // namespace folio::render
