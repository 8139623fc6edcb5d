#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Folionix {

// Where a long-lived secret of the user (the cloud account's refresh token)
// may be kept between runs. Nothing else of the engine writes secrets
// anywhere: without a store that keeps them, the user signs in again.
//
// Implementations are thread-safe; none of them logs or shows a secret.
class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // Keeps the secret under the key, replacing an older one; false when it
    // could not be kept (the secret is then not kept anywhere).
    virtual bool Store(std::string_view key, std::string_view secret) = 0;
    virtual std::optional<std::string> Lookup(std::string_view key) = 0;
    virtual void Remove(std::string_view key) = 0;
};

// The desktop's Secret Service (libsecret, opened on first use) over the
// session bus. With no service running, or no libsecret to open, every call
// fails quietly: Store answers false and Lookup none.
class SecretServiceStore final : public ISecretStore {
public:
    bool Store(std::string_view key, std::string_view secret) override;
    std::optional<std::string> Lookup(std::string_view key) override;
    void Remove(std::string_view key) override;
};

// Secrets held for the life of the object only: the tests' store.
class MemorySecretStore final : public ISecretStore {
public:
    bool Store(std::string_view key, std::string_view secret) override;
    std::optional<std::string> Lookup(std::string_view key) override;
    void Remove(std::string_view key) override;
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> secrets_;
};

class SecretStore {
public:
    SecretStore() = delete;
    // The process's store: the Secret Service unless one was set.
    static std::shared_ptr<ISecretStore> Default();
    // Answers the store it replaces; none puts the Secret Service back.
    static std::shared_ptr<ISecretStore> SetDefault(std::shared_ptr<ISecretStore> store);
};

}  // namespace Folionix
