#include "images/variants.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <vips/vips8>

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

std::string lower_extension(const fs::path& file) {
    std::string ext = file.extension().string();
    for (auto& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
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

// Decodes the picture once into memory, upright, without alpha, at least `width` × `height`.
// The file is read top to bottom and reduced while it is read (JPEG's shrink-on-load, then a
// box filter down to no less than twice the size wanted, as libvips' own resize would), so only
// the reduced picture is ever held whole, whatever the source's dimensions.
vips::VImage decode(const Header& header, const fs::path& source, int width, int height) {
    vips::VImage image = header.image;
    if (header.jpeg) {
        if (const int shrink = jpeg_shrink(header, width, height); shrink > 1) {
            // A descriptor of its own: the header's source keeps its own read position.
            const Descriptor fd = open_picture(source);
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
    image = image.copy_memory();
    if (header.orientation > 1) {
        try {
            image = image.autorot().copy_memory();
        } catch (const vips::VError& e) {
            // The picture is used as stored.
            console_line("Cannot apply the orientation tag: " + failure_message(e));
        }
    }
    image = in_srgb(image);
    if (image.bands() == 4 && image.interpretation() != VIPS_INTERPRETATION_CMYK) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    return image;
}

// The encoder's buffer, freed with it.
using Encoded = std::unique_ptr<void, decltype(&g_free)>;

// The encoded file for the destination's extension: quality 85 (or the given one), the
// encoder's optimisation on, no metadata. Kept in the encoder's own buffer (`size` bytes): a
// large PNG is megabytes, and a copy of it costs more than writing it.
Encoded encode(const vips::VImage& image, const fs::path& destination, int quality,
               std::size_t& size) {
    const std::string ext = lower_extension(destination);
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

void make_variant(const vips::VImage& image, Job& job, int quality) {
    try {
        const vips::VImage resized =
            image.resize(double(job.width) / image.width(),
                         vips::VImage::option()
                             ->set("vscale", double(job.height) / image.height())
                             ->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (resized.width() != job.width || resized.height() != job.height) {
            throw std::runtime_error("resized to " + std::to_string(resized.width()) + "x" +
                                     std::to_string(resized.height()) + ", not " +
                                     std::to_string(job.width) + "x" + std::to_string(job.height));
        }
        for (const auto& [wanted, destination] :
             {std::pair{job.write_variant, &job.destination},
              std::pair{job.write_webp, &job.webp_destination}}) {
            if (!wanted) {
                continue;
            }
            std::size_t size = 0;
            const Encoded bytes = encode(resized, *destination, quality, size);
            write_file_atomic(*destination,
                              std::string_view(static_cast<const char*>(bytes.get()), size));
        }
        job.written = true;
    } catch (const std::exception& e) {
        job.error = failure_message(e);
    }
}

// Makes every job from the one decoded picture, the largest first, on all cores.
void run_jobs(const vips::VImage& image, std::vector<Job>& jobs, int quality) {
    std::vector<Job*> order;
    for (auto& job : jobs) {
        order.push_back(&job);
    }
    std::sort(order.begin(), order.end(), [](Job* a, Job* b) { return a->width > b->width; });
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < order.size(); i = next++) {
            make_variant(image, *order[i], quality);
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < std::min(cores, order.size()); ++i) {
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
    const std::string ext = lower_extension(fs::path(std::string(normalised)));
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
        const Descriptor fd = open_picture(source);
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
            Job job{width, height, destination, variant};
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
