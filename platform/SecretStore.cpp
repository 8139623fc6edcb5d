#include "platform/SecretStore.h"

#include <libsecret/secret.h>

namespace Folionix {

namespace {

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
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

}  // namespace

bool SecretServiceStore::Store(std::string_view key, std::string_view secret) {
    const std::string k(key), s(secret);
    ErrorHolder holder;
    gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "Folionix cloud account",
                                                 s.c_str(), nullptr, &holder.error, "key", k.c_str(), nullptr);
    return stored && !holder.error;
}

std::optional<std::string> SecretServiceStore::Lookup(std::string_view key) {
    const std::string k(key);
    ErrorHolder holder;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &holder.error, "key", k.c_str(), nullptr);
    if (!found) return std::nullopt;
    std::string value(found);
    secret_password_free(found);
    if (holder.error) return std::nullopt;
    return value;
}

void SecretServiceStore::Remove(std::string_view key) {
    const std::string k(key);
    ErrorHolder holder;
    secret_password_clear_sync(Schema(), nullptr, &holder.error, "key", k.c_str(), nullptr);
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
std::shared_ptr<ISecretStore> defaultStore;
}  // namespace

std::shared_ptr<ISecretStore> SecretStore::Default() {
    std::lock_guard lock(defaultMutex);
    if (!defaultStore) defaultStore = std::make_shared<SecretServiceStore>();
    return defaultStore;
}

std::shared_ptr<ISecretStore> SecretStore::SetDefault(std::shared_ptr<ISecretStore> store) {
    std::lock_guard lock(defaultMutex);
    auto previous = std::move(defaultStore);
    defaultStore = std::move(store);
    return previous;
}

}  // namespace Folionix
