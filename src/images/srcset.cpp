#include "images/srcset.hpp"

#include <utility>

#include "common/paths.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace {
// Lives as long as its thread: the main thread's counts for the whole program.
thread_local int image_counter = 0;
thread_local bool first_picture_taken = false;
thread_local std::vector<std::string>* recording_into = nullptr;
thread_local const VariantTable* replaying_from = nullptr;
} // namespace

SrcsetScope::SrcsetScope(std::vector<std::string>* record, const VariantTable* made)
    : previous_record_(recording_into), previous_made_(replaying_from) {
    recording_into = record;
    replaying_from = made;
}

SrcsetScope SrcsetScope::recording(std::vector<std::string>& record) {
    return SrcsetScope(&record, nullptr);
}

SrcsetScope SrcsetScope::replaying(const VariantTable& made) {
    return SrcsetScope(nullptr, &made);
}

SrcsetScope::~SrcsetScope() {
    recording_into = previous_record_;
    replaying_from = previous_made_;
}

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
    if (widest == FALLBACK_WIDTH) {
        result.width = variants.width;
        result.height = variants.height;
    } else if (variants.width > 0) {
        result.width = widest;
        result.height = variant_height(widest, variants.width, variants.height);
    }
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
    const long long shown =
        (static_cast<long long>(shown_height) * sources.source_width + sources.source_height - 1) /
        sources.source_height;
    const std::string width = std::to_string(shown) + "px";
    return "(max-width: 768px) min(100vw, " + width + "), " + width;
}

SrcSet build_srcset(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                    std::span<const int> sizes) {
    if (recording_into != nullptr) {
        recording_into->push_back(normalise_path(rel_img_path));
        return without_variants(percent_encode_path(normalise_path(rel_img_path)));
    }
    if (replaying_from != nullptr && sizes.empty()) {
        if (const auto made = replaying_from->find(normalise_path(rel_img_path));
            made != replaying_from->end()) {
            return srcset_texts(made->second, rel_img_path);
        }
    }
    return srcset_texts(make_variants(rel_img_path, work_dir, {sizes}), rel_img_path);
}

std::string _next_image_priority() {
    if (image_counter <= 5) {
        ++image_counter; // stays at 6 from then on, however many pictures a run counts
    }
    return image_counter <= 5 ? "high" : "";
}

bool first_picture_of_page() {
    return !std::exchange(first_picture_taken, true);
}

bool high_priority_picture() {
    return !_next_image_priority().empty() && first_picture_of_page();
}

void reset_image_priority() {
    image_counter = 0;
    first_picture_taken = false;
}

} // namespace folio::images
