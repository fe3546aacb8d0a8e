#include "images/variants.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <vips/vips8>

#include "common/ascii.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"
#include "images/library.hpp"
#include "images/picture_file.hpp"

namespace folio::images {

namespace fs = std::filesystem;

namespace {

// libvips messages span several lines; console lines are single lines.
std::string one_line(std::string_view text) {
    std::string out;
    bool pending_break = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            pending_break = true;
            continue;
        }
        if (pending_break && !out.empty()) {
            out += "; ";
        }
        pending_break = false;
        out += c;
    }
    return out;
}

// The message of a failure; libvips's process-wide error buffer is cleared after it is read.
std::string failure_message(const std::exception& e) {
    if (dynamic_cast<const vips::VError*>(&e) != nullptr) {
        vips_error_clear();
    }
    return one_line(e.what());
}

// The variant of `normalised` for `width` is written only while it resolves, linked folders
// followed, inside that width's folder of the project: a linked smal/<width> must not make a
// variant replace the source or any other file.
bool destination_contained(const fs::path& work_dir, int width, const std::string& normalised) {
    const std::string folder = "smal/" + std::to_string(width);
    const auto real_root = resolve_inside(work_dir, "");
    const auto real_destination = resolve_inside(work_dir, folder + "/" + normalised);
    if (!real_root || !real_destination) {
        return false;
    }
    const fs::path real_folder = *real_root / "smal" / std::to_string(width);
    return is_within(real_folder, *real_destination) && *real_destination != real_folder;
}

bool has_parent_part(std::string_view normalised) {
    while (!normalised.empty()) {
        const auto slash = normalised.find('/');
        if (normalised.substr(0, slash) == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        normalised.remove_prefix(slash + 1);
    }
    return false;
}

struct Header {
    vips::VImage image; // opened, not decoded
    bool jpeg = false;
    int orientation = 1;
    int width = 0; // upright
    int height = 0;
};

vips::VOption* load_options() {
    // Truncation is an error: libvips would otherwise decode a cut-off JPEG with a warning and
    // write a grey band into every variant, which the freshness test would then keep forever.
    return vips::VImage::option()
        ->set("access", VIPS_ACCESS_SEQUENTIAL)
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// The loaders of the formats a site shows. Others (SVG, PDF, HEIF, TIFF, the ImageMagick
// fallback) are never started on a project's file: their memory and time are not bounded by the
// pixel limit, and their files could not be shown as variants anyway.
bool web_format(std::string_view loader) {
    for (const std::string_view known : {"jpegload", "pngload", "webpload", "gifload"}) {
        if (loader.starts_with(known)) {
            return true;
        }
    }
    return false;
}

Header read_header(int fd) {
    const vips::VSource source = vips::VSource::new_from_descriptor(fd);
    const char* type_name = vips_foreign_find_load_source(source.get_source());
    if (type_name == nullptr) {
        vips_error_clear();
        throw std::runtime_error("not a picture file");
    }
    // The operation's nickname ("jpegload_source"), as the loaded image records it.
    const char* nickname = vips_nickname_find(g_type_from_name(type_name));
    const std::string_view loader = nickname != nullptr ? nickname : "";
    if (!web_format(loader)) {
        throw std::runtime_error("not a JPEG, PNG, WebP or GIF picture");
    }
    Header header;
    header.image = vips::VImage::new_from_source(source, "", load_options());
    header.jpeg = loader.starts_with("jpegload");
    header.orientation = vips_image_get_orientation(header.image.get_image());
    const bool swap = header.orientation >= 5 && header.orientation <= 8;
    header.width = swap ? header.image.height() : header.image.width();
    header.height = swap ? header.image.width() : header.image.height();
    if (std::int64_t(header.width) * header.height > MAX_SOURCE_PIXELS) {
        throw std::runtime_error(std::to_string(header.width) + " x " +
                                 std::to_string(header.height) +
                                 " pixels is more than the largest picture that is read (" +
                                 std::to_string(MAX_SOURCE_PIXELS / 1'000'000) + " megapixels)");
    }
    return header;
}

// The largest JPEG shrink-on-load factor that still leaves at least `width` × `height` pixels
// (upright), so the variants are only ever reduced.
int jpeg_shrink(const Header& header, int width, int height) {
    for (const int factor : {8, 4, 2}) {
        if (header.width / factor >= width && header.height / factor >= height) {
            return factor;
        }
    }
    return 1;
}

std::uint32_t big_endian_32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Whether the ICC profile `data` describes sRGB: an RGB profile whose description (an ASCII
// "desc" or a UTF-16 "mluc" text) names sRGB.
bool is_srgb_profile(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < 132 || std::memcmp(p + 16, "RGB ", 4) != 0) {
        return false;
    }
    const std::uint32_t tags = big_endian_32(p + 128);
    for (std::uint32_t i = 0; i < tags && 132 + 12 * std::size_t{i + 1} <= size; ++i) {
        const unsigned char* entry = p + 132 + 12 * std::size_t{i};
        if (std::memcmp(entry, "desc", 4) != 0) {
            continue;
        }
        const std::size_t offset = big_endian_32(entry + 4);
        const std::size_t length = big_endian_32(entry + 8);
        if (offset > size || length > size - offset) {
            return false;
        }
        const std::string_view text(reinterpret_cast<const char*>(p + offset), length);
        using namespace std::string_view_literals;
        return text.find("sRGB"sv) != std::string_view::npos ||
               text.find("\0s\0R\0G\0B"sv) != std::string_view::npos;
    }
    return false;
}

// The picture in sRGB, the colour space of the web: a picture with a profile of another space
// (a phone's Display P3, a camera's Adobe RGB, a print's CMYK) is converted from its profile,
// relative colorimetric, before the variants drop every profile. Pictures without a profile or
// with sRGB's are returned as they are, at no cost.
vips::VImage in_srgb(const vips::VImage& image) {
    if (image.interpretation() != VIPS_INTERPRETATION_CMYK) {
        if (image.get_typeof(VIPS_META_ICC_NAME) == 0) {
            return image;
        }
        const void* data = nullptr;
        std::size_t size = 0;
        if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &size) != 0 ||
            is_srgb_profile(data, size)) {
            vips_error_clear();
            return image;
        }
    }
    try {
        return image.icc_transform(
            "srgb",
            vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE));
    } catch (const vips::VError& e) {
        console_line("Cannot convert the picture's colours to sRGB; they are used as they are: " +
                     failure_message(e));
        return image;
    }
}

