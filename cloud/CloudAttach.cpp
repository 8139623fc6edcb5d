// Opening the cloud library folder under the crash guard, and attaching the
// library to it.
#include <stdexcept>

#include "cloud/CloudLibrary.h"
#include "foundation/Analytics.h"
#include "foundation/Settings.h"
#include "library/tree/CardTree.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

constexpr std::string_view kCreatedArchiveAction = "crar";
constexpr int32_t kNotOpenedError = 47;
constexpr int32_t kCrashFoundError = 37;
constexpr int32_t kAttachError = 88;
constexpr std::string_view kAttachedMessage = "lib_msg_attachedToLibrary";
constexpr std::string_view kNotAttachedMessage = "lib_msg_errorNotAttached";

}  // namespace

// Thrown by the crash guard, so that it reaches the callers as the other
// failures of the cloud do.
class CrashRecoveryException : public std::runtime_error {
public:
    CrashRecoveryException() : std::runtime_error(std::string(CloudLibrary::CrashRecoveryMessage)) {}
};

void CloudLibrary::ArmCrashGuard() {
    if (!Settings::GetBool(CloudCrashKey, false)) {
        Settings::SetBool(CloudCrashKey, true, false);
        return;
    }
    // The previous opening never ended: the process went while it ran.
    Settings::SetBool(CloudCrashKey, false, false);
    SetSynchronizationEnabled(false);
    Raise(CardTreeEvent::LibraryCrashNotification);
    Analytics::LogError(kCrashFoundError);
    throw CrashRecoveryException();
}

Task<bool> CloudLibrary::OpenArchiveFolderAsync(bool forced) {
    // Openings run one after the other: a second one that overlapped the
    // first would find the first's guard armed and take it for a crash.
    Task<void> previous;
    Completion<void> mine;
    {
        std::lock_guard lock(mutex_);
        previous = openingTail_;
        openingTail_ = mine.GetTask();
    }
    Task<bool> opening = OpenArchiveFolderSerializedAsync(forced, std::move(previous));
    opening.OnDone([mine]() mutable { mine.TrySetResult(); });
    return opening;
}

Task<bool> CloudLibrary::OpenArchiveFolderSerializedAsync(bool forced, Task<void> previous) {
    std::shared_ptr<ALibrary> keep = shared_from_this();
    if (previous.IsValid()) co_await previous;
    const bool wasAttached = IsAttached();
    if (!ArchiveFolder().IsEmpty()) co_return true;
    if (!forced && !wasAttached) co_return false;
    ArmCrashGuard();
    std::exception_ptr failure;
    try {
        Task<SFolder> root = OpenRootAsync(std::string(CloudFolderName));
        SFolder folder = co_await root;
        SetArchiveFolder(folder);
        if (!folder.IsEmpty()) {
            Settings::SetString(ArchiveFolderNameKey, CloudFolderName, "");
            SetAttached(true);
            if (!wasAttached) Analytics::LogAction(kCreatedArchiveAction);
        } else if (!Settings::GetString(ArchiveFolderNameKey, "").empty() || IsAttached()) {
            Analytics::LogError(kNotOpenedError);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    Settings::SetBool(CloudCrashKey, false, false);
    if (failure) std::rethrow_exception(failure);
    co_return !ArchiveFolder().IsEmpty();
}

Task<void> CloudLibrary::AttachToCloudLibraryAsync() {
    std::shared_ptr<ALibrary> keep = shared_from_this();
    try {
        std::shared_ptr<CardTree> tree = Owner();
        const std::string argument = std::to_string(tree ? tree->State().CardCount() / 10 : 0);
        Task<void> attached = AttachToLibraryAsync(SignInInteractiveAsync(), argument);
        co_await attached;
    } catch (...) {
        Analytics::LogError(kAttachError);
        Html::ShowOkMessage(kNotAttachedMessage);
    }
}

Task<void> CloudLibrary::AttachToLibraryAsync(Task<bool> signIn, std::string argument) {
    bool signedIn = false;
    try {
        signedIn = co_await signIn;
    } catch (...) {
        co_return;
    }
    if (!signedIn) co_return;
    bool opened = false;
    try {
        opened = co_await OpenArchiveFolderAsync(true);
    } catch (...) {
        co_return;  // the crash guard told the user already
    }
    if (opened) {
        SyncCloudLibraryAsync().OnDone([] {});
        Html::ShowOkMessageWithArgument(kAttachedMessage, argument);
    } else {
        Html::ShowOkMessage(kNotAttachedMessage);
    }
}

Task<bool> CloudLibrary::SyncCloudLibraryAsync() {
    std::shared_ptr<ALibrary> keep = shared_from_this();
    try {
        if (!co_await SignInInteractiveAsync() || !HasAccessToken()) co_return false;
        if (!co_await OpenArchiveFolderAsync(false)) co_return false;
        co_return co_await EnqueueSynchronizeLibrary(true);
    } catch (...) {
        // The page hears only false: the count tells a sign-in or an opening
        // that failed apart from a refusal, as the attach member's does.
        Analytics::LogError(kAttachError);
        co_return false;
    }
}

Task<void> CloudLibrary::ReconnectLibraryAsync() {
    std::shared_ptr<ALibrary> keep = shared_from_this();
    try {
        if (co_await SignInSilentAsync()) (void)co_await OpenArchiveFolderAsync(false);
    } catch (...) {
    }
}

}  // namespace Folionix
