/*
 * Stores, finds and deletes named secrets in the desktop keyring through libsecret.
 * Keyring::connect first finds the session bus address and pings the secret service, allowing one
 * second; when either step fails it returns null instead of a Keyring, so a missing or silent
 * service does not block the caller. Each SecretKind supplies a schema name and one string
 * attribute; search, has, lookup and remove match items by that attribute's value alone, across
 * every collection. The Service record holds the service reference that the destructor releases.
 */
#include "ai/keyring.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include <libsecret/secret.h>

namespace folio::ai {
namespace {

// A service that does not answer the ping within this time counts as absent.
constexpr int PROBE_TIMEOUT_MS = 1000;

SecretSchema schema_of(const SecretKind& kind) {
    // Value-initialising zeroes the rest of the attributes array, and the null name after the
    // first entry ends the attribute list for libsecret.
    SecretSchema s{};
    s.name = kind.schema;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kind.attribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
}

// Takes a GError's message and frees it.
std::string take_message(GError* error) {
    // The error is freed here, so callers must not touch it afterwards; a null error gives
    // "unknown error".
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return message;
}

// The session bus's address, as GLib finds it; empty when there is none. GLib's own fallback
// (launching a bus for an X display) is never taken.
std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0')
        return address;
    // For example, a runtime directory /run/user/1000 containing a socket named bus gives
    // "unix:path=/run/user/1000/bus"; a plain file there does not count.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            return "unix:path=" + socket;
    }
    return "";
}

// Whether org.freedesktop.secrets answers a ping within the probe time (starting it when the
// bus can).
bool secret_service_answers(const std::string& address) {
    GError* error = nullptr;
    // A private connection, authenticated and registered on the bus, so it can be closed after the
    // probe.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        take_message(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, PROBE_TIMEOUT_MS, nullptr, &error);
    const bool answered = reply != nullptr;
    if (reply != nullptr)
        g_variant_unref(reply);
    else
        take_message(error);
    // Reached whether or not the ping was answered, so the probe connection never outlives this
    // call.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answered;
}

GHashTable* attributes_of(const SecretSchema& schema, const SecretKind& kind,
                          const std::string& name) {
    return secret_attributes_build(&schema, kind.attribute, name.c_str(), nullptr);
}

// The stored items of `name`; `flags` say whether to load their secrets (never to unlock).
GList* search(SecretService* service, const SecretKind& kind, const std::string& name,
              SecretSearchFlags flags) {
    const SecretSchema schema = schema_of(kind);
    // The attribute table is released right after the search; the schema is a local that only has
    // to live through the synchronous call.
    GHashTable* attributes = attributes_of(schema, kind, name);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, &schema, attributes, static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
        nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr)
        throw std::runtime_error("The desktop keyring cannot be searched: " + take_message(error));
    // Null when nothing matched; otherwise the caller frees the list with free_items.
    return items;
}

void free_items(GList* items) {
    g_list_free_full(items, g_object_unref);
}

} // namespace

struct Keyring::Service {
    SecretService* service = nullptr;
};

// Takes ownership of `service`; the destructor releases its reference and deletes the record.
Keyring::Keyring(Service* service) : service_(service) {}

Keyring::~Keyring() {
    if (service_->service != nullptr)
        g_object_unref(service_->service);
    delete service_;
}

std::unique_ptr<Keyring> Keyring::connect() {
    const std::string address = session_bus_address();
    if (address.empty() || !secret_service_answers(address))
        return nullptr;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        take_message(error);
        return nullptr;
    }
    return std::unique_ptr<Keyring>(new Keyring(new Service{service}));
}

bool Keyring::has(const SecretKind& kind, const std::string& name) {
    // Locked items count too, since existence needs no secret.
    GList* items = search(service_->service, kind, name, SECRET_SEARCH_NONE);
    const bool found = items != nullptr;
    free_items(items);
    return found;
}

std::optional<std::string> Keyring::lookup(const SecretKind& kind, const std::string& name) {
    GList* items = search(service_->service, kind, name, SECRET_SEARCH_LOAD_SECRETS);
    std::optional<std::string> key;
    // The first item with readable text wins; locked items have no loaded secret and are skipped,
    // so an all-locked match gives an empty optional.
    for (GList* item = items; item != nullptr && !key; item = item->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(item->data));
        if (value == nullptr)
            continue; // locked
        // Null for a secret whose content is not text, which is then skipped.
        if (const gchar* text = secret_value_get_text(value); text != nullptr)
            key = text;
        secret_value_unref(value);
    }
    free_items(items);
    return key;
}

void Keyring::store(const SecretKind& kind, const std::string& name, const std::string& secret) {
    GError* error = nullptr;
    // Storing into a missing or locked collection would make the service ask for a password.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service_->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection == nullptr) {
        if (error != nullptr)
            throw std::runtime_error("The desktop keyring cannot be reached: " +
                                     take_message(error));
        throw std::runtime_error("The desktop keyring has no default collection");
    }
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked)
        throw std::runtime_error("The desktop keyring is locked; unlock it and try again");
    const SecretSchema schema = schema_of(kind);
    GHashTable* attributes = attributes_of(schema, kind, name);
    SecretValue* value =
        secret_value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain");
    // A kind labelled L and the name "groq" give the label "L (groq)".
    const std::string label = std::string(kind.label) + " (" + name + ")";
    const gboolean stored =
        secret_service_store_sync(service_->service, &schema, attributes, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!stored)
        throw std::runtime_error("The desktop keyring did not store the secret: " +
                                 take_message(error));
}

void Keyring::remove(const SecretKind& kind, const std::string& name) {
    GList* items = search(service_->service, kind, name, SECRET_SEARCH_NONE);
    // Every match is checked before anything is deleted, so a locked item stops the call with none
    // removed.
    for (GList* item = items; item != nullptr; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data))) {
            free_items(items);
            throw std::runtime_error("The desktop keyring is locked; unlock it and try again");
        }
    }
    for (GList* item = items; item != nullptr; item = item->next) {
        GError* error = nullptr;
        // A failure here leaves the items before it already deleted.
        if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error)) {
            free_items(items);
            throw std::runtime_error("The desktop keyring did not delete the secret: " +
                                     take_message(error));
        }
    }
    // No matching item means nothing is deleted and no error is raised.
    free_items(items);
}

} // namespace folio::ai
