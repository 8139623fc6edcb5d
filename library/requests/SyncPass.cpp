// One sync pass: the cloud library's package folders against the cards.
#include "library/requests/SyncPass.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/SafePath.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/package/BookPackage.h"
#include "library/requests/ALibrary.h"
#include "library/requests/CloudRequests.h"
#include "library/requests/LibraryRequests.h"
#include "library/requests/RequestSteps.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"

namespace Folionix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPassAction = "swa";
constexpr std::string_view kListedValue = "A";
constexpr std::string_view kOnDeviceShareValue = "R";
// Work folders and deleted packages in the cloud older than this belong to
// no transfer still running.
constexpr auto kStaleRemoteAge = std::chrono::hours(24 * 5);

bool IsStaleLeftOverName(std::string_view name) {
    return name.ends_with(BookPackage::TmpSuffix) || name.ends_with(BookPackage::DeletedSuffix);
}

void ClearRemoteReference(ABookCard& card) {
    card.SetRemoteFolder(SFolder());
    card.SetRemoteManifestItem(SFile());
    card.SetRemoteMetadataItem(SFile());
    card.SetRemoteMarksItem(SFile());
}

// A voice note whose move failed waits in the package until a save of the
// marks carries it out.
bool HasPendingVoiceActions(const ALibrary& library, const std::string& key) {
    if (!IsSafeFileName(key)) return false;
    std::error_code error;
    return fs::is_regular_file(library.LibraryFolder().Path() / key / std::string(PendingVoiceActionsFileName), error);
}

// Without its cloud library the library keeps only the books on the device.
void ForgetCloudOnlyCards(CardTree& tree) {
    LibraryState& state = tree.State();
    std::vector<std::shared_ptr<ACard>> cloudOnly;
    std::lock_guard lock(tree.Lock());
    for (const std::shared_ptr<ABookCard>& card : state.EnumerateBookCards())
        if (!card->HasStatusFlag(ACard::IsAvailableOffLine)) cloudOnly.push_back(card);
    state.RemoveCards(cloudOnly);
}

// Every card starts the pass unseen in the cloud and without sync errors;
// answers the number of cards on the device.
int64_t ClearSyncFlags(CardTree& tree) {
    int64_t onDevice = 0;
    std::lock_guard lock(tree.Lock());
    for (const std::shared_ptr<ABookCard>& card : tree.State().EnumerateBookCards()) {
        card->SetStatusFlag(ACard::SyncErrors | ACard::IsFoundOnCloud, false);
        if (card->HasStatusFlag(ACard::IsAvailableOffLine)) ++onDevice;
    }
    return onDevice;
}

struct ListingCounts {
    int64_t listed = 0;     // the package folders listed
    int64_t cloudOnly = 0;  // of those, the books not on this device
};

// The pass over the listing, in listing order: a package folder without a
// card has its card loaded from the cloud; a card whose folder is listed is
// marked found, keeps the folder as its remote folder and, in a full pass,
// is compared with it by date. A full pass also deletes stale left-overs.
ListingCounts ReconcileListedPackages(const std::vector<RemoteItem>& listing, ALibrary& library, CardTree& tree,
                                      DateTime now, bool fullPass, std::vector<Task<bool>>& queued) {
    ListingCounts counts;
    const DateTime staleBefore = now - kStaleRemoteAge;
    for (const RemoteItem& item : listing) {
        std::string name;
        SFolder folder;
        DateTime dateModified;
        int64_t size = 0;
        if (!library.TryGetFolderInfo(item, name, folder, dateModified, size)) continue;
        if (fullPass && IsStaleLeftOverName(name) && dateModified < staleBefore)
            folder.DeleteFolderAsync().OnDone([] {});
        if (HasPackageStateSuffix(name)) continue;
        library.AddLibrarySize(size);
        std::shared_ptr<ABookCard> card = RequestSteps::FindBookCard(tree, name);
        ++counts.listed;
        if (!card) {
            queued.push_back(library.EnqueueLoadCardFromLibrary(name, folder, dateModified));
            ++counts.cloudOnly;
            continue;
        }
        bool onThisDevice;
        {
            std::lock_guard lock(tree.Lock());
            card->SetStatusFlag(ACard::IsFoundOnCloud, true);
            onThisDevice = card->HasStatusFlag(ACard::IsAvailableOffLine);
            card->SetRemoteFolder(folder);
        }
        if (!onThisDevice) ++counts.cloudOnly;
        bool marksQueued = fullPass && SyncCardWithLibrary(card, library, dateModified, queued);
        // The cloud requests keep the voice-note moves that failed in the
        // package: a save of the marks retries them, so a recording is
        // not missing on one side for good.
        if (onThisDevice && !marksQueued && HasPendingVoiceActions(library, card->Id()))
            queued.push_back(library.EnqueueSaveMarks(card->Id(), false, false));
    }
    return counts;
}