// A picture's pixels in memory of their own, in 2 MB pages where the system gives them: every
// picture is decoded and resized into fresh memory, and on virtual machines each 4 KB page
// costs a fault of several microseconds when first written. A 24-megapixel source made ~12,000
// such faults and took a quarter of a generation run's processor time; in 2 MB pages, some
// twenty. The pages go back to the system when libvips closes the image.
struct PixelMapping {
    void* data;
    std::size_t size;
};

void unmap_pixels(VipsImage* /*image*/, void* mapping) {
    const auto* pixels = static_cast<PixelMapping*>(mapping);
    ::munmap(pixels->data, pixels->size);
    delete pixels;
}

// An uninitialised picture in memory of its own.
vips::VImage memory_image(int width, int height, int bands, VipsBandFormat format,
                          VipsInterpretation interpretation) {
    const std::size_t size = std::size_t(width) * std::size_t(height) * std::size_t(bands) *
                             std::size_t(vips_format_sizeof(format));
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Advice only: without transparent huge pages the mapping keeps 4 KB pages.
    ::madvise(data, size, MADV_HUGEPAGE);
    VipsImage* image = vips_image_new_from_memory(data, size, width, height, bands, format);
    if (image == nullptr) {
        ::munmap(data, size);
        throw vips::VError();
    }
    auto* mapping = new PixelMapping{data, size};
    g_signal_connect(image, "postclose", G_CALLBACK(unmap_pixels), mapping);
    vips_image_init_fields(image, width, height, bands, format, VIPS_CODING_NONE, interpretation,
                           1.0, 1.0);
    return vips::VImage(image);
}

