#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace folio::images {

// The variant widths in pixels, ascending.
inline constexpr std::array<int, 6> RESPONSIVE_SIZES{480, 800, 1200, 1600, 2000, 2400};

// The width of the one entry of a fallback map: the source exists, no width was recorded.
inline constexpr int FALLBACK_WIDTH = 99999;

// The largest picture that is decoded, in pixels (upright width × height). A larger source
// gets the "[CRITICAL] Error processing" line and no variants. Most pictures are reduced while
// they are read (a baseline JPEG of this size takes about 100 MB), but some forms are decoded
// whole by their libraries: at this size a 16-bit interlaced PNG with alpha takes about 1.1 GB,
// a lossless WebP 0.8 GB, a progressive JPEG 0.3-0.65 GB.
inline constexpr std::int64_t MAX_SOURCE_PIXELS = 100'000'000;

// Width → project-relative path of that width's variant, ascending. Empty when there is no
// source or the work stopped; {FALLBACK_WIDTH: normalised path} when no width was recorded.
using VariantMap = std::map<int, std::string>;

// A stored picture path without its leading "/" characters and with "/" for every backslash.
std::string normalise_path(std::string_view path);

// "smal/<width>/<folder>/<file>" for a normalised path ("smal/<width>/<file>" without folder).
std::string variant_path(int width, std::string_view normalised);

// Makes the missing or outdated width variants of the picture `rel_img_path` (a stored path,
// normalised here) of the project folder `work_dir`, and returns the variant map. Widths come
// from `sizes` (RESPONSIVE_SIZES when empty), never above the upright width; the height of
// width s is ⌊H × (s ÷ W)⌋. Prints the "[SKIP]", "[GEN]", "[ERROR]" and "[CRITICAL]" lines and
// never throws.
//
// The least work: the header alone gives width, height and orientation, so when every wanted
// variant is at least as new as the source nothing is decoded; otherwise the source is decoded
// once, reduced while it is read towards the largest stale width (so memory stays bounded
// whatever the source's size), and every stale width is made from that one decode, on all cores:
// the wider ones from the decode itself, the narrower ones from a wider variant made from it (in
// memory, at least 1.5 times their size).
// Only JPEG, PNG, WebP and GIF files up to MAX_SOURCE_PIXELS are decoded; a source that is a
// link leading outside `work_dir` is passed over with a "[SKIP]" line and the empty map. Each
// variant is written to a temporary file and renamed into place (no metadata copied), so a reader
// or a concurrent writer never sees a torn file.
//
// Colours: a picture with an ICC profile other than sRGB's (or a CMYK picture) is converted to
// sRGB from its profile, relative colorimetric, before its variants are written without any
// profile; other pictures are not transformed. `work_dir`/.folio/variants-version marks the
// version the variants are made to: when it names another (or none), it is rewritten and every
// variant older than it is made again, once.
//
// Files are written only inside smal/<width>/ of `work_dir` (and the version mark): a path with a
// ".." part (a picture outside the project) gets the fallback map and no file, and a width whose
// destination would resolve elsewhere (a linked folder) is not written. An empty `work_dir` means
// no project is open: nothing is read or written and the result is the fallback map.
VariantMap generate_responsive_variants(std::string_view rel_img_path,
                                        const std::filesystem::path& work_dir,
                                        std::span<const int> sizes = {}, int quality = 85);

// "smal/<width>/<folder>/<file>.webp": the WebP twin of a JPEG or PNG variant, the source's
// whole name kept so that a.jpg and a.png of one folder get twins of their own.
std::string webp_variant_path(int width, std::string_view normalised);

// Whether a picture's variants get WebP twins when they are asked for: JPEG and PNG sources.
bool has_webp_twin(std::string_view normalised);

struct VariantOptions {
    std::span<const int> sizes = {}; // RESPONSIVE_SIZES when empty
    int quality = 85;
    bool webp = false; // a WebP twin beside each JPEG and PNG variant
};

// What a picture's variants are, as a page needs to show them.
struct Variants {
    VariantMap map;  // as generate_responsive_variants answers it
    VariantMap webp; // width → WebP twin, for each width of `map` when asked for and made
    int width = 0;   // the source's upright size in pixels; 0 when it was not read
    int height = 0;
};

// generate_responsive_variants with the source's size and the WebP twins: the same work, the
// same lines and the same map.
Variants make_variants(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                       const VariantOptions& options = {});

// The pixel height of the width-`width` variant of a `source_width` × `source_height` picture.
int variant_height(int width, int source_width, int source_height);

} // namespace folio::images
