#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace folio::images {

// The texts of an img element's src and srcset attributes.
struct SrcSet {
    std::string src;
    std::string srcset; // empty: write no srcset (and no sizes)
};

// Makes the variants of `rel_img_path` in `work_dir` (generate_responsive_variants) and turns
// the map into texts: one candidate "<encoded variant path> <width>w" per width, ascending,
// joined by ",\n    ", and src the widest variant; paths percent-encoded (percent_encode_path).
// With no map (missing source, a failure) src is the encoded normalised path and srcset is
// empty.
SrcSet build_srcset(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                    std::span<const int> sizes = {});

// "high" for the first five calls after a reset, then the empty text. The counter is the calling
// thread's own: a generation run on its thread never shares it with previews on the main thread.
std::string _next_image_priority();

// Sets the calling thread's image-priority counter to zero (before a page's first image).
void reset_image_priority();

} // namespace folio::images
