// The place a site is published to, as the publishing run sees it: whole files put at paths
// below the target's folder, and files removed. One object serves one run (one connection).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "project/document.hpp"
#include "publish/known_hosts.hpp"
#include "publish/target.hpp"

namespace folio::publish {

// A failure of a publishing run: a stable code (auth_failed, host_unreachable, remote_full,
// permission_denied, ...), a message a person understands, the remote path concerned when there
// is one, and members the answer carries beside them (the host keys of a refused server).
struct PublishError : std::runtime_error {
    PublishError(std::string code_, const std::string& message, std::string path_ = {},
                 project::Json detail_ = project::Json::object())
        : std::runtime_error(message), code(std::move(code_)), path(std::move(path_)),
          detail(std::move(detail_)) {}
    std::string code;
    std::string path;
    project::Json detail;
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

// The temporary name under which a file at `path` is written before it is renamed into place:
// ".<name>.folio-part" in the same folder.
std::string part_path(const std::string& path);

// A local folder as the target (an export to upload by other means, or a synced folder). The
// folder is created when missing. Throws PublishError when it cannot be.
std::unique_ptr<Remote> open_folder_remote(const std::filesystem::path& folder);

// What opening a server needs beside its target.
struct ServerAccess {
    std::string secret;                      // the password, or the passphrase of the key file
    std::filesystem::path known_hosts;       // the SSH servers the person trusts
    const std::atomic<bool>* stop = nullptr; // set: a transfer that stalls is given up at once
    // Told the server's name (as known_hosts names it) and key when an SFTP server's key is
    // refused, so that the person can be asked to trust it.
    std::function<void(const std::string& name, const HostKey& key)> on_refused_key;
};

// A server of `target` (kind sftp, ftps or ftp) over one connection, logged in and checked:
// an SFTP server's host key must be in known_hosts (else code "unknown_host_key", or
// "host_key_changed" when another key is known for it, with "host_key" and "known_host_key"
// {"type", "fingerprint"} in the detail); ftps speaks TLS from before the login (else
// "tls_required") with a certificate valid for the host (else "certificate_invalid"), checked
// against the target's ca_file when set, else the system's authorities. Other codes:
// auth_failed, host_unreachable, remote_full, permission_denied, transfer_failed.
std::unique_ptr<Remote> open_server_remote(const Target& target, const ServerAccess& access);

} // namespace folio::publish
