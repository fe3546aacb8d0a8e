/*
 * Writes the shared frame of the site's pages and the pages themselves. page_markup gathers the
 * page and site descriptions, the site title and the navigation list. write_header opens the
 * document, the blocks that page_blocks picks are rendered, and write_footer closes it. write_page
 * then writes the whole text atomically under root. Header, footer and icon links take the same
 * depth for their "../" prefix.
 */
#include "site/page_writer.hpp"

#include "common/atomic_write.hpp"
#include "common/html_text.hpp"
#include "images/srcset.hpp"
#include "project/normalise.hpp"
#include "project/pages.hpp"
#include "render/blocks.hpp"
#include "render/fields.hpp"
#include "render/markup.hpp"
#include "site/icons.hpp"

namespace folio::site {

namespace {

using render::Attr;
using render::element;
using render::start_tag;

} // namespace

// Only a boolean true hides a page. A missing or non-record page_hidden, a missing key, or a value
// of another kind leaves the page shown.
bool page_hidden(const Json& document, const std::string& key) {
    const auto flags = document.find("page_hidden");
    if (flags == document.end() || !flags->is_object()) {
        return false;
    }
    const auto flag = flags->find(key);
    return flag != flags->end() && flag->is_boolean() && flag->get<bool>();
}

namespace {

// The text of `key` in `document` (empty when absent).
std::string optional_text(const Json& document, std::string_view key) {
    const auto value = document.find(key);
    // A key that is present still goes through page_text, so a value that is neither text nor a
    // number throws render::RenderError.
    return value == document.end() ? std::string() : page_text(*value, key);
}

// The label is the page's page_titles entry when page_titles is a record holding the key, then
// "Főoldal" for index, then the capitalized key. An entry that is present but neither text nor a
// number throws rather than falling back.
std::string navigation_label(const std::string& key, const Json* page_titles) {
    if (page_titles != nullptr && page_titles->is_object()) {
        if (const auto title = page_titles->find(key); title != page_titles->end()) {
            return page_text(*title, "page title of " + key);
        }
    }
    if (key == "index") {
        return "Főoldal";
    }
    return project::capitalize(key);
}

} // namespace

std::string site_title_text(const Json& document) {
    const auto site_title = document.find("site_title");
    if (site_title == document.end()) {
        throw render::RenderError("the project has no site_title");
    }
    return page_text(*site_title, "site_title");
}

const Json& page_titles_of(const Json& document) {
    // Static, so the returned reference stays valid after the call when the document has no
    // page_titles. A page_titles that is not a record is returned as it is.
    static const Json empty_titles = Json::object();
    const auto titles = document.find("page_titles");
    return titles != document.end() ? *titles : empty_titles;
}

// Depth 2 gives "../../"; a depth of 0 or less gives the empty text.
std::string link_prefix(int depth) {
    std::string prefix;
    for (int i = 0; i < depth; ++i) {
        prefix += "../";
    }
    return prefix;
}

std::vector<std::string> navigation_list(const Json& document) {
    std::vector<std::string> navigation;
    for (auto& key : project::page_order(document, project::PageOrderReading::listed_or_all)) {
        if (!page_hidden(document, key)) {
            navigation.push_back(std::move(key));
        }
    }
    return navigation;
}

std::string page_text(const Json& value, std::string_view what) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number()) {
        // A number becomes text through render::number_text, so a title given as 42 still shows.
        return render::number_text(value);
    }
    throw render::RenderError(std::string(what) + " is not text");
}

void write_header(std::string& out, std::string_view page_title, std::string_view site_title,
                  const std::vector<std::string>* navigation, const Json* page_titles,
                  std::string_view page_description, std::string_view site_description, int depth,
                  std::string_view head_links) {
    const std::string prefix = link_prefix(depth);
    // The page's own description wins. The site description is used only when the page's is empty,
    // and whichever is chosen is escaped for its double quotes before it becomes the content
    // attribute.
    const std::string description =
        escape_double_quotes(!page_description.empty() ? page_description : site_description);

    out += "<!DOCTYPE html>";
    out += start_tag("html", {{"lang", "hu"}});
    out += "<head>";
    out += start_tag("meta", {{"charset", "UTF-8"}});
    out += start_tag("meta",
                     {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}});
    out += "\n";
    out += start_tag("meta", {{"name", "description"}, {"content", description}});
    out += "\n";
    out += element("title", {}, std::string(page_title) + " | " + std::string(site_title));
    out += start_tag("link", {{"rel", "stylesheet"}, {"href", prefix + "style.css"}});
    out += head_links;
    out += "</head><body>\n";
    out += start_tag("main", {{"class", "main-content"}});
    out += start_tag("header", {{"class", "header"}});
    out += start_tag("nav", {{"class", "nav"}});
    // Without a navigation list, or with an empty one, the bar holds a single link to index.html
    // at the same prefix.
    if (navigation != nullptr && !navigation->empty()) {
        for (const auto& key : *navigation) {
            out += element("a", {{"href", prefix + key + ".html"}},
                           navigation_label(key, page_titles));
        }
    } else {
        out += element("a", {{"href", prefix + "index.html"}}, "Főoldal");
    }
    out += "</nav></header>";
}

