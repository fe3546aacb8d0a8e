#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "images/library.hpp"

namespace folio::test {

// Starts libvips for a test program; pictures are made by the tests, none is committed.
class ImageLibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(images::start_image_library("folio-tests")); }
};

// Writes a width × height picture in the format of the path's extension, with a diagonal
// gradient (so resampling has something to do) and `bands` bands (a fourth band is a fully
// transparent alpha); with `orientation` above 1
// a JPEG carries that EXIF orientation tag.
inline void make_picture(const std::filesystem::path& path, int width, int height, int bands = 3,
                         int orientation = 1) {
    std::filesystem::create_directories(path.parent_path());
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage level = (xy[0] * (255.0 / width) + xy[1] * (255.0 / height)) / 2;
    std::vector<vips::VImage> planes;
    for (int b = 0; b < bands; ++b) {
        planes.push_back(b == 3 ? level * 0 : level + 20.0 * b); // alpha: fully transparent
    }
    vips::VImage image = vips::VImage::bandjoin(planes).cast(VIPS_FORMAT_UCHAR);
    image = image.copy(vips::VImage::option()->set(
        "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
    if (orientation > 1) {
        image.set("orientation", orientation);
    }
    image.write_to_file(path.c_str());
}

// Width and height of a picture file.
inline std::pair<int, int> picture_size(const std::filesystem::path& path) {
    const auto image = vips::VImage::new_from_file(path.c_str());
    return {image.width(), image.height()};
}

} // namespace folio::test
