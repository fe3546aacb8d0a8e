#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace folio::images {

// Writes the square icon `destination` (a PNG, `size` × `size` pixels, in sRGB, no metadata) from
// the picture `rel_img_path` of the project folder `work_dir`: the middle of the picture,
// reduced to fill the square. The same pictures are read as for width variants (JPEG, PNG, WebP
// and GIF up to MAX_SOURCE_PIXELS, inside the project folder). The empty text, or why it could not
// be made.
std::string write_square_icon(std::string_view rel_img_path, const std::filesystem::path& work_dir,
                              const std::filesystem::path& destination, int size);

} // namespace folio::images