// `image` computed into memory of its own, with its metadata (orientation, colour profile).
vips::VImage in_memory(const vips::VImage& image) {
    vips::VImage out = memory_image(image.width(), image.height(), image.bands(), image.format(),
                                    image.interpretation());
    image.write(out);
    return out;
}

// Decodes the picture once into memory, upright, without alpha, at least `width` × `height`.
// The file is read top to bottom and reduced while it is read (JPEG's shrink-on-load, then a
// box filter down to no less than twice the size wanted, as libvips' own resize would), so only
// the reduced picture is ever held whole, whatever the source's dimensions.
vips::VImage decode(const Header& header, const fs::path& source, int width, int height) {
    vips::VImage image = header.image;
    if (header.jpeg) {
        if (const int shrink = jpeg_shrink(header, width, height); shrink > 1) {
            // A descriptor of its own: the header's source keeps its own read position.
            const UniqueFd fd = open_picture(source);
            image = vips::VImage::jpegload_source(vips::VSource::new_from_descriptor(fd.get()),
                                                  load_options()->set("shrink", shrink));
        }
    }
    // The wanted size in the stored orientation.
    const bool swap = header.orientation >= 5 && header.orientation <= 8;
    const int stored_width = swap ? height : width;
    const int stored_height = swap ? width : height;
    const int box_x = std::max(1, image.width() / (2 * std::max(1, stored_width)));
    const int box_y = std::max(1, image.height() / (2 * std::max(1, stored_height)));
    if (box_x > 1 || box_y > 1) {
        image = image.shrink(box_x, box_y);
    }
    // Into memory before turning it: a sequential read cannot be turned for orientations 5-8.
    const vips::VImage read = in_memory(image);
    image = read;
    if (header.orientation > 1) {
        try {
            image = image.autorot();
        } catch (const vips::VError& e) {
            // The picture is used as stored.
            console_line("Cannot apply the orientation tag: " + failure_message(e));
        }
    }
    image = in_srgb(image);
    if (image.bands() == 4 && image.interpretation() != VIPS_INTERPRETATION_CMYK) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    // Turned, converted and without alpha in memory once: every width reads these pixels, so
    // none of those steps is computed again per width.
    return image.get_image() == read.get_image() ? image : in_memory(image);
}

// The encoder's buffer, freed with it.
using Encoded = std::unique_ptr<void, decltype(&g_free)>;

// The encoded file for the destination's extension: quality 85 (or the given one), the
// encoder's optimisation on, no metadata. Kept in the encoder's own buffer (`size` bytes): a
// large PNG is megabytes, and a copy of it costs more than writing it.
Encoded encode(const vips::VImage& image, const fs::path& destination, int quality,
               std::size_t& size) {
    const std::string ext = ascii_lower(destination.extension().string());
    auto* options = vips::VImage::option()->set("strip", true);
    if (ext == ".jpg" || ext == ".jpeg") {
        options->set("Q", quality)->set("optimize_coding", true);
    } else if (ext == ".png") {
        // Maximum compression without row filters: on photographic content zlib's level 9
        // spends about five times as long on filtered rows (for files about half the size).
        options->set("compression", 9)->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE);
    } else if (ext == ".webp") {
        options->set("Q", quality)->set("effort", 2);
    }
    void* data = nullptr;
    size = 0;
    image.write_to_buffer(ext.c_str(), &data, &size, options);
    return Encoded(data, &g_free);
}

// Lanczos-3 resampling of 8-bit pictures held in memory. libvips' own reduction (8.14) works
// sample by sample and took nearly half of a generation run's processor time; this one makes
// the same filter (the same kernel and support, the same pixel centres, edge pixels repeated)
// about twice as fast, four samples at a time in the processor's vector registers, and in
// floating point, where libvips rounds its vertical weights coarsely. Other sample formats
// (16-bit PNGs) go through libvips' resize.

