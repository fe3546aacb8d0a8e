// The SSH servers the person trusts, in a file of OpenSSH's known_hosts form
// ("host type base64-key", "[host]:port type base64-key" for a port other than 22), so that a
// server that is not the one trusted before is never sent a password or a site.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace folio::publish {

// A server's host key as the server sent it (the SSH wire form: a length-prefixed type name, then
// the key's own fields).
struct HostKey {
    std::string type; // as OpenSSH names it: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string blob;

    bool operator==(const HostKey&) const = default;
};

// The key in `blob`, its type read from the blob itself; nothing when the blob is malformed.
std::optional<HostKey> host_key_from_blob(std::string blob);

// "SHA256:" and the unpadded base64 of the SHA-256 of the blob, as `ssh-keygen -l` prints it.
std::string fingerprint(const HostKey& key);

// How a known_hosts file names a server: "host" on port 22, else "[host]:port".
std::string known_host_name(const std::string& host, int port);

enum class HostKeyMatch {
    known,   // the file holds this key for the server
    unknown, // the file holds no key for the server
    changed, // the file holds another key for the server (of this type or another)
};

class KnownHosts {
  public:
    explicit KnownHosts(std::filesystem::path file);

    // How `key` compares with what the file holds for `name`; with `known` the key held (the
    // first, when several) when it is changed. Lines that cannot be read, hashed names and
    // markers are passed over.
    HostKeyMatch check(const std::string& name, const HostKey& key,
                       std::optional<HostKey>* known = nullptr) const;

    // Makes `key` the one trusted key of `name`: the file's other lines for the name are removed,
    // every other line kept as it was. The file and its folder are created private to the user.
    // Throws std::runtime_error when the file cannot be written.
    void trust(const std::string& name, const HostKey& key);

  private:
    std::filesystem::path file_;
};

} // namespace folio::publish
