#include "images/srcset.hpp"

#include "common/paths.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace {
// Lives as long as its thread: the main thread's counts for the whole program.
thread_local int image_counter = 0;
} // namespace

SrcSet build_srcset(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                    std::span<const int> sizes) {
    const VariantMap variants = generate_responsive_variants(rel_img_path, work_dir, sizes);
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
