/*
 * Turns variant maps into the texts of img attributes and keeps the per-page image-priority count.
 * srcset_texts takes src from the widest entry of the width-ordered map and lists every entry as a
 * candidate. WebP candidates are added only when every width has a WebP twin. ImagePriority holds
 * two atomics shared across threads, and the program-wide instance is a function-local static.
 */
#include "images/srcset.hpp"

#include <utility>

#include "common/paths.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace {

// One candidate "<encoded path> <width>w" per entry, ascending, joined by ",\n    ".
std::string candidates(const VariantMap& variants) {
    std::string out;
    for (const auto& [width, path] : variants) {
        if (!out.empty()) {
            out += ",\n    ";
        }
        out += percent_encode_path(path) + " " + std::to_string(width) + "w";
    }
    return out;
}

} // namespace

SrcSet srcset_texts(const Variants& variants, std::string_view rel_img_path) {
    SrcSet result;
    if (variants.map.empty()) {
        result.src = percent_encode_path(normalise_path(rel_img_path));
        return result;
    }
    const auto& [widest, path] = *variants.map.rbegin();
    result.src = percent_encode_path(path);
    result.srcset = candidates(variants.map);
    result.source_width = variants.width;
    result.source_height = variants.height;
    // The fallback entry stands for the source itself, so it carries the source's size; otherwise
    // the size is scaled from the widest width.
    if (widest == FALLBACK_WIDTH) {
        result.width = variants.width;
        result.height = variants.height;
    } else if (variants.width > 0) {
        result.width = widest;
        result.height = variant_height(widest, variants.width, variants.height);
    }
    // When any width lacks a WebP twin, no WebP candidates are written at all.
    if (!variants.webp.empty() && variants.webp.size() == variants.map.size()) {
        result.webp_srcset = candidates(variants.webp);
    }
    return result;
}

SrcSet without_variants(std::string src) {
    SrcSet result;
    result.src = std::move(src);
    return result;
}

std::string thumbnail_sizes(const SrcSet& sources, int shown_height, std::string_view fallback) {
    if (sources.source_width <= 0 || sources.source_height <= 0) {
        return std::string(fallback);
    }
    // The division rounds up: a shown height of 200 on a 1000×750 source gives (200000 + 749) /
    // 750 = 267, so "267px".
    const long long shown =
        (static_cast<long long>(shown_height) * sources.source_width + sources.source_height - 1) /
        sources.source_height;
    const std::string width = std::to_string(shown) + "px";
    return "(max-width: 768px) min(100vw, " + width + "), " + width;
}

SrcSet build_srcset(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                    std::span<const int> sizes) {
    return srcset_texts(make_variants(rel_img_path, work_dir, {sizes}), rel_img_path);
}

std::string ImagePriority::next() {
    int counted = counted_.load();
    // The count is increased only while it is at most 5, so it stops at 6. The value seen before
    // the increment decides the result, so calls that see 0 to 4 get "high".
    while (counted <= 5 && !counted_.compare_exchange_weak(counted, counted + 1)) {
    }
    return counted < 5 ? "high" : "";
}

bool ImagePriority::first_picture() {
    return !first_taken_.exchange(true);
}

bool ImagePriority::high_priority_picture() {
    // next() is called first, so every thumbnail advances the count, even after the first picture
    // has been taken.
    return !next().empty() && first_picture();
}

void ImagePriority::reset() {
    counted_ = 0;
    first_taken_ = false;
}

ImagePriority& program_image_priority() {
    static ImagePriority priority;
    return priority;
}

std::string _next_image_priority() {
    return program_image_priority().next();
}

void reset_image_priority() {
    program_image_priority().reset();
}

} // namespace folio::images
