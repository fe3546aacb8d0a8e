#pragma once

#include <filesystem>
#include <vector>

#include <sys/mount.h>

namespace folio::test {

// Makes folders read-only with a bind mount onto themselves (tests run as root, so permission
// bits stop no write), and takes the mounts down again when it goes.
class ReadOnlyMounts {
  public:
    ReadOnlyMounts() = default;
    ~ReadOnlyMounts() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    ReadOnlyMounts(const ReadOnlyMounts&) = delete;
    ReadOnlyMounts& operator=(const ReadOnlyMounts&) = delete;

    // Makes `folder` read-only; false where this system allows no mounts.
    bool make_read_only(const std::filesystem::path& folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        mounts_.push_back(folder);
        return ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }

  private:
    std::vector<std::filesystem::path> mounts_;
};

} // namespace folio::test
