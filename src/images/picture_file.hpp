#pragma once

#include <filesystem>
#include <string>

namespace folio::images {

// A file descriptor closed with its owner.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opens a picture for reading without ever blocking: a FIFO or a device among the pictures
// would otherwise hang the program in open() or read(). Throws std::runtime_error naming the
// file unless it is a regular file.
Descriptor open_picture(const std::filesystem::path& path);

// The whole content of a picture opened with open_picture.
std::string read_picture(const std::filesystem::path& path);

} // namespace folio::images