struct CardsOutcome {
    std::vector<std::shared_ptr<ACard>> removals;  // gone from both sides
    std::vector<std::string> deleted;              // uploaded once, now on the device only
    bool deviceOnly = false;                       // some book may still have to go up
    bool changed = false;
};

// The pass over the cards: a card found in the cloud is flagged uploaded; a
// card not found loses its remote reference and is either forgotten (on
// neither side), or left to the upload pass, or reported deleted in the cloud.
CardsOutcome ReconcileBookCards(CardTree& tree) {
    CardsOutcome outcome;
    for (const std::shared_ptr<ABookCard>& card : tree.State().EnumerateBookCards()) {
        bool accept = false;
        {
            std::lock_guard lock(tree.Lock());
            if (card->HasStatusFlag(ACard::IsFoundOnCloud)) {
                if (!card->HasStatusFlag(ACard::WasUploadedToCloud)) {
                    card->SetStatusFlag(ACard::WasUploadedToCloud, true);
                    accept = true;
                }
            } else {
                if (!card->HasStatusFlag(ACard::IsAvailableOffLine)) {
                    outcome.removals.push_back(card);
                } else if (!card->HasStatusFlag(ACard::UnauthorizedBook)) {
                    outcome.deviceOnly = true;
                    if (card->HasStatusFlag(ACard::WasUploadedToCloud)) outcome.deleted.push_back(card->Id());
                }
                ClearRemoteReference(*card);
            }
        }
        if (accept) {
            tree.AcceptCardChange(card);
            outcome.changed = true;
        }
    }
    return outcome;
}

// The upload pass: every book on the device that the cloud has never held
// and did not refuse goes up.
void QueueDeviceOnlyUploads(ALibrary& library, CardTree& tree, std::vector<Task<bool>>& queued) {
    std::lock_guard lock(tree.Lock());
    for (const std::shared_ptr<ABookCard>& card : tree.State().EnumerateBookCards()) {
        if (card->HasStatusFlag(ACard::IsFoundOnCloud | ACard::WasUploadedToCloud | ACard::UnauthorizedBook) ||
            !card->HasStatusFlag(ACard::IsAvailableOffLine))
            continue;
        queued.push_back(library.EnqueueUploadToLibrary(card->Id()));
    }
}

void LogPass(const ListingCounts& counts, int64_t onDevice) {
    Analytics::LogAction(kPassAction);
    Analytics::LogValue(kListedValue, counts.listed);
    const int64_t books = onDevice + counts.cloudOnly;
    if (books > 0) Analytics::LogValue(kOnDeviceShareValue, onDevice * 100 / books);
}

}  // namespace

bool SyncCardWithLibrary(const std::shared_ptr<ABookCard>& card, ALibrary& library, DateTime remoteDate,
                         std::vector<Task<bool>>& tasks) {
    const int64_t difference = card->CompareDateModified(remoteDate, 1);
    if (difference == 0) return false;
    if (difference > 0)
        tasks.push_back(library.EnqueueSaveBookCardInLibrary(card->Id()));
    else
        tasks.push_back(library.EnqueueLoadCardFromLibrary(card->Id(), card->RemoteFolder(), remoteDate));
    if (!card->HasStatusFlag(ACard::IsAvailableOffLine)) return false;
    tasks.push_back(library.EnqueueSaveMarks(card->Id(), false, false));
    return true;
}

