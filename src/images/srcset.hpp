#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "images/variants.hpp"

namespace folio::images {

// The texts of an img element's src and srcset attributes.
struct SrcSet {
    std::string src;
    std::string srcset;      // empty: write no srcset (and no sizes)
    std::string webp_srcset; // the WebP twins' candidates; empty: no <picture> around the img
    int width = 0;           // the pixel size of the picture `src` names; 0 when unknown
    int height = 0;
    int source_width = 0; // the source's upright size; 0 when unknown
    int source_height = 0;
};

// A picture without variants: `src` alone, no srcset, no sizes known.
SrcSet without_variants(std::string src);

// The `sizes` text of a thumbnail shown `shown_height` pixels high, as wide as its picture at
// that height and never wider than the screen: "(max-width: 768px) min(100vw, Npx), Npx" with
// N = ⌈shown_height × W ÷ H⌉ of the source; `fallback` when the source's size is unknown.
std::string thumbnail_sizes(const SrcSet& sources, int shown_height, std::string_view fallback);

// Makes the variants of `rel_img_path` in `work_dir` (make_variants) and turns the map into
// texts: one candidate "<encoded variant path> <width>w" per width, ascending,
// joined by ",\n    ", and src the widest variant; paths percent-encoded (percent_encode_path).
// With no map (missing source, a failure) src is the encoded normalised path and srcset is
// empty.
SrcSet build_srcset(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                    std::span<const int> sizes = {});

// Normalised picture path → its variant map, as made once for a whole generation run.
using VariantTable = std::map<std::string, Variants>;

// The texts of a variant map (as build_srcset writes them): src the widest variant, srcset one
// candidate per width; for an empty map the encoded normalised path and no srcset.
// Sizes: of the widest variant, or the source's for the fallback entry.
SrcSet srcset_texts(const Variants& variants, std::string_view rel_img_path);

// The image priorities of one page: "high" for its first five counted pictures, and which picture
// is the page's first, its largest paint as far as the markup can tell. Safe across threads.
class ImagePriority {
  public:
    // "high" for the first five calls after a reset, then the empty text.
    std::string next();

    // True for the first call after a reset, then false: the first cover, else the first
    // thumbnail that high_priority_picture takes. Does not advance the count.
    bool first_picture();

    // For each thumbnail the count counts: draws next() and is true when that gave "high" and
    // the page's first picture is still free (which it then takes). So only one picture of a page
    // is fetched at high priority and at once: on a phone's connection five pictures fetched
    // together share its bandwidth, and the largest paint waits for all of them.
    bool high_priority_picture();

    void reset();

  private:
    std::atomic<int> counted_{0}; // stays at 6 from then on, however many pictures are counted
    std::atomic<bool> first_taken_{false};
};

// The program's own count, which previews share; the program never resets it.
ImagePriority& program_image_priority();

// program_image_priority().next().
std::string _next_image_priority();

// Sets the program's image-priority count to zero.
void reset_image_priority();

} // namespace folio::images
