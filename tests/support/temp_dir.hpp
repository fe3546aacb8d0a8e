/*
 * Gives a test a fresh folder made by mkdtemp under the system's temporary folder, and deletes it
 * with all its content when the TempDir is destroyed.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace folio::test {

// A fresh, empty folder under the system's temporary folder, removed with its content.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "folio-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern becomes the real path. Failure throws
        // rather than leaving an empty path.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempDir() {
        // Removal errors are swallowed, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is forbidden so that no two objects remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

  private:
    std::filesystem::path path_;
};

} // namespace folio::test
