/*
 * Produces JPEG bytes for a picture descriptor. A file that already begins with the JPEG markers
 * is passed through untouched. PNG, WebP and GIF are decoded by libvips from the bytes already in
 * memory, then normalised and re-encoded. Every failure, including exceptions from libvips, comes
 * back as a JpegCopy whose problem text explains it. The libvips error buffer is cleared on those
 * paths so that stale messages do not carry over into later calls.
 */
#include "images/jpeg_copy.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include <vips/vips8>

#include "common/descriptor.hpp"
#include "images/library.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace {

// JPEG files begin with the start-of-image marker and the first marker's 0xFF.
bool is_jpeg(std::string_view bytes) {
    // Only three bytes are compared, so any file with this opening is copied as it is without
    // further inspection.
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

JpegCopy failure(std::string problem) {
    return {{}, std::move(problem)};
}

} // namespace

JpegCopy jpeg_copy(int fd) {
    ReadResult read = read_to_end(fd, ReadFrom::start);
    if (read.error != 0) {
        return failure(std::string("the picture cannot be read: ") + std::strerror(read.error));
    }
    if (is_jpeg(read.text)) {
        return {std::move(read.text), {}};
    }
    if (!image_library_available()) {
        return failure("the image library (libvips) is not installed");
    }
    try {
        // The bytes are already in memory: the loader reads them from there, not the file again.
        const char* type_name = vips_foreign_find_load_buffer(read.text.data(), read.text.size());
        const char* nickname =
            type_name != nullptr ? vips_nickname_find(g_type_from_name(type_name)) : nullptr;
        const std::string_view loader = nickname != nullptr ? nickname : "";
        // Nicknames are matched by prefix so that the buffer forms of each loader are accepted;
        // jpegload is not listed because JPEG bytes have already returned above.
        if (!loader.starts_with("pngload") && !loader.starts_with("webpload") &&
            !loader.starts_with("gifload")) {
            vips_error_clear();
            return failure("the file is not a JPEG, PNG, WebP or GIF picture");
        }
        vips::VImage image = vips::VImage::new_from_buffer(read.text, "");
        // Width and height are multiplied in 64 bits, so the product of two large int dimensions
        // cannot overflow before the comparison.
        if (std::int64_t(image.width()) * image.height() > MAX_SOURCE_PIXELS) {
            return failure("the picture is larger than the largest picture that is read");
        }
        image = image.autorot();
        if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
            image = image.icc_transform(
                "srgb",
                vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE));
        } else {
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        // JPEG has no alpha channel, so transparent pixels are composed over white, (255, 255,
        // 255), before encoding.
        if (vips_image_hasalpha(image.get_image()) != 0) {
            image = image.flatten(
                vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        }
        image = image.cast(VIPS_FORMAT_UCHAR);
        void* data = nullptr;
        std::size_t length = 0;
        image.write_to_buffer(
            ".jpg", &data, &length,
            vips::VImage::option()->set("Q", 90)->set("strip", true)->set("optimize_coding", true));
        std::string bytes(static_cast<const char*>(data), length);
        g_free(data);
        return {std::move(bytes), {}};
    } catch (const std::exception& e) {
        vips_error_clear();
        return failure(std::string("the picture cannot be read: ") + e.what());
    }
}

} // namespace folio::images
