/*
 * Makes a square PNG icon from a project picture with libvips. The picture is checked in stages:
 * existence, containment in the project folder, library availability, loader type and pixel count.
 * Each failing stage returns its own message instead of throwing. The picture is opened twice,
 * once to identify its type and read its size and once for the thumbnail, and the PNG is written
 * with write_file_atomic.
 */
#include "images/site_icon.hpp"

#include <cstdint>
#include <exception>

#include <vips/vips8>

#include "common/atomic_write.hpp"
#include "common/paths.hpp"
#include "images/library.hpp"
#include "images/picture_file.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace fs = std::filesystem;

std::string write_square_icon(std::string_view rel_img_path, const fs::path& work_dir,
                              const fs::path& destination, int size) {
    const std::string normalised = normalise_path(rel_img_path);
    const fs::path source = work_dir / normalised;
    std::error_code error;
    // Thanks to short-circuiting, an empty normalised path is reported as missing without touching
    // the disk.
    if (normalised.empty() || !fs::is_regular_file(source, error)) {
        return "the picture " + normalised + " does not exist";
    }
    // Links are resolved before this check, so a link inside the folder that points elsewhere is
    // refused.
    if (!lies_inside(work_dir, source)) {
        return "the picture " + normalised + " lies outside the project folder";
    }
    if (!image_library_available()) {
        return "the image library (libvips) is not installed";
    }
    try {
        const UniqueFd fd = open_picture(source);
        const vips::VSource input = vips::VSource::new_from_descriptor(fd.get());
        const char* type_name = vips_foreign_find_load_source(input.get_source());
        const char* nickname =
            type_name != nullptr ? vips_nickname_find(g_type_from_name(type_name)) : nullptr;
        const std::string_view loader = nickname != nullptr ? nickname : "";
        if (!loader.starts_with("jpegload") && !loader.starts_with("pngload") &&
            !loader.starts_with("webpload") && !loader.starts_with("gifload")) {
            vips_error_clear();
            return "the picture " + normalised + " is not a JPEG, PNG, WebP or GIF picture";
        }
        const vips::VImage header = vips::VImage::new_from_source(input, "");
        if (std::int64_t(header.width()) * header.height() > MAX_SOURCE_PIXELS) {
            return "the picture " + normalised + " is larger than the largest picture that is read";
        }
        // Reduced while it is read, turned upright, cut to the middle square, converted to sRGB
        // from its own profile when it has one.
        const UniqueFd again = open_picture(source);
        vips::VImage icon =
            vips::VImage::thumbnail_source(vips::VSource::new_from_descriptor(again.get()), size,
                                           vips::VImage::option()
                                               ->set("height", size)
                                               ->set("crop", VIPS_INTERESTING_CENTRE)
                                               ->set("export_profile", "srgb"));
        void* data = nullptr;
        std::size_t length = 0;
        icon.write_to_buffer(".png", &data, &length,
                             vips::VImage::option()->set("strip", true)->set("compression", 9));
        const std::string bytes(static_cast<const char*>(data), length);
        g_free(data);
        write_file_atomic(destination, bytes);
        return {};
    } catch (const std::exception& e) {
        vips_error_clear();
        return "the picture " + normalised + " cannot be read: " + e.what();
    }
}

} // namespace folio::images
