/*
 * Keeps named secrets either in the desktop keyring or in one JSON file per SecretKind under the
 * config folder, choosing once, on the first call that needs it. Each public method takes the
 * mutex and calls decide(). It then either forwards to the Keyring or does a read-modify-write of
 * the kind's file through read_secret_file and write_secret_file. Holding the lock across the
 * whole read and write keeps two calls on one store from losing each other's entries.
 */
#include "ai/secret_store.hpp"

#include <cstdlib>
#include <stdexcept>

#include "common/atomic_write.hpp"
#include "common/home_folder.hpp"
#include "project/json_io.hpp"

namespace folio::ai {
namespace fs = std::filesystem;
using project::Json;

namespace {

// Owner read and write only, passed to write_file_atomic for each secret file.
constexpr unsigned SECRET_FILE_MODE = 0600;

} // namespace

// An empty or relative XDG_CONFIG_HOME is ignored. For example, "conf" gives the home folder's
// .config/folio.
fs::path user_config_folder() {
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
        base = config;
    if (!base.is_absolute())
        base = home_folder(HomeFallback::current_folder) / ".config";
    return base / "folio";
}

SecretStore::SecretStore(fs::path config_folder, bool use_keyring)
    : config_folder_(std::move(config_folder)), use_keyring_(use_keyring) {}

SecretStore::~SecretStore() = default;

// Connects at most once per store. A failed connect leaves keyring_ null for good, so later calls
// use the files even if a keyring service starts afterwards. Callers must already hold mutex_.
void SecretStore::decide() {
    if (decided_)
        return;
    decided_ = true;
    if (use_keyring_)
        keyring_ = Keyring::connect();
}

bool SecretStore::in_keyring() {
    std::lock_guard lock(mutex_);
    decide();
    return keyring_ != nullptr;
}

// A missing file gives an empty map, and members whose value is not a string are skipped. A file
// that is not a JSON object throws, so store() and remove() never overwrite it.
std::map<std::string, std::string> SecretStore::read_secret_file(const SecretKind& kind) {
    std::map<std::string, std::string> all;
    const fs::path file = config_folder_ / kind.file;
    const std::optional<std::string> text = read_file_if_exists(file);
    if (!text)
        return all;
    const Json stored = project::parse_json(*text);
    if (!stored.is_object())
        throw std::runtime_error(file.string() + " does not hold a JSON object");
    for (const auto& [name, secret] : stored.items())
        if (secret.is_string())
            all[name] = secret.get<std::string>();
    return all;
}

void SecretStore::write_secret_file(const SecretKind& kind,
                                    const std::map<std::string, std::string>& all) {
    // The folder is made first so the write has somewhere to go. The whole map is then rewritten
    // on every change.
    make_private_folders(config_folder_);
    Json stored = Json::object();
    for (const auto& [name, secret] : all)
        stored[name] = secret;
    write_file_atomic(config_folder_ / kind.file, project::to_file_form(stored), true,
                      SECRET_FILE_MODE);
}

bool SecretStore::has(const SecretKind& kind, const std::string& name) {
    std::lock_guard lock(mutex_);
    decide();
    if (keyring_)
        return keyring_->has(kind, name);
    return read_secret_file(kind).count(name) != 0;
}

std::optional<std::string> SecretStore::lookup(const SecretKind& kind, const std::string& name) {
    std::lock_guard lock(mutex_);
    decide();
    if (keyring_)
        return keyring_->lookup(kind, name);
    const auto all = read_secret_file(kind);
    const auto found = all.find(name);
    return found != all.end() ? std::optional(found->second) : std::nullopt;
}

void SecretStore::store(const SecretKind& kind, const std::string& name,
                        const std::string& secret) {
    std::lock_guard lock(mutex_);
    decide();
    if (keyring_) {
        keyring_->store(kind, name, secret);
        return;
    }
    auto all = read_secret_file(kind);
    all[name] = secret;
    write_secret_file(kind, all);
}

void SecretStore::remove(const SecretKind& kind, const std::string& name) {
    std::lock_guard lock(mutex_);
    decide();
    if (keyring_) {
        keyring_->remove(kind, name);
        return;
    }
    auto all = read_secret_file(kind);
    // Removing a name that is not stored neither rewrites the file nor creates it.
    if (all.erase(name) != 0)
        write_secret_file(kind, all);
}

} // namespace folio::ai
