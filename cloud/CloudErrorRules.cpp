// What a failed cloud request leaves behind: its notification, the text of
// the next sync error report, and the shut-off after too many in a row.
#include "cloud/CloudLibrary.h"
#include "cloud/LibraryException.h"
#include "foundation/Analytics.h"
#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"

namespace Folionix {

namespace {

constexpr int32_t kQuotaExceededError = 136;
constexpr int32_t kThrottledError = 137;
constexpr int32_t kOtherCodeError = 138;
constexpr int32_t kOtherFailureError = 139;
constexpr int32_t kTooManyErrors = 140;
constexpr int32_t kTokenExpiredError = 142;

}  // namespace

void CloudLibrary::HandleSyncError(std::exception_ptr error) {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const LibraryException& failure) {
            const std::string& code = failure.ErrorCode();
            if (code == CloudErrorCodes::QuotaExceeded) {
                Analytics::LogError(kQuotaExceededError);
                StopSynchronization();
                std::vector<std::string> deviceOnly;
                if (std::shared_ptr<CardTree> tree = Owner()) {
                    std::lock_guard lock(tree->Lock());
                    for (const auto& card : tree->State().EnumerateBookCards())
                        if (card->HasStatusFlag(ACard::IsAvailableOffLine) && !card->HasStatusFlag(ACard::IsFoundOnCloud))
                            deviceOnly.push_back(card->Id());
                }
                Raise(CardTreeEvent::LibraryOverflowNotification, code, std::move(deviceOnly));
                UpdateStorageQuota().OnDone([] {});
            } else if (code == CloudErrorCodes::Throttled) {
                Analytics::LogError(kThrottledError);
                StopSynchronization();
                Raise(CardTreeEvent::LibraryThrottledNotification);
            } else if (code == CloudErrorCodes::TokenExpired) {
                Analytics::LogError(kTokenExpiredError);
                StopSynchronization();
            } else {
                Analytics::LogError(kOtherCodeError);
                SetLastErrorText(code + ": " + failure.what());
            }
        } catch (const std::exception& failure) {
            Analytics::LogError(kOtherFailureError);
            SetLastErrorText(failure.what());
        } catch (...) {
            Analytics::LogError(kOtherFailureError);
            SetLastErrorText("");
        }
        if (IncrementErrorCount() > MaxConsecutiveErrors) {
            Analytics::LogError(kTooManyErrors);
            ResetErrorCount();
            StopSynchronization();
        }
    } catch (...) {
        // The rules end every failure; a failure of their own must not
        // escape into the request that called them.
    }
    DropAccessToken();
}

void CloudLibrary::StopSynchronization() {
    if (IsSynchronizationEnabled())
        ALibrary::SetSynchronizationEnabled(false);  // cancels the cloud requests as well
    else
        (void)CancelCloudRequestsAsync(std::nullopt);
}

}  // namespace Folionix
