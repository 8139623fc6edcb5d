#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "library/requests/ALibrary.h"
#include "platform/DateTime.h"

namespace Folionix {

// What every archive connection that synchronises with a cloud library
// shares, whatever drive holds the library: the access token, the error
// rules, the sync switches with their sign-in follow-up, the opening of the
// cloud library folder under the crash guard, attaching and detaching.
// The drive itself (listing, transfers, sign-in) is the subclass's.
//
// Thread-safety: the token and the last error text are guarded; openings
// of the cloud library folder run one after the other.
class CloudLibrary : public ALibrary {
public:
    static constexpr std::string_view CloudFolderName = "LumoraLibrary";
    static constexpr std::string_view CloudCrashKey = "application_cloudCrash";
    static constexpr std::string_view CrashRecoveryMessage = "Recovering from previous crash";
    static constexpr std::string_view ProviderIdKey = "user_provider_id";
    static constexpr std::string_view AccountIdKey = "user_account_id";
    // More consecutive errors than this switch synchronisation off.
    static constexpr int32_t MaxConsecutiveErrors = 13;

    // ---- The access token

    std::optional<std::string> AccessToken() const;
    // The local time the token was stored; the minimum time without one.
    DateTime TokenTime() const;
    bool HasAccessToken() const override;
    // Keeps the token with the current local time.
    void StoreAccessToken(std::string token);
    void DropAccessToken();

    // While one is held, a metered connection does not refuse the silent
    // sign-in: the user confirmed a download on it.
    class MeteredUse {
    public:
        explicit MeteredUse(CloudLibrary& library);
        ~MeteredUse();
        MeteredUse(const MeteredUse&) = delete;
        MeteredUse& operator=(const MeteredUse&) = delete;

    private:
        std::shared_ptr<ALibrary> keep_;
        CloudLibrary& library_;
    };
    bool IsMeteredUseConfirmed() const { return meteredUses_.load() > 0; }
    std::shared_ptr<void> ConfirmMeteredUse() override { return std::make_shared<MeteredUse>(*this); }

    // ---- Error rules

    void HandleSyncError(std::exception_ptr error) override;
    // The drive refused the book's upload ("UnauthorizedBookUpload").
    bool IsBookRefused(std::exception_ptr error) const override;
    // Switches synchronisation off (if on) and cancels the cloud requests
    // (in any case).
    void StopSynchronization();

    // ---- Switches

    void SetSynchronizationEnabled(bool on) override;
    void SetMeteredSynchronizationEnabled(bool on) override;
    // Sync off, and "lib_msg_syncAutoDisabled" for the user.
    void AutoDisableSynchronization() override;
    // The last sign-in follow-up started by a switch (none before).
    Task<void> LastFollowUp() const;

    // ---- The cloud library folder

    Task<bool> OpenArchiveFolderAsync(bool forced) override;
    Task<void> AttachToCloudLibraryAsync() override;
    // Signs in, opens the folder and runs one full pass; answers the pass's.
    Task<bool> SyncCloudLibraryAsync() override;
    Task<void> ReconnectLibraryAsync() override;

    // Refuses (false) while any queue holds a request, unless forced. The
    // cards forget their cloud state once the cancelled requests have ended
    // (LastDetach), so that no request still running writes it back.
    bool DetachFromArchive(bool force) override;
    Task<void> LastDetach() const;

    // Drops the token and signs the remembered account out.
    Task<void> SignOutAsync() override;

protected:
    CloudLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler);

    // After the token was stored or dropped (outside the lock): a drive that
    // keeps a copy of its own follows here.
    virtual void OnAccessTokenChanged(const std::optional<std::string>& token) {}
    // Signs the account out on the platform; the settings are the caller's.
    virtual Task<void> SignOutAccountAsync(std::optional<std::string> providerId,
                                           std::optional<std::string> accountId);

private:
    // Drops the token, then starts signing the account out.
    Task<void> SignOutAsync(std::optional<std::string> providerId, std::optional<std::string> accountId);
    Task<void> SignInFollowUpAsync(Task<bool> signIn);
    Task<bool> OpenArchiveFolderSerializedAsync(bool forced, Task<void> previous);
    Task<void> AttachToLibraryAsync(Task<bool> signIn, std::string argument);
    Task<void> ResetCardsAfterAsync(Task<bool> cancelled);
    void ResetCardsCloudState();
    void ArmCrashGuard();
    void Raise(std::string_view eventName, std::optional<std::string> message = std::nullopt,
               std::optional<std::vector<std::string>> uploadIds = std::nullopt);

    mutable std::mutex mutex_;  // guards the fields below
    std::optional<std::string> accessToken_;
    DateTime tokenTime_ = DateTime::MinValue();
    Task<void> openingTail_;
    Task<void> lastFollowUp_;
    Task<void> lastDetach_;
    std::atomic<int32_t> meteredUses_{0};
};

}  // namespace Folionix
