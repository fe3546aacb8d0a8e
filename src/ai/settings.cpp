#include "ai/settings.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

#include "ai/http_post.hpp"
#include "ai/keyring.hpp"
#include "ai/providers.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"

namespace folio::ai {
namespace fs = std::filesystem;
using project::Json;

namespace {

constexpr std::array<const char*, 3> PROVIDERS = {"ollama", "groq", "gemini"};
constexpr const char* DEFAULT_PROVIDER = "ollama";
constexpr const char* DEFAULT_MODEL = "phi3";
constexpr unsigned KEY_FILE_MODE = 0600;

bool known_provider(const std::string& name) {
    for (const char* provider : PROVIDERS)
        if (name == provider)
            return true;
    return false;
}

std::string normalised_provider(std::string text) {
    text = trim(text);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir)
        return entry->pw_dir;
    return fs::current_path();
}

// Makes `folder` and its missing parents, each new one private to the user.
void make_private_folders(const fs::path& folder) {
    fs::path path;
    for (const auto& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot create " + path.string() + ": " +
                                     std::strerror(errno));
    }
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

fs::path user_config_folder() {
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
        base = config;
    if (!base.is_absolute())
        base = home_folder() / ".config";
    return base / "folio";
}

AiSettings::AiSettings(AiSettingsOptions options) : options_(std::move(options)) {}

AiSettings::~AiSettings() = default;

void AiSettings::decide_key_store() {
    if (decided_)
        return;
    decided_ = true;
    if (options_.use_keyring)
        keyring_ = Keyring::connect();
}

bool AiSettings::keys_in_keyring() {
    std::lock_guard lock(mutex_);
    decide_key_store();
    return keyring_ != nullptr;
}

std::map<std::string, std::string> AiSettings::read_key_file() {
    std::map<std::string, std::string> keys;
    const Json stored = read_object(options_.config_folder / "keys.json");
    for (const auto& [provider, key] : stored.items())
        if (key.is_string())
            keys[provider] = key.get<std::string>();
    return keys;
}

void AiSettings::write_key_file(const std::map<std::string, std::string>& keys) {
    make_private_folders(options_.config_folder);
    Json stored = Json::object();
    for (const auto& [provider, key] : keys)
        stored[provider] = key;
    write_file_atomic(options_.config_folder / "keys.json", project::to_file_form(stored), true,
                      KEY_FILE_MODE);
}

bool AiSettings::has_key(const std::string& provider) {
    if (keyring_)
        return keyring_->has(provider);
    return read_key_file().count(provider) != 0;
}

void AiSettings::store_key(const std::string& provider, const std::string& key) {
    if (keyring_) {
        keyring_->store(provider, key);
        return;
    }
    auto keys = read_key_file();
    keys[provider] = key;
    write_key_file(keys);
}

void AiSettings::remove_key(const std::string& provider) {
    if (keyring_) {
        keyring_->remove(provider);
        return;
    }
    auto keys = read_key_file();
    if (keys.erase(provider) != 0)
        write_key_file(keys);
}

Json AiSettings::get_ai_settings() {
    std::lock_guard lock(mutex_);
    decide_key_store();
    std::string provider = DEFAULT_PROVIDER;
    std::string model = DEFAULT_MODEL;
    try {
        const Json stored = read_object(options_.config_folder / "ai.json");
        if (auto found = stored.find("provider"); found != stored.end() && found->is_string() &&
                                                  known_provider(found->get<std::string>()))
            provider = found->get<std::string>();
        if (auto found = stored.find("model"); found != stored.end() && found->is_string())
            model = found->get<std::string>();
    } catch (const std::exception& e) {
        console_line(std::string("[AI Settings] ") + e.what() + "; using the defaults");
    }
    Json keys = Json::object();
    for (const char* name : PROVIDERS) {
        bool stored = false;
        try {
            stored = has_key(name);
        } catch (const std::exception& e) {
            console_line(std::string("[AI Settings] ") + e.what());
        }
        keys[name] = stored;
    }
    return {{"provider", provider}, {"model", model}, {"keys", std::move(keys)}};
}

Json AiSettings::set_ai_settings(const Json& provider_argument, const Json& model_argument,
                                 const Json& key_argument) {
    const std::string provider = normalised_provider(text_value(provider_argument, "provider"));
    std::optional<std::string> model;
    if (!model_argument.is_null())
        model = trim(text_value(model_argument, "model"));
    std::optional<std::string> key;
    if (!key_argument.is_null())
        key = trim(text_value(key_argument, "api_key"));
    if (!known_provider(provider))
        return {{"success", false},
                {"message", "Unknown provider '" + provider +
                                "': the provider must be ollama, groq or gemini"}};

    std::lock_guard lock(mutex_);
    decide_key_store();
    try {
        // The key first: when the keyring refuses it, nothing has changed.
        if (key && key->empty())
            remove_key(provider);
        else if (key)
            store_key(provider, *key);
        const fs::path file = options_.config_folder / "ai.json";
        Json stored = Json::object();
        try {
            stored = read_object(file);
        } catch (const std::exception&) {
            // An unreadable file is replaced by the settings given now.
        }
        stored["provider"] = provider;
        if (model)
            stored["model"] = *model;
        make_private_folders(options_.config_folder);
        write_file_atomic(file, project::to_file_form(stored), true);
    } catch (const std::exception& e) {
        console_line(std::string("[AI Settings] ") + redact(e.what(), key.value_or("")));
        return {{"success", false}, {"message", redact(e.what(), key.value_or(""))}};
    }
    return {{"success", true}};
}

std::string AiSettings::stored_key(const std::string& provider) {
    std::lock_guard lock(mutex_);
    decide_key_store();
    try {
        if (keyring_)
            return keyring_->lookup(provider).value_or("");
        auto keys = read_key_file();
        const auto found = keys.find(provider);
        return found != keys.end() ? found->second : "";
    } catch (const std::exception& e) {
        console_line(std::string("[AI Settings] The stored key cannot be read: ") + e.what());
        return "";
    }
}

} // namespace folio::ai
