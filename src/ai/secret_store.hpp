// The user's secrets (AI providers' keys, publishing passwords): in the desktop keyring, or where
// no keyring service runs, in a file of the user's config folder that only they can read, as
// command-line tools keep credentials. A secret is never printed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/keyring.hpp"

namespace folio::ai {

// Safe to use from any thread.
class SecretStore {
  public:
    // `use_keyring` false keeps every secret in the files (tests).
    SecretStore(std::filesystem::path config_folder, bool use_keyring);
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // Whether a secret is stored. Throws std::runtime_error when the store cannot be read.
    bool has(const SecretKind& kind, const std::string& name);

    // The stored secret; nothing when none is stored (or its keyring collection is locked).
    // Throws std::runtime_error when the store cannot be read.
    std::optional<std::string> lookup(const SecretKind& kind, const std::string& name);

    // Stores `secret`, replacing one stored before. Throws std::runtime_error (a locked keyring,
    // a file that cannot be written), changing nothing.
    void store(const SecretKind& kind, const std::string& name, const std::string& secret);

    // Deletes the stored secret, when there is one. Throws like store().
    void remove(const SecretKind& kind, const std::string& name);

    // True when secrets go to the desktop keyring (decided on first use).
    bool in_keyring();

  private:
    void decide();
    std::map<std::string, std::string> read_secret_file(const SecretKind& kind);
    void write_secret_file(const SecretKind& kind, const std::map<std::string, std::string>& all);

    std::filesystem::path config_folder_;
    bool use_keyring_;
    std::mutex mutex_;
    bool decided_ = false;
    std::unique_ptr<Keyring> keyring_; // null: the files
};

// $XDG_CONFIG_HOME/folio, or ~/.config/folio when that is unset or not absolute.
std::filesystem::path user_config_folder();

} // namespace folio::ai