void RaiseSyncErrorNotification(CardTree& tree, std::string message) {
    std::vector<std::string> download, upload, marks, other;
    std::vector<std::shared_ptr<ABookCard>> flagged;
    for (const std::shared_ptr<ABookCard>& card : tree.State().EnumerateBookCards()) {
        if (!card->HasStatusFlag(ACard::SyncErrors)) continue;
        if (card->HasStatusFlag(ACard::SyncError_UploadBook))
            upload.push_back(card->Id());
        else if (card->HasStatusFlag(ACard::SyncError_DownloadBook))
            download.push_back(card->Id());
        else if (card->HasStatusFlag(ACard::SyncError_SyncMarks))
            marks.push_back(card->Id());
        else
            other.push_back(card->Id());
        flagged.push_back(card);
    }
    for (const std::shared_ptr<ABookCard>& card : flagged) tree.AcceptCardChange(card);
    tree.Raise(CardTreeEvent(CardTreeEvent::LibrarySyncErrorNotification, std::move(message), std::nullopt,
                             std::move(download), std::move(upload), std::move(marks), std::move(other)));
}

void RaiseLibraryDeletionNotification(CardTree& tree, std::optional<std::vector<std::string>> ids) {
    // The event keeps an empty list as none.
    tree.Raise(CardTreeEvent(CardTreeEvent::LibraryDeletionNotification, std::nullopt, std::move(ids)));
}

Task<void> RequestSynchronizeLibrary::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = RequestSteps::OwnerOf(library);

    // A pass queued before the user switched synchronisation off (or by the
    // load, which does not ask) must not reach the cloud.
    if (!library.IsSynchronizationEnabled()) {
        SetSucceeded();
        co_return;
    }
    library.ResetErrorCount();
    NetworkConnection::Refresh();
    if (RequestSteps::IsDisconnected() || library.ArchiveFolder().IsEmpty()) {
        SetSucceeded();
        co_return;
    }
    if (!library.IsAttached()) {
        ForgetCloudOnlyCards(*tree);
        SetSucceeded();
        co_return;
    }

    const DateTime now = AppEnvironment::Current().Clock().Now();
    if (FullPass()) Settings::SetLong(ALibrary::SyncTimeKey, now.Ticks(), 0);
    const int64_t onDevice = ClearSyncFlags(*tree);

    library.UpdateStorageQuota().OnDone([] {});
    library.SetLibrarySize(0);
    // The listing stays on the library only while this pass runs.
    struct ListingHold {
        ALibrary& library;
        ~ListingHold() { library.SetRemoteListing({}); }
    } hold{library};
    library.SetRemoteListing(co_await library.ArchiveFolder().ListChildrenAsync());
    const std::vector<RemoteItem> listing = library.RemoteListing();

    ListingCounts counts;
    if (!IsCancelled()) {
        counts = ReconcileListedPackages(listing, library, *tree, now, FullPass(), queued_);
        CardsOutcome cards = ReconcileBookCards(*tree);
        bool changed = cards.changed;
        if (!cards.removals.empty() && !IsCancelled()) {
            tree->State().RemoveCards(cards.removals);
            queued_.push_back(library.EnqueueSaveLibraryMetadata());
            changed = true;
        }
        if (cards.deviceOnly && !IsCancelled() && FullPass()) QueueDeviceOnlyUploads(library, *tree, queued_);
        if (!cards.deleted.empty() && !IsCancelled()) RaiseLibraryDeletionNotification(*tree, std::move(cards.deleted));
        if (changed) tree->RebuildGroups();
    }

    LogPass(counts, onDevice);
    SetSucceeded();
}

Task<bool> RequestSynchronizeLibrary::AfterFinishAsync(bool answerOfRun) {
    std::vector<Task<bool>> queued = std::move(queued_);
    {
        std::shared_ptr<ALibrary> library = Library();
        if (!library) co_return answerOfRun;
        if (IsCancelled()) {
            (void)library->CancelCloudRequestsAsync(std::nullopt);
            co_return true;
        }
    }
    // The library is not held while its requests run: a card tree that goes
    // meanwhile cancels them as it ends.
    const bool answer = co_await WaitForRequestsAsync(std::move(queued));
    SetSucceeded(answer);
    if (IsCancelled()) co_return true;
    if (!answer) {
        std::shared_ptr<ALibrary> library = Library();
        std::shared_ptr<CardTree> tree = library ? library->Owner() : nullptr;
        if (tree) {
            RaiseSyncErrorNotification(*tree, library->LastErrorText());
            library->SetLastErrorText(std::string());
        }
    }
    co_return answer;
}

}  // namespace Folionix
