#pragma once

#include <filesystem>
#include <string>

#include "common/descriptor.hpp"

namespace folio::images {

// Opens a picture for reading without ever blocking: a FIFO or a device among the pictures
// would otherwise hang the program in open() or read(). Throws std::runtime_error naming the
// file unless it is a regular file.
UniqueFd open_picture(const std::filesystem::path& path);

// The whole content of a picture opened with open_picture.
std::string read_picture(const std::filesystem::path& path);

} // namespace folio::images