void write_footer(std::string& out, const Json& document, int depth) {
    const std::string prefix = link_prefix(depth);
    const auto footer = document.find("footer_text");
    // The fallback is "&copy; " followed by the site title, or by the empty text when site_title
    // is missing.
    const std::string text = footer != document.end()
                                 ? page_text(*footer, "footer_text")
                                 : "&copy; " + optional_text(document, "site_title");
    out += "</main>";
    out += element("footer", {{"class", "footer"}}, element("p", {}, text));
    out += "\n";
    // Every page carries the lightbox box whose handlers call closeLightbox and changeSlide with
    // -1 and 1. It is followed by lightbox.js, loaded from the same depth prefix.
    out += start_tag("div", {{"id", "myLightbox"}, {"class", "lightbox"}});
    out += element("span", {{"class", "close"}, {"onclick", "closeLightbox()"}}, "&times;");
    out += "\n";
    out += element("a", {{"class", "prev"}, {"onclick", "changeSlide(-1)"}}, "&#10094;");
    out += "\n";
    out += element("a", {{"class", "next"}, {"onclick", "changeSlide(1)"}}, "&#10095;");
    out += "\n";
    out += start_tag("img", {{"class", "lightbox-content"}, {"id", "img01"}});
    out += "</div>\n";
    out += element("script", {{"src", prefix + "lightbox.js"}});
    out += "</body></html>";
}

std::vector<const Json*> page_blocks(const Json& block_ids, const Json& blocks,
                                     const std::optional<std::string>& page_key) {
    if (!block_ids.is_array()) {
        throw render::RenderError("the block list of " + page_key.value_or("a page") +
                                  " is not a list");
    }
    if (!blocks.is_object()) {
        throw render::RenderError("blocks_data is not a record");
    }
    std::vector<const Json*> shown;
    for (const auto& id : block_ids) {
        // An id that is not text, that is unknown to blocks_data, or that points at an empty
        // record is skipped. A repeated id is kept, so its block is rendered once per listing.
        if (!id.is_string()) {
            continue;
        }
        const auto record = blocks.find(id.get<std::string>());
        if (record != blocks.end() && !record->empty()) {
            shown.push_back(&*record);
        }
    }
    return shown;
}

std::string page_markup(render::PictureLookup& pictures, std::string_view page_title,
                        const Json& block_ids, const Json& blocks, const Json& document, int depth,
                        const std::optional<std::string>& page_key) {
    // A fresh ImagePriority for each page, so every page counts its image priorities from its own
    // start.
    images::ImagePriority priority;
    render::RenderContext ctx{pictures, priority};
    const std::vector<std::string> navigation = navigation_list(document);

    std::string page_description;
    if (page_key) {
        const auto descriptions = document.find("page_descriptions");
        if (descriptions != document.end() && descriptions->is_object()) {
            if (const auto entry = descriptions->find(*page_key); entry != descriptions->end()) {
                page_description = page_text(*entry, "page description of " + *page_key);
            }
        }
    }
    const std::string site_description = optional_text(document, "site_description");
    // Throws render::RenderError when site_title is missing, before any markup is built.
    const std::string site_title = site_title_text(document);
    const Json& page_titles = page_titles_of(document);

    std::string out;
    write_header(out, page_title, site_title, &navigation, &page_titles, page_description,
                 site_description, depth, icon_links(document, link_prefix(depth)));
    for (const Json* record : page_blocks(block_ids, blocks, page_key)) {
        out += render::render_block(*record, document, ctx);
    }
    write_footer(out, document, depth);
    return out;
}

void write_page(const std::filesystem::path& root, const std::string& file_name,
                render::PictureLookup& pictures, std::string_view page_title, const Json& block_ids,
                const Json& blocks, const Json& document, int depth,
                const std::optional<std::string>& page_key) {
    const std::string text =
        page_markup(pictures, page_title, block_ids, blocks, document, depth, page_key);
    // The whole text is built before this write. A throw during rendering leaves the earlier file
    // untouched.
    write_file_atomic(root / file_name, text);
}

} // namespace folio::site
