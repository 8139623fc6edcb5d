/*
 * Keeps the access token and the time it was stored, and holds the small helpers the rest of the
 * class builds on. The token, its time and the task handles are read and written under mutex_,
 * while the subclass hook for a changed token runs after the lock is released. Metered uses are
 * counted in an atomic instead, and events go out through the owning tree if it still exists.
 */
#include "cloud/CloudLibrary.h"

#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"

namespace Folionix {

CloudLibrary::CloudLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                           std::shared_ptr<IScheduler> scheduler)
    : ALibrary(std::move(owner), std::move(libraryFolder), std::move(scheduler)) {}

std::optional<std::string> CloudLibrary::AccessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

DateTime CloudLibrary::TokenTime() const {
    std::lock_guard lock(mutex_);
    return tokenTime_;
}

bool CloudLibrary::HasAccessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_.has_value();
}

void CloudLibrary::StoreAccessToken(std::string token) {
    const DateTime now = AppEnvironment::Current().Clock().Now();
    // The copy is for the hook, since the token itself is moved into the member. Calling the hook
    // after the lock is released lets an override call AccessToken() without blocking on mutex_.
    std::optional<std::string> stored = token;
    {
        std::lock_guard lock(mutex_);
        accessToken_ = std::move(token);
        tokenTime_ = now;
    }
    OnAccessTokenChanged(stored);
}

void CloudLibrary::DropAccessToken() {
    {
        std::lock_guard lock(mutex_);
        accessToken_.reset();
        tokenTime_ = DateTime::MinValue();
    }
    OnAccessTokenChanged(std::nullopt);
}

// Uses are counted, not flagged: with two held, ending one leaves 1 and the confirmation stands.
// The shared pointer keeps the library alive for the reference, so the library must already be
// owned by a shared_ptr.
CloudLibrary::MeteredUse::MeteredUse(CloudLibrary& library) : keep_(library.shared_from_this()), library_(library) {
    ++library_.meteredUses_;
}

CloudLibrary::MeteredUse::~MeteredUse() { --library_.meteredUses_; }

Task<void> CloudLibrary::LastFollowUp() const {
    std::lock_guard lock(mutex_);
    // Before the first follow-up the handle is not valid; a completed task lets callers await the
    // answer without checking.
    return lastFollowUp_.IsValid() ? lastFollowUp_ : Task<void>::CompletedTask();
}

Task<void> CloudLibrary::LastDetach() const {
    std::lock_guard lock(mutex_);
    return lastDetach_.IsValid() ? lastDetach_ : Task<void>::CompletedTask();
}

void CloudLibrary::Raise(std::string_view eventName, std::optional<std::string> message,
                         std::optional<std::vector<std::string>> uploadIds) {
    std::shared_ptr<CardTree> tree = Owner();
    if (!tree) return;
    tree->Raise(CardTreeEvent(eventName, std::move(message), std::nullopt, std::nullopt, std::move(uploadIds)));
}

Task<void> CloudLibrary::SignOutAccountAsync(std::optional<std::string>, std::optional<std::string>) {
    return Task<void>::CompletedTask();
}

}  // namespace Folionix
