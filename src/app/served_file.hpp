#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "common/descriptor.hpp"

namespace folio::app {

// A regular file opened for serving: owns its descriptor and knows its size at the open.
class ServedFile {
  public:
    ServedFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

    // Reads up to `length` bytes at `offset` into `out`; the number read (0 at the end of the
    // file), or -1 on an error.
    long read_at(std::uint64_t offset, char* out, std::size_t length) const;

  private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Opens `file` for reading and checks, on the open descriptor, that it is a regular file. The
// open never waits: a FIFO or a device put where a file was expected opens at once and is then
// refused, so no request can hang the server. `follow_links` false refuses a symbolic link in
// the last place, for paths whose links the containment check has already resolved (a link
// there was swapped in since). Nothing when the file cannot be opened or is not regular.
std::optional<ServedFile> open_served_file(const std::filesystem::path& file, bool follow_links);

} // namespace folio::app
