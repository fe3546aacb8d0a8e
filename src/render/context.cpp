/*
 * Gives the renderers their picture texts and addresses. A PictureLookup answers a picture's src,
 * srcset and WebP srcset relative to the project folder, either by making variants when asked
 * (VariantsOnDemand) or from a table made beforehand (MadeVariants). RenderContext then puts every
 * relative address under its asset base. Raw document markup follows the same URL rules:
 * rewrite_attribute scans for one attribute at a time and hands each value to append_url or
 * append_srcset. With an empty asset base, addresses and raw texts pass through untouched, which
 * is the site's form.
 */
#include "render/context.hpp"

#include <system_error>

#include "common/paths.hpp"
#include "images/variants.hpp"

namespace folio::render {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// True for values that already lead somewhere: "/...", "scheme://...", "data:...".
bool keeps_its_url(std::string_view value) {
    return value.starts_with('/') || value.starts_with("data:") ||
           begins_with_scheme_and_slashes(value);
}

// Example with base "/project_assets/": "img/a.jpg" becomes "/project_assets/img/a.jpg", while
// "/img/a.jpg" and a "data:..." value are written unchanged.
void append_url(std::string& out, std::string_view base, std::string_view value) {
    if (!keeps_its_url(value)) {
        out += base;
    }
    out += value;
}

// Splits the value at every comma, so each piece is one candidate. Inside a piece, the first
// blank-separated token is the URL and the rest are its descriptor words. `first` stays true until
// a URL is written, which keeps ", " off the first candidate. Empty pieces write nothing. Example
// with base "/a/": "x.jpg 480w,,  y.jpg   2x" gives "/a/x.jpg 480w, /a/y.jpg 2x".
void append_srcset(std::string& out, std::string_view base, std::string_view value) {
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
                append_url(out, base, token);
                url_written = true;
            } else {
                out += ' ';
                out += token;
            }
            at = end;
        }
        // Without this break an empty or all-blank value would loop forever, since `first` never
        // turns false and keeps the outer condition true.
        if (last) {
            break;
        }
    }
}

// Rewrites every value of `name`="..." (non-empty, double quotes) with `rewrite`.
template <typename Rewrite>
std::string rewrite_attribute(std::string_view markup, std::string_view name, std::string_view base,
                              Rewrite rewrite) {
    const std::string opener = std::string(name) + "=\"";
    std::string out;
    // Reserves an eighth more room for the bases the rewrite adds.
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
        // `done` marks how far the markup has been copied: everything up to the opening quote goes
        // out as is, then the rewritten value and its closing quote, and the tail after the last
        // match is appended after the loop.
        out.append(markup.substr(done, start - done));
        rewrite(out, base, markup.substr(start, close - start));
        out += '"';
        done = close + 1;
        at = markup.find(opener, done);
    }
    out.append(markup.substr(done));
    return out;
}

} // namespace

images::SrcSet PictureLookup::project_cover(std::string_view slug) {
    return sources("munkaim/" + std::string(slug) + "/cover.jpg");
}

images::SrcSet VariantsOnDemand::sources(std::string_view rel_img_path) {
    return images::build_srcset(rel_img_path, root_);
}

images::SrcSet VariantsOnDemand::project_cover(std::string_view slug) {
    const fs::path folder = root_ / "munkaim" / fs::path(slug);
    // The folder is made only with a project open and only when lies_inside accepts it as lying
    // inside the root; create_directories leaves an existing folder alone.
    if (!root_.empty() && lies_inside(root_, folder)) {
        fs::create_directories(folder);
    }
    return PictureLookup::project_cover(slug);
}

images::SrcSet MadeVariants::sources(std::string_view rel_img_path) {
    // The table's keys are normalised paths, so the stored path is normalised for the lookup,
    // while the found entry's texts are built from the path as stored.
    if (const auto made = made_.find(images::normalise_path(rel_img_path)); made != made_.end()) {
        return images::srcset_texts(made->second, rel_img_path);
    }
    return images::build_srcset(rel_img_path, root_);
}

std::string RenderContext::address(std::string_view url) const {
    std::string out;
    append_url(out, asset_base, url);
    return out;
}

// Example with base ASSET_ROUTE: src "img/a.jpg" becomes "/project_assets/img/a.jpg", and each
// srcset candidate's URL is prefixed the same way. An empty srcset or WebP srcset stays empty, so
// the markup can still tell that none exists.
images::SrcSet RenderContext::addressed(images::SrcSet sources) const {
    if (asset_base.empty()) {
        return sources;
    }
    sources.src = address(sources.src);
    for (std::string* srcset : {&sources.srcset, &sources.webp_srcset}) {
        if (!srcset->empty()) {
            std::string out;
            append_srcset(out, asset_base, *srcset);
            *srcset = std::move(out);
        }
    }
    return sources;
}

images::SrcSet RenderContext::picture(std::string_view rel_img_path) const {
    return addressed(pictures.sources(rel_img_path));
}

images::SrcSet RenderContext::project_cover(std::string_view slug) const {
    return addressed(pictures.project_cover(slug));
}

std::string RenderContext::raw(std::string text) const {
    return asset_base.empty() ? text : rewrite_asset_urls(text, asset_base);
}

std::string rewrite_asset_urls(std::string_view markup, std::string_view base) {
    // src values are rewritten before srcset ones. Neither opener matches the other attribute, so
    // no value gets the base twice.
    const std::string sources = rewrite_attribute(markup, "src", base, append_url);
    return rewrite_attribute(sources, "srcset", base, append_srcset);
}

} // namespace folio::render
