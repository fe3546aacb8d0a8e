// The user's AI keys in the desktop keyring, through libsecret and the Secret Service on the
// session bus. Never shows a prompt: a locked keyring is reported, not unlocked.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace folio::ai {

class Keyring {
  public:
    // Connects to the Secret Service; nothing when there is no session bus, or no
    // org.freedesktop.secrets answers on it within one second.
    static std::unique_ptr<Keyring> connect();
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Whether a key of `provider` is stored, locked or not.
    bool has(const std::string& provider);

    // The stored key of `provider`; nothing when none is stored or its collection is locked.
    std::optional<std::string> lookup(const std::string& provider);

    // Stores `key` for `provider` in the default collection, replacing one stored before. Throws
    // std::runtime_error when the collection is missing or locked, or the service refuses.
    void store(const std::string& provider, const std::string& key);

    // Deletes the stored key of `provider`, when there is one. Throws like store().
    void remove(const std::string& provider);

  private:
    struct Service;
    explicit Keyring(Service* service);
    Service* service_;
};

} // namespace folio::ai
