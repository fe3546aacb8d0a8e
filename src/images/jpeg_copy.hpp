// A picture as a JPEG file: the tile picture (cover.jpg) of a portfolio project is made from any
// picture the person put into the project's folder.
#pragma once

#include <string>

namespace folio::images {

// What jpeg_copy gave: the JPEG file's bytes, or why there are none.
struct JpegCopy {
    std::string bytes;   // empty on failure
    std::string problem; // empty on success
};

// The bytes of a JPEG file showing the picture open on `fd` (a regular file, read from its
// start). A JPEG is taken byte for byte, so its quality and metadata stay as the person made
// them. A PNG, WebP or GIF up to MAX_SOURCE_PIXELS is decoded, turned upright, converted to sRGB
// (from its own profile when it has one), laid on white where it is transparent and encoded as
// JPEG (quality 90, no metadata). Anything else, an unreadable file or a larger picture gives a
// problem. Requires the image library to be started for anything but a JPEG; never throws.
JpegCopy jpeg_copy(int fd);

} // namespace folio::images
