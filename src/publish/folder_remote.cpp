/*
 * Publishes files into a local folder. open_folder_remote creates and checks the folder, then
 * returns a FolderRemote whose put and remove take paths relative to it. put refuses a destination
 * whose parent leaves the folder and creates the parent folders. It then copies into a hidden part
 * file named by part_path and renames that over the destination, so the destination is replaced in
 * one step. Failures become PublishError values through folder_error, with no_room consulted
 * because a copy's error code may not report a full disk.
 */
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/paths.hpp"
#include "publish/remote.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

// Whether the file system of `folder` has no room left for `needed` more bytes.
bool no_room(const fs::path& folder, std::uintmax_t needed) {
    std::error_code error;
    const auto space = fs::space(folder, error);
    // An error from fs::space counts as room left, so only a measured shortfall turns a failure
    // into remote_full.
    return !error && space.available < needed;
}

// The error code that a failed file operation means to a person.
PublishError folder_error(const std::error_code& error, const std::string& what,
                          const std::string& path, bool full = false) {
    const int value = error.value();
    // ENOSPC and EDQUOT (quota used up) both read as a full disk; `full` forces that answer
    // whatever the code says.
    if (full || value == ENOSPC || value == EDQUOT) {
        return PublishError("remote_full", "The folder's disk is full: " + what, path);
    }
    if (value == EACCES || value == EPERM || value == EROFS) {
        return PublishError("permission_denied", "No permission to write in the folder: " + what,
                            path);
    }
    return PublishError("transfer_failed", what + ": " + error.message(), path);
}

class FolderRemote : public Remote {
  public:
    explicit FolderRemote(fs::path folder) : folder_(std::move(folder)) {}

    void put(const fs::path& local, const std::string& path) override {
        const fs::path destination = folder_ / fs::path(path);
        // Checked before create_directories, so a refused path creates nothing.
        check_inside(destination, path);
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error) {
            throw folder_error(error, "cannot create " + destination.parent_path().string(), path);
        }
        const fs::path part = folder_ / fs::path(part_path(path));
        fs::copy_file(local, part, fs::copy_options::overwrite_existing, error);
        if (!error) {
            // The rename happens only after a complete copy, and the part file sits in the
            // destination's folder, so the rename stays on one file system.
            fs::rename(part, destination, error);
        }
        if (error) {
            std::error_code ignored;
            // The part file is removed whether the copy or the rename failed; its own failure is
            // ignored so that the original error is the one thrown.
            fs::remove(part, ignored);
            // A copy that fills the disk is not always reported as such (sendfile says EIO).
            const bool full = no_room(destination.parent_path(), fs::file_size(local, ignored));
            throw folder_error(error, "cannot write " + destination.string(), path, full);
        }
    }

    void remove(const std::string& path) override {
        const fs::path file = folder_ / fs::path(path);
        check_inside(file, path);
        std::error_code error;
        fs::remove(file, error);
        // A file already gone counts as removed, so removing twice is not an error.
        if (error && error.value() != ENOENT) {
            throw folder_error(error, "cannot remove " + file.string(), path);
        }
    }

  private:
    // A folder below the target that links elsewhere must not be written through.
    void check_inside(const fs::path& file, const std::string& path) const {
        if (!lies_inside(folder_, file.parent_path())) {
            throw PublishError(
                "permission_denied",
                file.parent_path().string() + " leads outside the folder to publish to", path);
        }
    }

    fs::path folder_;
};

} // namespace

// Example: "img/a.jpg" gives "img/.a.jpg.folio-part", and "a.jpg" with no slash gives
// ".a.jpg.folio-part"; the part file stays hidden in its destination's folder.
std::string part_path(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + ".folio-part";
}

std::unique_ptr<Remote> open_folder_remote(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // is_directory also rejects a path that exists but is not a folder; when no error code was
    // set, not_a_directory is reported.
    if (error || !fs::is_directory(folder, error)) {
        throw folder_error(error ? error : std::make_error_code(std::errc::not_a_directory),
                           "cannot use " + folder.string() + " as the folder to publish to", "");
    }
    return std::make_unique<FolderRemote>(folder);
}

} // namespace folio::publish
