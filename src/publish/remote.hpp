// The place a site is published to, as the publishing run sees it: whole files put at paths
// below the target's folder, and files removed. One object serves one run (one connection).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace folio::publish {

// A failure of a publishing run: a stable code (auth_failed, host_unreachable, remote_full,
// permission_denied, ...), a message a person understands, and the remote path concerned when
// there is one.
struct PublishError : std::runtime_error {
    PublishError(std::string code_, const std::string& message, std::string path_ = {})
        : std::runtime_error(message), code(std::move(code_)), path(std::move(path_)) {}
    std::string code;
    std::string path;
};

class Remote {
  public:
    virtual ~Remote() = default;

    // Puts the content of the local file `local` at `path` (relative to the target's folder,
    // "/"-separated, no ".." part), creating missing folders: it is written under the temporary
    // name ".<name>.folio-part" in its folder and then renamed into place, so nobody ever meets
    // half a file at `path`. A leftover temporary of an earlier run is replaced. Throws
    // PublishError.
    virtual void put(const std::filesystem::path& local, const std::string& path) = 0;

    // Removes the file at `path`; a file already gone is no error. Throws PublishError.
    virtual void remove(const std::string& path) = 0;
};

// A local folder as the target (an export to upload by other means, or a synced folder). The
// folder is created when missing. Throws PublishError when it cannot be.
std::unique_ptr<Remote> open_folder_remote(const std::filesystem::path& folder);

} // namespace folio::publish
