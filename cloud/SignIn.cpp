/*
 * Signs a cloud library in and out. The interactive sign-in first tries the silent one, then
 * starts RequestTokenAsync without awaiting it and sleeps on a time-out. The two meet through a
 * shared cancellation source and a flag: the request sets the flag and cancels the source, which
 * wakes the sleeper to read it. waitingSource, guarded by paneMutex, holds the newest waiting
 * sign-in, so a later one or CancelPane can end it.
 */
#include "cloud/SignIn.h"

#include <chrono>
#include <mutex>

#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "platform/AppEnvironment.h"
#include "platform/AppLifecycle.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

constexpr int32_t kTokenRequestError = 165;

// The shared cancellation source of the waiting interactive sign-in: one
// for all libraries, present while a sign-in waits.
std::mutex paneMutex;
std::shared_ptr<CancellationSource> waitingSource;

// Shared between the waiting sign-in and the token request, since either may finish first. The
// flag says that an answer came, not that it brought a token.
struct SignInState {
    std::shared_ptr<CloudLibrary> library;
    std::atomic<bool> answered{false};
};

std::chrono::seconds SignInTimeout() {
    int64_t seconds = Settings::GetLong(IdentitySettings::SignInTimeoutKey, IdentitySettings::DefaultSignInTimeoutSeconds);
    // Zero or a negative setting would leave the user no time to sign in, so the default is used.
    if (seconds <= 0) seconds = IdentitySettings::DefaultSignInTimeoutSeconds;
    return std::chrono::seconds(seconds);
}

// The provider command's handler: nobody awaits it. The pane's source
// ending (cancel, time-out, a newer sign-in) also ends the browser's wait.
Task<void> RequestTokenAsync(std::shared_ptr<SignInState> state, std::shared_ptr<IWebAccountManager> manager,
                             WebAccountProvider provider, std::shared_ptr<CancellationSource> source) {
    WebTokenRequestResult result;
    // Named: a temporary inside a co_await expression is not safe with every compiler.
    WebTokenRequest request{std::move(provider), std::string(SignIn::Scope)};
    try {
        Task<WebTokenRequestResult> answered = manager->RequestTokenAsync(std::move(request), source->Token());
        result = co_await answered;
    } catch (...) {
        // Nobody awaits this coroutine, so an exception is turned into a status here and handled
        // like any other failed answer.
        result.status = WebTokenRequestStatus::ProviderError;
    }
    // Ended from outside (the pane cancelled, the time-out, a newer
    // sign-in): that sign-in answers its own flag, and no answer came.
    if (source->IsCancellationRequested()) co_return;
    // A failure drops the library's token but still counts as answered below, so the waiting
    // sign-in returns true and its caller must ask HasAccessToken.
    if (result.status != WebTokenRequestStatus::Success || result.responseData.empty()) {
        state->library->DropAccessToken();
        Analytics::LogError(kTokenRequestError);
    } else {
        WebTokenResponse& response = result.responseData.front();
        // These two ids are what SignInSilentAsync reads to find the account next time.
        Settings::SetString(CloudLibrary::ProviderIdKey, response.account.provider.id, "");
        Settings::SetString(CloudLibrary::AccountIdKey, response.account.id, "");
        state->library->StoreAccessToken(std::move(response.token));
    }
    // The flag must be set before the source is cancelled: cancelling wakes the waiting sign-in,
    // which could otherwise read false.
    state->answered = true;
    source->Cancel();
}

}  // namespace