// Four floats in one vector register: one pixel's bands (padded to four), or four samples of a
// row. The compiler's vector extension keeps the code portable: each operation is one vector
// instruction on every x86-64 and ARM processor.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));

Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= 3.0) {
        return 0.0;
    }
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Which input samples each output sample of one axis reads, and with what weights.
struct Taps {
    int count = 0;              // per output sample, an even number
    std::vector<int> first;     // per output sample: its first input sample, before clamping
    std::vector<float> weights; // `count` per output sample, adding up to 1
};

// The kernel is widened by the reduction (3 output pixels of support on either side), centred
// on the output pixel's centre in input coordinates, as libvips places it.
Taps lanczos_taps(int in_size, int out_size) {
    const double scale = double(out_size) / in_size;
    const double stretch = std::min(1.0, scale);
    const double support = 3.0 / stretch;
    Taps taps;
    // The input samples strictly within `support` of a centre: at most ⌈2 × support⌉ of them
    // (those at exactly `support` weigh nothing), in whole pairs for the horizontal pass.
    taps.count = int(std::ceil(2 * support));
    taps.count += taps.count % 2;
    taps.first.resize(std::size_t(out_size));
    taps.weights.resize(std::size_t(out_size) * std::size_t(taps.count));
    std::vector<double> w(std::size_t(taps.count));
    for (int o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) / scale - 0.5;
        const int first = int(std::floor(centre - support)) + 1;
        double sum = 0;
        for (int k = 0; k < taps.count; ++k) {
            w[std::size_t(k)] = lanczos3((first + k - centre) * stretch);
            sum += w[std::size_t(k)];
        }
        taps.first[std::size_t(o)] = first;
        for (int k = 0; k < taps.count; ++k) {
            taps.weights[std::size_t(o) * std::size_t(taps.count) + std::size_t(k)] =
                float(w[std::size_t(k)] / sum);
        }
    }
    return taps;
}

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

// While it lives, ThreadSanitizer checks none of the thread's memory accesses (nothing in other
// builds). libvips hands pixels between its worker threads and ours with GLib's own locks, which
// ThreadSanitizer does not see: every pixel the resampler reads from a decode, or writes for an
// encoder, would be a suppressed report, each costing a search through all the earlier ones
// (minutes per picture).
struct UncheckedMemory {
#if defined(__SANITIZE_THREAD__)
    UncheckedMemory() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~UncheckedMemory() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    UncheckedMemory(const UncheckedMemory&) = delete;
    UncheckedMemory& operator=(const UncheckedMemory&) = delete;
#else
    UncheckedMemory() {} // user-provided: the unused guard is not a warning
#endif
};

// One row of `Bands`-band pixels as floats, four to a pixel (bands past `Bands` zero).
template <int Bands> void widen_row(const unsigned char* row, int width, float* out) {
    using Bytes4 = unsigned char __attribute__((vector_size(4)));
    const Float4 kept = {1.0f, Bands > 1 ? 1.0f : 0.0f, Bands > 2 ? 1.0f : 0.0f,
                         Bands > 3 ? 1.0f : 0.0f};
    // Four bytes at a time (the next pixel's first bands too, multiplied away) while they lie
    // within the row, then byte by byte.
    const int whole = Bands * width >= 4 ? (Bands * width - 4) / Bands + 1 : 0;
    int x = 0;
    for (; x < whole; ++x) {
        Bytes4 bytes;
        std::memcpy(&bytes, row + Bands * x, sizeof bytes);
        const Float4 pixel = __builtin_convertvector(bytes, Float4) * kept;
        std::memcpy(out + 4 * x, &pixel, sizeof pixel);
    }
    for (; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
            out[4 * x + c] = c < Bands ? float(row[Bands * x + c]) : 0.0f;
        }
    }
}

// The horizontal pass over one widened row (with `Taps::count` repeated edge pixels before and
// after it): `Bands` floats per output pixel, and up to 4 - `Bands` floats past the last that
// the caller's buffer must have room for.
template <int Bands> void reduce_row(const float* row, const Taps& taps, int width, float* out) {
    for (int o = 0; o < width; ++o) {
        const float* w = &taps.weights[std::size_t(o) * std::size_t(taps.count)];
        const float* p = row + 4 * std::ptrdiff_t(taps.first[std::size_t(o)]);
        // Two sums: each addition waits for the one before it in the same register.
        Float4 even = {}, odd = {};
        for (int k = 0; k < taps.count; k += 2) {
            even += w[k] * load4(p + 4 * k);
            odd += w[k + 1] * load4(p + 4 * k + 4);
        }
        even += odd;
        // All four lanes: the next pixel's bands overwrite the padding.
        std::memcpy(out + Bands * o, &even, sizeof even);
    }
}

