// The user's AI settings, kept by the back end for the editor's AI panel: the provider and the
// model in <config>/ai.json, the keys in the desktop keyring or, where no keyring service runs,
// in <config>/keys.json with mode 0600. A key is never given back, only whether one is stored.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/secret_store.hpp"
#include "project/document.hpp"

namespace folio::ai {

struct AiSettingsOptions {
    std::filesystem::path config_folder;
    // Try the desktop keyring first (the program); false keeps keys in the file (tests).
    bool use_keyring = true;
    // Where the keys are kept; null: a store of their own over config_folder and use_keyring.
    std::shared_ptr<SecretStore> secrets;
};

// Safe to use from any thread.
class AiSettings {
  public:
    explicit AiSettings(AiSettingsOptions options);
    ~AiSettings();

    // {"provider", "model", "keys": {"ollama": bool, "groq": bool, "gemini": bool}}; provider
    // "ollama" and model "phi3" when nothing is stored.
    project::Json get_ai_settings();

    // Stores the provider (one of ollama, groq, gemini, trimmed and lower-cased) and the model
    // (trimmed; null keeps the stored one), and the provider's key: null keeps it, a text empty
    // after trimming deletes it, any other text replaces it. {"success": true}, or
    // {"success": false, "message"} changing nothing (an unknown provider, a locked keyring, a
    // file that cannot be written). Throws std::invalid_argument for arguments of other kinds.
    project::Json set_ai_settings(const project::Json& provider, const project::Json& model,
                                  const project::Json& api_key);

    // The stored key of `provider`; empty when none (or it cannot be read, which is printed).
    std::string stored_key(const std::string& provider);

  private:
    AiSettingsOptions options_;
    std::mutex mutex_; // one writer of ai.json at a time
};

} // namespace folio::ai
