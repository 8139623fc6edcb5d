// The user's two sync switches and what turning one on starts.
#include "cloud/CloudLibrary.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

constexpr std::string_view kSyncAutoDisabledMessage = "lib_msg_syncAutoDisabled";

}  // namespace

void CloudLibrary::SetSynchronizationEnabled(bool on) {
    if (on == IsSynchronizationEnabled()) return;
    ALibrary::SetSynchronizationEnabled(on);
    if (on && CanSynchronize()) {
        Task<void> followUp = SignInFollowUpAsync(SignInInteractiveAsync());
        std::lock_guard lock(mutex_);
        lastFollowUp_ = std::move(followUp);
    }
}

void CloudLibrary::SetMeteredSynchronizationEnabled(bool on) {
    if (on == IsMeteredSynchronizationEnabled()) return;
    ALibrary::SetMeteredSynchronizationEnabled(on);
    // Only when a pass could run at all: a library that is not attached, or
    // whose sync is off, would otherwise have its sync switched off by the
    // follow-up just because the metered switch was turned on.
    if (on && CanSynchronize()) {
        Task<void> followUp = SignInFollowUpAsync(SignInInteractiveAsync());
        std::lock_guard lock(mutex_);
        lastFollowUp_ = std::move(followUp);
    }
}

Task<void> CloudLibrary::SignInFollowUpAsync(Task<bool> signIn) {
    std::shared_ptr<ALibrary> keep = shared_from_this();
    bool signedIn = false;
    try {
        signedIn = co_await signIn;
    } catch (...) {
        co_return;  // refused or failed: the switch stays as set
    }
    if (!signedIn) co_return;
    if (!HasAccessToken()) {
        AutoDisableSynchronization();
        co_return;
    }
    bool opened = false;
    try {
        opened = co_await OpenArchiveFolderAsync(false);
    } catch (...) {
        co_return;  // the crash guard has switched synchronisation off already
    }
    if (!opened) {
        AutoDisableSynchronization();
        co_return;
    }
    (void)co_await EnqueueSynchronizeLibrary(true);
}

void CloudLibrary::AutoDisableSynchronization() {
    SetSynchronizationEnabled(false);
    Html::ShowOkMessage(kSyncAutoDisabledMessage);
}

}  // namespace Folionix