// The samples a vertical step adds at once.
constexpr std::size_t BLOCK = 16;

Float4 clamped(Float4 v) {
    v = v < 0.0f ? Float4{} : v;
    return v > 255.0f ? Float4{} + 255.0f : v;
}

// The vertical pass for the samples [at, at + BLOCK) of an output row: the weighted sum of the
// same samples of `count` rows, rounded to bytes (at most `size - at` of them written).
void reduce_block(const float* const* rows, const float* weights, int count, std::size_t at,
                  std::size_t size, unsigned char* out) {
    // Four sums held in registers across all rows.
    Float4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int k = 0; k < count; ++k) {
        const float* p = rows[k] + at;
        const float w = weights[k];
        s0 += w * load4(p);
        s1 += w * load4(p + 4);
        s2 += w * load4(p + 8);
        s3 += w * load4(p + 12);
    }
    unsigned char bytes[BLOCK];
    std::size_t i = 0;
    for (const Float4 sum : {s0, s1, s2, s3}) {
        const Int4 rounded = __builtin_convertvector(clamped(sum) + 0.5f, Int4);
        for (int c = 0; c < 4; ++c) {
            bytes[i++] = static_cast<unsigned char>(rounded[c]);
        }
    }
    std::memcpy(out + at, bytes, std::min(BLOCK, size - at));
}

// Whether `resample` takes the picture: its pixels in memory, 8 bits a sample, one to four
// bands.
bool resamplable(const vips::VImage& image) {
    return image.get_image()->data != nullptr && image.format() == VIPS_FORMAT_UCHAR &&
           image.coding() == VIPS_CODING_NONE && image.bands() >= 1 && image.bands() <= 4;
}

// The picture at `width` × `height` (no larger than it is), Lanczos-3, as a picture in memory.
// Rows are reduced horizontally one at a time as the vertical pass first needs them, so only
// as many reduced rows as the vertical kernel spans are held.
template <int Bands> vips::VImage resample_bands(const vips::VImage& in, int width, int height) {
    const UncheckedMemory unchecked;
    const int in_width = in.width();
    const int in_height = in.height();
    const Taps across = lanczos_taps(in_width, width);
    const Taps down = lanczos_taps(in_height, height);

    vips::VImage out = memory_image(width, height, Bands, VIPS_FORMAT_UCHAR, in.interpretation());

    const int pad = across.count;
    std::vector<float> line(4 * std::size_t(in_width + 2 * pad));
    float* const row_start = line.data() + 4 * std::size_t(pad);
    const std::size_t out_samples = std::size_t(width) * Bands;
    // Whole blocks for the vertical pass, and room past the last sample for reduce_row.
    const std::size_t stride = (out_samples / BLOCK + 1) * BLOCK;
    // Input row r, reduced horizontally, lives in slot r % count until a row `count` further
    // down needs the slot: the vertical kernel's rows only move down.
    const auto slots = std::size_t(down.count);
    std::vector<float> reduced(slots * stride);
    std::vector<int> slot_row(slots, -1);
    std::vector<const float*> rows(slots);
    for (int y = 0; y < height; ++y) {
        for (std::size_t k = 0; k < slots; ++k) {
            const int r = std::clamp(down.first[std::size_t(y)] + int(k), 0, in_height - 1);
            float* slot = &reduced[std::size_t(r) % slots * stride];
            if (slot_row[std::size_t(r) % slots] != r) {
                widen_row<Bands>(
                    static_cast<const unsigned char*>(VIPS_IMAGE_ADDR(in.get_image(), 0, r)),
                    in_width, row_start);
                for (int x = 0; x < pad; ++x) {
                    std::memcpy(&line[4 * std::size_t(x)], row_start, 4 * sizeof(float));
                    std::memcpy(row_start + 4 * std::size_t(in_width + x),
                                row_start + 4 * std::size_t(in_width - 1), 4 * sizeof(float));
                }
                reduce_row<Bands>(row_start, across, width, slot);
                slot_row[std::size_t(r) % slots] = r;
            }
            rows[k] = slot;
        }
        const float* weights = &down.weights[std::size_t(y) * slots];
        auto* dest = static_cast<unsigned char*>(VIPS_IMAGE_ADDR(out.get_image(), 0, y));
        for (std::size_t at = 0; at < out_samples; at += BLOCK) {
            reduce_block(rows.data(), weights, down.count, at, out_samples, dest);
        }
    }
    return out;
}

