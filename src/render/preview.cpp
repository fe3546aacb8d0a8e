#include "render/preview.hpp"

#include <algorithm>
#include <mutex>

#include "common/paths.hpp"
#include "render/blocks.hpp"
#include "render/markup.hpp"

namespace folio::render {

namespace fs = std::filesystem;

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// True for values that already lead somewhere: "/...", "scheme://...", "data:...".
bool keeps_its_url(std::string_view value) {
    if (value.starts_with('/') || value.starts_with("data:")) {
        return true;
    }
    if (value.empty() || !is_letter(value.front())) {
        return false;
    }
    std::size_t i = 1;
    while (i < value.size() && (is_letter(value[i]) || is_digit(value[i]) || value[i] == '+' ||
                                value[i] == '-' || value[i] == '.')) {
        ++i;
    }
    return value.substr(i).starts_with("://");
}

void append_url(std::string& out, std::string_view value) {
    if (!keeps_its_url(value)) {
        out += ASSET_ROUTE;
    }
    out += value;
}

void append_srcset(std::string& out, std::string_view value) {
    bool first = true;
    while (!value.empty() || first) {
        const auto comma = value.find(',');
        std::string_view piece = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        const bool last = comma == std::string_view::npos;
        // Tokens of the piece: the URL, then the descriptor's words.
        std::size_t at = 0;
        bool url_written = false;
        while (at < piece.size()) {
            while (at < piece.size() && is_space(piece[at])) {
                ++at;
            }
            if (at == piece.size()) {
                break;
            }
            std::size_t end = at;
            while (end < piece.size() && !is_space(piece[end])) {
                ++end;
            }
            const std::string_view token = piece.substr(at, end - at);
            if (!url_written) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                append_url(out, token);
                url_written = true;
            } else {
                out += ' ';
                out += token;
            }
            at = end;
        }
        if (last) {
            break;
        }
    }
}

// Rewrites every value of `name`="..." (non-empty, double quotes) with `rewrite`.
template <typename Rewrite>
std::string rewrite_attribute(std::string_view markup, std::string_view name, Rewrite rewrite) {
    const std::string opener = std::string(name) + "=\"";
    std::string out;
    out.reserve(markup.size() + markup.size() / 8);
    std::size_t done = 0;
    std::size_t at = markup.find(opener);
    while (at != std::string_view::npos) {
        const std::size_t start = at + opener.size();
        const std::size_t close = markup.find('"', start);
        if (close == std::string_view::npos) {
            break; // no closing quote anywhere after: nothing later can match either
        }
        if (close == start) {
            at = markup.find(opener, at + 1); // an empty value is left alone
            continue;
        }
        out.append(markup.substr(done, start - done));
        rewrite(out, markup.substr(start, close - start));
        out += '"';
        done = close + 1;
        at = markup.find(opener, done);
    }
    out.append(markup.substr(done));
    return out;
}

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

std::string rewrite_asset_urls(std::string_view markup) {
    const std::string sources = rewrite_attribute(markup, "src", append_url);
    return rewrite_attribute(sources, "srcset", append_srcset);
}

std::string error_markup(std::string_view message) {
    return "<div style='color:red; padding:10px; border:1px solid red;'>Error rendering block: " +
           std::string(message) + "</div>";
}

std::string get_html_photo_grid_interactive(const Json& block, std::string_view block_id) {
    require_record(block);
    const Json empty = Json::array();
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
        if (entry.is_string()) {
            path = entry.get<std::string>();
        } else if (entry.is_object()) {
            path = string_field(entry, "path", "");
        } else {
            throw RenderError("photo grid entry is neither a path nor a record: " + entry.dump());
        }
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::string index = std::to_string(i);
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

std::string get_html_container_interactive(const Json& block) {
    return container_markup(block, {}, ContainerForm::preview);
}

std::string render_block_html(const Json& block_data, const Json& block_id, const Json& document,
                              const fs::path& root) {
    try {
        require_record(block_data);
        const auto type_it = block_data.find("type");
        const std::string type = type_it != block_data.end() && type_it->is_string()
                                     ? type_it->get<std::string>()
                                     : std::string();
        const std::string id = block_id_text(block_id);
        std::string markup;
        if (type == "photo_grid" && !id.empty()) {
            return get_html_photo_grid_interactive(block_data, id);
        }
        if (type == "container" && !id.empty()) {
            markup = get_html_container_interactive(block_data);
        } else {
            markup = render_block(block_data, document, root);
        }
        return markup.empty() ? markup : rewrite_asset_urls(markup);
    } catch (const std::exception& e) {
        return error_markup(e.what());
    }
}

std::string render_block_html(project::Store& store, const Json& block_data, const Json& block_id) {
    fs::path root;
    Json document = Json::object();
    {
        std::lock_guard lock(store.mutex());
        root = store.state().work_dir;
        const Json& data = store.state().data;
        for (const char* key : {"site_title", "projects"}) {
            if (data.is_object() && data.contains(key)) {
                document[key] = data.at(key);
            }
        }
    }
    return render_block_html(block_data, block_id, document, root);
}

} // namespace folio::render
