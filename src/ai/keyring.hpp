// The user's secrets in the desktop keyring, through libsecret and the Secret Service on the
// session bus. Never shows a prompt: a locked keyring is reported, not unlocked.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace folio::ai {

// A kind of secret: the keyring schema and attribute its items are found by, the label a keyring
// manager shows for them, and the file of the user's config folder that holds them where no
// keyring service runs.
struct SecretKind {
    const char* schema;
    const char* attribute;
    const char* label;
    const char* file;
};

// The AI providers' keys, by provider name.
inline constexpr SecretKind AI_KEY{"org.folio.AiKey", "provider", "Folio AI key", "keys.json"};
// Publishing passwords and key passphrases, by publishing target.
inline constexpr SecretKind PUBLISH_SECRET{"org.folio.PublishSecret", "target",
                                           "Folio publishing password", "publish-secrets.json"};

class Keyring {
  public:
    // Connects to the Secret Service; nothing when there is no session bus, or no
    // org.freedesktop.secrets answers on it within one second.
    static std::unique_ptr<Keyring> connect();
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Whether a secret of `kind` named `name` is stored, locked or not.
    bool has(const SecretKind& kind, const std::string& name);

    // The stored secret; nothing when none is stored or its collection is locked.
    std::optional<std::string> lookup(const SecretKind& kind, const std::string& name);

    // Stores `secret` in the default collection, replacing one stored before. Throws
    // std::runtime_error when the collection is missing or locked, or the service refuses.
    void store(const SecretKind& kind, const std::string& name, const std::string& secret);

    // Deletes the stored secret, when there is one. Throws like store().
    void remove(const SecretKind& kind, const std::string& name);

  private:
    struct Service;
    explicit Keyring(Service* service);
    Service* service_;
};

} // namespace folio::ai