vips::VImage resample(const vips::VImage& in, int width, int height) {
    switch (in.bands()) {
    case 1:
        return resample_bands<1>(in, width, height);
    case 2:
        return resample_bands<2>(in, width, height);
    case 3:
        return resample_bands<3>(in, width, height);
    default:
        return resample_bands<4>(in, width, height);
    }
}

// The picture at exactly `width` × `height`, Lanczos-3.
vips::VImage resized(const vips::VImage& image, int width, int height) {
    vips::VImage out;
    if (resamplable(image)) {
        out = resample(image, width, height);
    } else {
        out = image.resize(double(width) / image.width(),
                           vips::VImage::option()
                               ->set("vscale", double(height) / image.height())
                               ->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    if (out.width() != width || out.height() != height) {
        throw std::runtime_error("resized to " + std::to_string(out.width()) + "x" +
                                 std::to_string(out.height()) + ", not " + std::to_string(width) +
                                 "x" + std::to_string(height));
    }
    return out;
}

// One width of a picture: its variant and, when asked for, its WebP twin, each written only
// when stale.
struct Job {
    int width = 0;
    int height = 0;
    fs::path destination;
    std::string variant; // project-relative
    bool write_variant = true;
    fs::path webp_destination; // empty: no twin wanted
    bool write_webp = false;
    bool written = false; // every file of the job that was stale
    std::string error;
};

// Writes the job's stale files of its resized picture.
void write_variant(const vips::VImage& picture, Job& job, int quality) {
    try {
        for (const auto& [wanted, destination] :
             {std::pair{job.write_variant, &job.destination},
              std::pair{job.write_webp, &job.webp_destination}}) {
            if (!wanted) {
                continue;
            }
            std::size_t size = 0;
            const Encoded bytes = encode(picture, *destination, quality, size);
            write_file_atomic(*destination,
                              std::string_view(static_cast<const char*>(bytes.get()), size));
        }
        job.written = true;
    } catch (const std::exception& e) {
        job.error = failure_message(e);
    }
}

// How much larger than a width, in both directions, a made variant must be for that width to
// start from it instead of from the decode.
constexpr double SOURCE_FACTOR = 1.5;

// Makes every job on all cores, the widest first. Each width is resized from the smallest
// picture at hand that is at least SOURCE_FACTOR times its size: the decoded picture or a wider
// variant already made, in memory before it was encoded (2400 and 2000 from the decode, 1600
// from 2400, 1200 from 2000, 800 from 1200, 480 from 800). A resize costs about what its source
// has pixels, so the narrower widths cost a fraction of what they would from the decode, and a
// width is no blurrier for being made from a picture 1.5 times its size rather than 4 times. On
// the benchmark corpus (bench_images) the variants are as close to a Lanczos-3 resize of the
// whole decode as Pillow's (JPEG 41.1 dB PSNR both; lossless PNG 57.9 dB, Pillow's 57.5).
void run_jobs(const vips::VImage& image, std::vector<Job>& jobs, int quality) {
    std::vector<Job*> order;
    for (auto& job : jobs) {
        order.push_back(&job);
    }
    std::sort(order.begin(), order.end(), [](Job* a, Job* b) { return a->width > b->width; });
    // Per job in that order: the wider job it starts from (none: the decode), how many narrower
    // jobs start from it, whether its picture is resized, and that picture while they need it.
    const std::size_t n = order.size();
    std::vector<std::optional<std::size_t>> source(n);
    std::vector<int> users(n, 0);
    // libvips' resize (of a 16-bit picture) gives a picture computed as it is read: every width
    // starts from the decode then.
    for (std::size_t i = 0; i < n && resamplable(image); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (order[j]->width >= SOURCE_FACTOR * order[i]->width &&
                order[j]->height >= SOURCE_FACTOR * order[i]->height) {
                source[i] = j; // the widest first: the last that fits is the smallest
            }
        }
        if (source[i]) {
            ++users[*source[i]];
        }
    }
    std::vector<bool> resized_yet(n, false);
    std::vector<vips::VImage> made(n);
    std::mutex mutex;
    std::condition_variable resized_one;

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < n; i = next++) {
            Job& job = *order[i];
            vips::VImage from = image;
            if (source[i]) {
                // The source was taken before this job: it is being resized or is resized.
                std::unique_lock lock(mutex);
                resized_one.wait(lock, [&] { return bool(resized_yet[*source[i]]); });
                if (!made[*source[i]].is_null()) {
                    from = made[*source[i]];
                }
                if (--users[*source[i]] == 0) {
                    made[*source[i]] = vips::VImage(); // `from` holds it while it is read
                }
            }
            vips::VImage picture;
            try {
                picture = resized(from, job.width, job.height);
            } catch (const std::exception& e) {
                job.error = failure_message(e);
            }
            {
                // Narrower widths may start while this one is encoded.
                std::lock_guard lock(mutex);
                resized_yet[i] = true;
                if (users[i] > 0) {
                    made[i] = picture;
                }
            }
            resized_one.notify_all();
            if (!picture.is_null()) {
                write_variant(picture, job, quality);
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < std::min(cores, n); ++i) {
        helpers.emplace_back(work);
    }
    work();
}

bool fresh(const fs::path& destination, fs::file_time_type source_time) {
    std::error_code error;
    const auto time = fs::last_write_time(destination, error);
    return !error && time >= source_time;
}

// What the variants of a project are made to; a new text makes every variant again, once.
// "2": colours converted to sRGB (variants made before carry a wide-gamut picture's numbers
// without its profile, and show it desaturated).
constexpr std::string_view VARIANTS_VERSION = "2\n";

// The time from which variants are made to the current version: the time of the project's
// mark, written when it says another version (or none). Variants older than it are made again.
// The earliest time when the mark cannot be kept (a read-only folder): nothing is remade.
fs::file_time_type variants_version_time(const fs::path& work_dir) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const fs::path mark = work_dir / ".folio" / "variants-version";
    try {
        if (read_file_if_exists(mark) != VARIANTS_VERSION) {
            fs::create_directories(mark.parent_path());
            // A .folio that leads elsewhere gets no file of ours.
            if (!lies_inside(work_dir, mark.parent_path())) {
                return fs::file_time_type::min();
            }
            write_file_atomic(mark, VARIANTS_VERSION);
        }
        return fs::last_write_time(mark);
    } catch (const std::exception& e) {
        console_line(std::string("Cannot keep the variants' version mark: ") + e.what());
        return fs::file_time_type::min();
    }
}

} // namespace

