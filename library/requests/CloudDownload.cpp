#include "library/requests/CloudDownload.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/NetworkConnection.h"
#include "library/requests/ALibrary.h"
#include "library/requests/ALibraryRequest.h"

namespace Folionix {

namespace {

constexpr std::string_view kNoConnectionMessage = "lib_msg_downloadNoConnection";
constexpr std::string_view kMeteredMessage = "lib_msg_downloadOnMeteredConnection";
constexpr std::string_view kYesButton = "btn_yes";
constexpr std::string_view kConfirmClass = "CardTree";
constexpr std::string_view kConfirmMethod = "downloadFromLibraryConfirmed";

// The books between the metered prompt and its answer. The library is held
// weakly: a prompt left unanswered must not keep a closed library alive.
struct PendingDownload {
    std::weak_ptr<ALibrary> library;
    std::vector<std::string> keys;
    // Asked on a metered connection: the user's yes allows its use.
    bool metered = false;
};

std::mutex stateMutex;  // guards the two below

std::optional<PendingDownload>& Pending() {
    static std::optional<PendingDownload> pending;
    return pending;
}

CloudDownloadPrompts& Prompts() {
    static CloudDownloadPrompts prompts;
    return prompts;
}

CloudDownloadPrompts CurrentPrompts() {
    std::lock_guard lock(stateMutex);
    return Prompts();
}

std::optional<PendingDownload> TakePending() {
    std::lock_guard lock(stateMutex);
    std::optional<PendingDownload> taken = std::move(Pending());
    Pending().reset();
    return taken;
}

Task<bool> DownloadPendingAsync(std::optional<PendingDownload> pending) {
    if (!pending) co_return false;
    std::shared_ptr<ALibrary> library = pending->library.lock();
    if (!library) co_return false;
    const CloudDownloadPrompts prompts = CurrentPrompts();
    if (prompts.showCloudDialog) prompts.showCloudDialog(static_cast<int32_t>(pending->keys.size()));
    // Held until the downloads end: the token they refresh on the way must
    // not be refused on the metered connection the user agreed to.
    std::shared_ptr<void> meteredUse;
    if (pending->metered) meteredUse = library->ConfirmMeteredUse();
    // The sign-in's answer says nothing: only a token lets the downloads
    // through. A sign-in or opening that fails is a download that did not
    // start, told to no one (the archive has logged it).
    try {
        (void)co_await library->SignInInteractiveAsync();
    } catch (...) {
    }
    if (!library->HasAccessToken()) co_return false;
    bool opened = false;
    try {
        opened = co_await library->OpenArchiveFolderAsync(false);
    } catch (...) {
        opened = false;
    }
    if (!opened) co_return false;
    co_return co_await ALibrary::DownloadBooksAsync(library, std::move(pending->keys));
}

}  // namespace

bool SetCloudDownloadPrompts(CloudDownloadPrompts prompts) {
    std::lock_guard lock(stateMutex);
    Prompts() = std::move(prompts);
    return true;
}

Task<bool> DownloadFromLibraryAsync(std::shared_ptr<ALibrary> library, std::vector<std::string> bookKeys) {
    if (!library) co_return false;
    const CloudDownloadPrompts prompts = CurrentPrompts();
    NetworkConnection::Refresh();
    const NetworkConnection::ConnectionLevel level = NetworkConnection::Level();
    if (level == NetworkConnection::ConnectionLevel::Disconnected) {
        if (prompts.showOkMessage) prompts.showOkMessage(kNoConnectionMessage);
        co_return false;
    }
    const bool metered = level == NetworkConnection::ConnectionLevel::Metered;
    std::optional<PendingDownload> now;
    {
        // Stored and, off a metered connection, taken back in one step, so
        // that another call in between cannot swap the books.
        std::lock_guard lock(stateMutex);
        Pending() = PendingDownload{library, std::move(bookKeys), metered};
        if (!metered) {
            now = std::move(Pending());
            Pending().reset();
        }
    }
    if (metered) {
        if (prompts.showDialog) prompts.showDialog(kMeteredMessage, true, kYesButton, kConfirmClass, kConfirmMethod);
        co_return false;
    }
    co_return co_await DownloadPendingAsync(std::move(now));
}

Task<bool> DownloadFromLibraryConfirmedAsync() { return DownloadPendingAsync(TakePending()); }

bool IsDownloadAwaitingConfirmation(const ALibrary& library, std::string_view bookKey) {
    std::lock_guard lock(stateMutex);
    const std::optional<PendingDownload>& pending = Pending();
    if (!pending || pending->library.lock().get() != &library) return false;
    return std::find(pending->keys.begin(), pending->keys.end(), bookKey) != pending->keys.end();
}

Task<bool> ALibrary::DownloadBooksAsync(std::shared_ptr<ALibrary> library, std::vector<std::string> bookKeys) {
    if (!library) co_return false;
    library->ResetErrorCount();
    std::vector<Task<bool>> downloads;
    downloads.reserve(bookKeys.size());
    for (const std::string& key : bookKeys) downloads.push_back(library->EnqueueDownloadFromLibrary(key));
    co_return co_await WaitForRequestsAsync(std::move(downloads));
}

}  // namespace Folionix
