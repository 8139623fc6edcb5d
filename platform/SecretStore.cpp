/*
 * Keeps secrets under text keys, either in the desktop's Secret Service or in a map in memory, and
 * hands out the one store the process shares. A Secret Service call first gets its function tables
 * from Service(), which loads libsecret and GLib on first use, and passes an ErrorHolder to
 * collect and free the call's GError. The shared store has a mutex of its own and is created when
 * first asked for, unless SetDefault has put another in place.
 */
#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include "platform/SharedLibrary.h"

namespace Folionix {

namespace {

// The list is expanded twice, into the members and into their resolution, so a new function needs
// only its name here. One that the library lacks makes Resolve throw, and the whole table then
// counts as not loaded.
#define FOLIONIX_SECRET_FUNCTIONS(F) \
    F(secret_password_store_sync) F(secret_password_lookup_sync) F(secret_password_clear_sync) F(secret_password_free)
struct SecretFunctions {
    FOLIONIX_SECRET_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_SECRET_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

#define FOLIONIX_GLIB_FUNCTIONS(F) F(g_error_free)
struct GLibFunctions {
    FOLIONIX_GLIB_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_GLIB_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

LazyLibrary<SecretFunctions> secretLibrary(SystemLibrary::SecretService);
LazyLibrary<GLibFunctions> glibLibrary(SystemLibrary::GLib);

struct SecretService {
    const SecretFunctions& secret;
    const GLibFunctions& glib;
};

// libsecret's functions, none when it cannot be loaded: the store then
// fails as when no service runs.
std::optional<SecretService> Service() {
    try {
        const SecretFunctions& secret = secretLibrary.Get();
        return SecretService{secret, glibLibrary.Get()};
    } catch (const SharedLibraryError&) {
        // Either library failing ends here, since without GLib a GError could not be freed. The
        // next call tries the load again.
        return std::nullopt;
    }
}

const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.folionix.CloudAccount",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A GError is freed whatever its message says; the message is never shown,
// since it may quote what was asked for.
struct ErrorHolder {
    const GLibFunctions& glib;
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) glib.g_error_free(error);
    }
};

}  // namespace

bool SecretServiceStore::Store(std::string_view key, std::string_view secret) {
    const std::optional<SecretService> service = Service();
    if (!service) return false;
    const std::string k(key), s(secret);
    ErrorHolder holder{service->glib};
    // The attribute pairs are variadic: the last null ends them, and without it libsecret would
    // read past the arguments.
    gboolean stored = service->secret.secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT,
                                                                 "Folionix cloud account", s.c_str(), nullptr,
                                                                 &holder.error, "key", k.c_str(), nullptr);
    return stored && !holder.error;
}

std::optional<std::string> SecretServiceStore::Lookup(std::string_view key) {
    const std::optional<SecretService> service = Service();
    if (!service) return std::nullopt;
    const std::string k(key);
    ErrorHolder holder{service->glib};
    gchar* found =
        service->secret.secret_password_lookup_sync(Schema(), nullptr, &holder.error, "key", k.c_str(), nullptr);
    // Null means either no such item or a failed call; in the second case holder frees the error.
    if (!found) return std::nullopt;
    // Copied before the free, because the buffer belongs to libsecret and must go back through its
    // own function.
    std::string value(found);
    service->secret.secret_password_free(found);
    if (holder.error) return std::nullopt;
    return value;
}

void SecretServiceStore::Remove(std::string_view key) {
    const std::optional<SecretService> service = Service();
    if (!service) return;
    const std::string k(key);
    ErrorHolder holder{service->glib};
    service->secret.secret_password_clear_sync(Schema(), nullptr, &holder.error, "key", k.c_str(), nullptr);
}

bool MemorySecretStore::Store(std::string_view key, std::string_view secret) {
    std::lock_guard lock(mutex_);
    secrets_.insert_or_assign(std::string(key), std::string(secret));
    return true;
}

std::optional<std::string> MemorySecretStore::Lookup(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto found = secrets_.find(key);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
}

void MemorySecretStore::Remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto found = secrets_.find(key);
    if (found != secrets_.end()) secrets_.erase(found);
}

size_t MemorySecretStore::Count() const {
    std::lock_guard lock(mutex_);
    return secrets_.size();
}

namespace {
std::mutex defaultMutex;
// Guarded by defaultMutex; while it is null, the next Default() creates a SecretServiceStore.
std::shared_ptr<ISecretStore> defaultStore;
}  // namespace

std::shared_ptr<ISecretStore> SecretStore::Default() {
    std::lock_guard lock(defaultMutex);
    if (!defaultStore) defaultStore = std::make_shared<SecretServiceStore>();
    return defaultStore;
}

// Callers that already hold the old store keep it alive and go on using it. The answer is null
// when no store was set or created yet, and passing that null back later restores the same state.
std::shared_ptr<ISecretStore> SecretStore::SetDefault(std::shared_ptr<ISecretStore> store) {
    std::lock_guard lock(defaultMutex);
    auto previous = std::move(defaultStore);
    defaultStore = std::move(store);
    return previous;
}

}  // namespace Folionix