std::string normalise_path(std::string_view path) {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    // Backslashes turned into slashes may lead again.
    const auto first = out.find_first_not_of('/');
    out.erase(0, first == std::string::npos ? out.size() : first);
    return out;
}

std::string variant_path(int width, std::string_view normalised) {
    return "smal/" + std::to_string(width) + "/" + std::string(normalised);
}

std::string webp_variant_path(int width, std::string_view normalised) {
    return variant_path(width, normalised) + ".webp";
}

bool has_webp_twin(std::string_view normalised) {
    const std::string ext = ascii_lower(fs::path(std::string(normalised)).extension().string());
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

int variant_height(int width, int source_width, int source_height) {
    return source_width <= 0 ? 0 : int(double(source_height) * (double(width) / source_width));
}

VariantMap generate_responsive_variants(std::string_view rel_img_path, const fs::path& work_dir,
                                        std::span<const int> sizes, int quality) {
    return make_variants(rel_img_path, work_dir, {sizes, quality, false}).map;
}

Variants make_variants(std::string_view rel_img_path, const fs::path& work_dir,
                       const VariantOptions& options) {
    const std::string normalised = normalise_path(rel_img_path);
    if (work_dir.empty() || has_parent_part(normalised)) {
        return {{{FALLBACK_WIDTH, normalised}}, {}, 0, 0};
    }
    const fs::path source = work_dir / normalised;
    std::error_code error;
    if (!fs::exists(source, error)) {
        console_line("[SKIP] Source missing: " + source.string());
        return {};
    }
    if (!lies_inside(work_dir, source)) {
        // A link out of the folder: another place's picture must not reach the site.
        console_line("[SKIP] Source outside the project folder: " + source.string());
        return {};
    }
    if (!image_library_available()) {
        console_line("[ERROR] The image library (libvips) is not installed: no width variants "
                     "for " +
                     normalised);
        return {};
    }
    std::vector<int> widths(options.sizes.begin(), options.sizes.end());
    if (widths.empty()) {
        widths.assign(RESPONSIVE_SIZES.begin(), RESPONSIVE_SIZES.end());
    }
    std::sort(widths.begin(), widths.end());

    const auto slash = normalised.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : normalised.substr(0, slash);
    const std::string file = slash == std::string::npos ? normalised : normalised.substr(slash + 1);

    const bool twins = options.webp && has_webp_twin(normalised);
    Variants result;
    VariantMap& variants = result.map;
    std::vector<Job> stale;
    try {
        const UniqueFd fd = open_picture(source);
        const Header header = read_header(fd.get());
        result.width = header.width;
        result.height = header.height;
        const auto source_time =
            std::max(fs::last_write_time(source), variants_version_time(work_dir));
        for (const int width : widths) {
            if (width > header.width) {
                continue;
            }
            const int height = variant_height(width, header.width, header.height);
            const fs::path destination_folder =
                folder.empty() ? work_dir / "smal" / std::to_string(width)
                               : work_dir / "smal" / std::to_string(width) / folder;
            const fs::path destination = destination_folder / file;
            const std::string variant = variant_path(width, normalised);
            if (!destination_contained(work_dir, width, normalised)) {
                console_line("[ERROR] Failed to save " + std::to_string(width) + "px variant: " +
                             destination.string() + " lies outside the width's folder");
                continue;
            }
            fs::create_directories(destination_folder);
            Job job;
            job.width = width;
            job.height = height;
            job.destination = destination;
            job.variant = variant;
            job.write_variant = !fresh(destination, source_time);
            if (twins) {
                job.webp_destination = destination.string() + ".webp";
                job.write_webp = !fresh(job.webp_destination, source_time);
            }
            if (job.write_variant || job.write_webp) {
                stale.push_back(std::move(job));
            } else {
                variants[width] = variant;
                if (twins) {
                    result.webp[width] = webp_variant_path(width, normalised);
                }
            }
        }
        if (!stale.empty()) {
            const auto largest = std::max_element(
                stale.begin(), stale.end(), [](auto& a, auto& b) { return a.width < b.width; });
            const vips::VImage image = decode(header, source, largest->width, largest->height);
            run_jobs(image, stale, options.quality);
        }
    } catch (const std::exception& e) {
        console_line("[CRITICAL] Error processing " + file + ": " + failure_message(e));
        return {};
    }
    for (const auto& job : stale) {
        console_line("[GEN] Creating " + std::to_string(job.width) + "px variant: " + file);
        if (job.written) {
            variants[job.width] = job.variant;
            if (twins) {
                result.webp[job.width] = webp_variant_path(job.width, normalised);
            }
        } else {
            console_line("[ERROR] Failed to save " + std::to_string(job.width) +
                         "px variant: " + job.error);
        }
    }
    if (variants.empty()) {
        variants[FALLBACK_WIDTH] = normalised;
    }
    return result;
}

} // namespace folio::images
