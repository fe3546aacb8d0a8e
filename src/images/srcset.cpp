#include "images/srcset.hpp"

#include "common/paths.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace {
// Lives as long as its thread: the main thread's counts for the whole program.
thread_local int image_counter = 0;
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

SrcSet srcset_texts(const VariantMap& variants, std::string_view rel_img_path) {
    if (variants.empty()) {
        return {percent_encode_path(normalise_path(rel_img_path)), ""};
    }
    SrcSet result;
    for (const auto& [width, path] : variants) {
        if (!result.srcset.empty()) {
            result.srcset += ",\n    ";
        }
        result.src = percent_encode_path(path);
        result.srcset += result.src + " " + std::to_string(width) + "w";
    }
    return result;
}

SrcSet build_srcset(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                    std::span<const int> sizes) {
    if (recording_into != nullptr) {
        recording_into->push_back(normalise_path(rel_img_path));
        return {percent_encode_path(normalise_path(rel_img_path)), ""};
    }
    if (replaying_from != nullptr && sizes.empty()) {
        if (const auto made = replaying_from->find(normalise_path(rel_img_path));
            made != replaying_from->end()) {
            return srcset_texts(made->second, rel_img_path);
        }
    }
    return srcset_texts(generate_responsive_variants(rel_img_path, work_dir, sizes), rel_img_path);
}

std::string _next_image_priority() {
    if (image_counter <= 5) {
        ++image_counter; // stays at 6 from then on, however many pictures a run counts
    }
    return image_counter <= 5 ? "high" : "";
}

void reset_image_priority() {
    image_counter = 0;
}

} // namespace folio::images