// The manager is taken by reference and used across several awaits, so it must outlive the
// returned task.
Task<bool> SignIn::SignInSilentAsync(std::shared_ptr<CloudLibrary> library, IWebAccountManager& manager) {
    const NetworkConnection::ConnectionLevel level = NetworkConnection::Level();
    // On a metered connection either the metered switch or the user's confirmation is enough to go
    // on; with neither, the token is dropped as when offline.
    if (level == NetworkConnection::ConnectionLevel::Disconnected ||
        (level == NetworkConnection::ConnectionLevel::Metered && !library->IsMeteredSynchronizationEnabled() &&
         !library->IsMeteredUseConfirmed())) {
        library->DropAccessToken();
        co_return false;
    }
    const std::string accountId = Settings::GetString(CloudLibrary::AccountIdKey, "");
    const std::string providerId = Settings::GetString(CloudLibrary::ProviderIdKey, "");
    if (accountId.empty() || providerId.empty()) {
        library->DropAccessToken();
        co_return false;
    }
    std::optional<WebAccountProvider> provider = co_await manager.FindAccountProviderAsync(providerId, std::nullopt);
    std::optional<WebAccount> account;
    if (provider) account = co_await manager.FindAccountAsync(*provider, accountId);
    if (!account) {
        // The remembered account no longer exists for the manager, so both ids are cleared and the
        // next silent attempt stops at the check for empty ids.
        Settings::SetString(CloudLibrary::AccountIdKey, "", "");
        Settings::SetString(CloudLibrary::ProviderIdKey, "", "");
        library->DropAccessToken();
        co_return false;
    }
    WebTokenRequest request{*provider, std::string(Scope)};
    Task<WebTokenRequestResult> answered = manager.GetTokenSilentlyAsync(std::move(request), *account);
    WebTokenRequestResult result = co_await answered;
    // Unlike a missing account, a failed request leaves the ids in the settings, so a later
    // attempt can succeed without the user.
    if (result.status != WebTokenRequestStatus::Success || result.responseData.empty())
        library->DropAccessToken();
    else
        library->StoreAccessToken(std::move(result.responseData.front().token));
    co_return library->HasAccessToken();
}

Task<bool> SignIn::SignInInteractiveAsync(std::shared_ptr<CloudLibrary> library,
                                          std::shared_ptr<IWebAccountManager> manager) {
    auto state = std::make_shared<SignInState>();
    state->library = library;
    // An account that still works is used without opening the browser.
    if (co_await SignInSilentAsync(library, *manager)) co_return true;

    auto source = std::make_shared<CancellationSource>();
    {
        std::lock_guard lock(paneMutex);
        // The sign-in waiting before this one answers its own flag now.
        if (waitingSource) waitingSource->Cancel();
        waitingSource = source;
    }
    // The app's quit does not wait for the user to finish in the browser.
    CancellationRegistration onQuit = AppLifecycle::QuitToken().Register([source] { source->Cancel(); });
    try {
        IScheduler& scheduler = AppEnvironment::Current().Scheduler();
        Task<void> wait = Delay(scheduler, SignInTimeout(), source->Token());
        Task<std::optional<WebAccountProvider>> found =
            manager->FindAccountProviderAsync(IdentitySettings::Read().providerId, std::string(Authority));
        std::optional<WebAccountProvider> provider = co_await found;
        if (!provider) throw std::runtime_error("The account provider is not available");
        // Showing the pane: its one provider command is chosen at once.
        RequestTokenAsync(state, manager, *provider, source).OnDone([] {});
        try {
            // The wait ends normally at the time-out and with an exception when cancelled. Both go
            // on to the same clean-up, and only the flag tells an answer from a cancelled or
            // expired wait.
            co_await wait;
        } catch (const OperationCanceledException&) {
        }
    } catch (...) {
        // A missing provider or another failure to start ends as an unanswered sign-in instead of
        // an exception.
        state->answered = false;
    }
    // Whatever ended the wait ends the browser's wait too.
    source->Cancel();
    {
        std::lock_guard lock(paneMutex);
        // A newer sign-in may have put its own source here; clearing that one would make it
        // unreachable for CancelPane.
        if (waitingSource == source) waitingSource.reset();
    }
    co_return state->answered.load();
}

Task<void> SignIn::SignOutAsync(std::shared_ptr<IWebAccountManager> manager, std::optional<std::string> providerId,
                                std::optional<std::string> accountId) {
    // Without both ids there is no account to look up, and the sign-out ends without calling the
    // manager.
    if (!providerId || !accountId) co_return;
    std::optional<WebAccountProvider> provider = co_await manager->FindAccountProviderAsync(*providerId, std::nullopt);
    if (!provider) co_return;
    std::optional<WebAccount> account = co_await manager->FindAccountAsync(*provider, *accountId);
    if (account) co_await manager->SignOutAsync(*account);
}

void SignIn::CancelPane() {
    std::shared_ptr<CancellationSource> source;
    {
        std::lock_guard lock(paneMutex);
        // Taking the source leaves waitingSource empty, so IsWaiting is false at once and a second
        // call does nothing.
        source = std::move(waitingSource);
    }
    if (source) source->Cancel();
}

bool SignIn::IsWaiting() {
    std::lock_guard lock(paneMutex);
    return waitingSource != nullptr;
}

namespace {

// Runs during static initialisation; the constant exists only to make the registration happen.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<void>("AccountsSettingsPane", [](ScriptClassBuilder<void>& c) {
        c.StaticMethod("cancel", &SignIn::CancelPane);
    });

}  // namespace

}  // namespace Folionix
