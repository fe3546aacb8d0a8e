/*
 * Reads and writes the AI panel's settings: the provider and model in ai.json under the config
 * folder, and one key per provider held by a SecretStore under AI_KEY. get_ai_settings falls back
 * to defaults when the file is missing or unreadable, and reports only whether each key exists.
 * set_ai_settings checks its arguments, then writes the key and afterwards ai.json, all under one
 * mutex. stored_key gives the key itself and turns any read failure into an empty string.
 */
#include "ai/settings.hpp"

#include <array>
#include <stdexcept>

#include "ai/http_post.hpp"
#include "ai/providers.hpp"
#include "ai/secret_store.hpp"
#include "common/ascii.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"
#include "project/outcome.hpp"

namespace folio::ai {
namespace fs = std::filesystem;
using project::Json;

namespace {

// The only accepted provider names, compared after normalisation. The same three names make up the
// keys object of get_ai_settings.
constexpr std::array<const char*, 3> PROVIDERS = {"ollama", "groq", "gemini"};
constexpr const char* DEFAULT_PROVIDER = "ollama";
constexpr const char* DEFAULT_MODEL = "phi3";

bool known_provider(const std::string& name) {
    for (const char* provider : PROVIDERS)
        if (name == provider)
            return true;
    return false;
}

std::string normalised_provider(const std::string& text) {
    return ascii_lower(trim(text));
}

// A JSON object read from `file`; empty when there is none. Throws when it cannot be read.
Json read_object(const fs::path& file) {
    const std::optional<std::string> text = read_file_if_exists(file);
    if (!text)
        return Json::object();
    Json value = project::parse_json(*text);
    if (!value.is_object())
        throw std::runtime_error(file.string() + " does not hold a JSON object");
    return value;
}

std::string text_value(const Json& value, const char* name) {
    if (value.is_string())
        return value.get<std::string>();
    throw std::invalid_argument(std::string(name) + " must be text");
}

} // namespace

// Without a supplied store, one is made over the same folder and keyring choice, so the key file
// sits beside ai.json.
AiSettings::AiSettings(AiSettingsOptions options) : options_(std::move(options)) {
    if (!options_.secrets)
        options_.secrets =
            std::make_shared<SecretStore>(options_.config_folder, options_.use_keyring);
}

AiSettings::~AiSettings() = default;

Json AiSettings::get_ai_settings() {
    std::lock_guard lock(mutex_);
    std::string provider = DEFAULT_PROVIDER;
    std::string model = DEFAULT_MODEL;
    try {
        const Json stored = read_object(options_.config_folder / "ai.json");
        // A stored provider that is not text or not one of the three keeps the default. It is
        // compared as stored, not normalised, so "Groq" in the file falls back to ollama.
        if (auto found = stored.find("provider"); found != stored.end() && found->is_string() &&
                                                  known_provider(found->get<std::string>()))
            provider = found->get<std::string>();
        if (auto found = stored.find("model"); found != stored.end() && found->is_string())
            model = found->get<std::string>();
    } catch (const std::exception& e) {
        console_line(std::string("[AI Settings] ") + e.what() + "; using the defaults");
    }
    Json keys = Json::object();
    // An error reading one provider's key is printed and reported as false, so the other providers
    // are still listed.
    for (const char* name : PROVIDERS) {
        bool stored = false;
        try {
            stored = options_.secrets->has(AI_KEY, name);
        } catch (const std::exception& e) {
            console_line(std::string("[AI Settings] ") + e.what());
        }
        keys[name] = stored;
    }
    return {{"provider", provider}, {"model", model}, {"keys", std::move(keys)}};
}

Json AiSettings::set_ai_settings(const Json& provider_argument, const Json& model_argument,
                                 const Json& key_argument) {
    // Arguments are checked before the lock is taken. A non-text provider, model or key throws
    // invalid_argument, and an unknown provider is refused, before any store is touched.
    const std::string provider = normalised_provider(text_value(provider_argument, "provider"));
    std::optional<std::string> model;
    if (!model_argument.is_null())
        model = trim(text_value(model_argument, "model"));
    std::optional<std::string> key;
    if (!key_argument.is_null())
        key = trim(text_value(key_argument, "api_key"));
    if (!known_provider(provider))
        return project::refusal("unknown_provider",
                                "Unknown provider '" + provider +
                                    "': the provider must be ollama, groq or gemini");

    std::lock_guard lock(mutex_);
    try {
        // The key first: when the keyring refuses it, nothing has changed.
        if (key && key->empty())
            options_.secrets->remove(AI_KEY, provider);
        else if (key)
            options_.secrets->store(AI_KEY, provider, *key);
        const fs::path file = options_.config_folder / "ai.json";
        Json stored = Json::object();
        try {
            stored = read_object(file);
        } catch (const std::exception&) {
            // An unreadable file is replaced by the settings given now.
        }
        // Other members of an existing ai.json are kept. The model is overwritten only when one
        // was given.
        stored["provider"] = provider;
        if (model)
            stored["model"] = *model;
        make_private_folders(options_.config_folder);
        write_file_atomic(file, project::to_file_form(stored), true);
    } catch (const std::exception& e) {
        // Both the printed and the returned message pass through redact with the given key, or
        // with an empty text when no key was given.
        console_line(std::string("[AI Settings] ") + redact(e.what(), key.value_or("")));
        return project::refusal(project::failure_code(e, "settings_failed"),
                                redact(e.what(), key.value_or("")));
    }
    return {{"success", true}};
}

// Takes no lock of its own; the SecretStore serialises the lookup.
std::string AiSettings::stored_key(const std::string& provider) {
    try {
        return options_.secrets->lookup(AI_KEY, provider).value_or("");
    } catch (const std::exception& e) {
        console_line(std::string("[AI Settings] The stored key cannot be read: ") + e.what());
        return "";
    }
}

} // namespace folio::ai
