#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/SFile.h"
#include "foundation/SFolder.h"
#include "library/requests/ALibraryRequest.h"
#include "platform/AppLifecycle.h"
#include "platform/DataChanged.h"
#include "platform/NetworkInformation.h"
#include "platform/Scheduler.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class CardTree;

// The library's connection to the archive it synchronises with, and the
// twelve request queues that carry the library's background work.
//
// Created by the card tree (Create), which it serves for as long as the card
// tree lives; it holds its owner weakly. Its platform subscriptions (changed
// application data, network status) end with it, and so do its requests:
// the destructor cancels them all.
//
// The switches and counters are atomic and may be read from any thread; the
// queues have their own locks.
class ALibrary : public IFolderStore, public std::enable_shared_from_this<ALibrary> {
public:
    static constexpr std::string_view ArchiveFolderNameKey = "ArchiveFolderName";
    static constexpr std::string_view SynchronizationEnabledKey = "application_isSynchronizationEnabled";
    static constexpr std::string_view MeteredSynchronizationEnabledKey = "application_isMeteredSynchronizationEnabled";
    static constexpr std::string_view SyncTimeKey = "application_syncTime";
    static constexpr std::string_view SyncIntervalKey = "application_syncInterval";
    // The message of a base operation that an archive must provide.
    static constexpr std::string_view NotOverriddenMessage = "Must be overriden";

    ~ALibrary() override;
    ALibrary(const ALibrary&) = delete;
    ALibrary& operator=(const ALibrary&) = delete;

    std::shared_ptr<CardTree> Owner() const { return owner_.lock(); }
    const StorageFolder& LibraryFolder() const { return libraryFolder_; }
    IScheduler& Scheduler() const { return *scheduler_; }

    int32_t ErrorCount() const { return errorCount_.load(); }
    std::string LastErrorText() const;
    SFolder ArchiveFolder() const;
    bool IsAttached() const { return isAttached_.load(); }
    bool IsSynchronizationEnabled() const { return isSynchronizationEnabled_.load(); }
    bool IsMeteredSynchronizationEnabled() const { return isMeteredSynchronizationEnabled_.load(); }
    int64_t QuotaTotal() const { return quotaTotal_.load(); }
    int64_t QuotaRemaining() const { return quotaRemaining_.load(); }
    // The bytes of the cloud library's packages: counted by each sync pass,
    // grown by uploads; -1 before the first pass.
    int64_t LibrarySize() const { return librarySize_.load(); }
    void SetLibrarySize(int64_t bytes) { librarySize_ = bytes; }
    void AddLibrarySize(int64_t bytes);
    // The archive folder's listing while a sync pass runs; empty otherwise.
    std::vector<RemoteItem> RemoteListing() const;
    void SetRemoteListing(std::vector<RemoteItem> listing);
    // The archive connection keeps no blocking state.
    bool IsLibraryBlocked() const { return false; }

    // ---- What an archive provides (base behaviour in brackets)

    // [fails with "Must be overriden"]
    Task<void> DeleteFolderAsync(const SFolder& folder) override;
    virtual Task<void> DeleteFileAsync(const SFile& file);
    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder& folder) override;
    // [sets both quotas to 0, then fails]
    virtual Task<void> UpdateStorageQuota();
    // [true at once]
    virtual Task<bool> SignInSilentAsync();
    virtual Task<bool> SignInInteractiveAsync();
    // [fails]
    virtual Task<SFolder> OpenRootAsync(std::string folderName);
    // [completes at once]
    virtual Task<void> SignOutAsync();
    // Tells a sub-folder of an archive listing: true with its name, folder,
    // date modified and size.
    virtual bool TryGetFolderInfo(const RemoteItem& item, std::string& name, SFolder& folder, DateTime& dateModified,
                                  int64_t& size) = 0;
    // The book card of this archive kind, whose storage operations reach the
    // archive. [none: the card factory makes a card without archive]
    virtual std::shared_ptr<ABookCard> MakeBookCard(std::string id) { return nullptr; }
    // Signs in silently and opens the archive folder again after a change
    // of network status. [completes at once]
    virtual Task<void> ReconnectLibraryAsync();
    // Opens the archive's library folder; answers whether it is open. [false]
    virtual Task<bool> OpenArchiveFolderAsync(bool force);
    // Whether the last sign-in left the archive an access token. [false]
    virtual bool HasAccessToken() const { return false; }
    // Lets the archive use a metered connection for the work the user
    // confirmed on it, for as long as the answer is held. [none]
    virtual std::shared_ptr<void> ConfirmMeteredUse() { return nullptr; }

    // Stores the switch; switched off, the cloud requests are cancelled. A
    // cloud archive also signs in and queues a pass when switched on.
    virtual void SetSynchronizationEnabled(bool on);
    // Stores the metered switch. Switched on, a sync pass that is due now
    // may run; switched off on a metered connection, the cloud requests are
    // cancelled as they may no longer use it.
    virtual void SetMeteredSynchronizationEnabled(bool on);
    // Switches synchronisation off because it cannot go on (no sign-in, no
    // cloud folder); a cloud archive also tells the user.
    virtual void AutoDisableSynchronization() { SetSynchronizationEnabled(false); }
    // True when the error is the archive refusing to take the book (the
    // book is then never offered to it again). [false]
    virtual bool IsBookRefused(std::exception_ptr error) const;
    // The end of every failed cloud request. [nothing: no archive to sync with]
    virtual void HandleSyncError(std::exception_ptr error);
    // Signs in and attaches the cloud library. [completes at once]
    virtual Task<void> AttachToCloudLibraryAsync();
    // The card tree's syncCloudLibraryAsync: signs in, opens the cloud
    // library folder and runs one full pass. Without a cloud library: false.
    virtual Task<bool> SyncCloudLibraryAsync();
    // Detaches from the archive's folder and account; false when it refused.
    // [true unless attached]
    virtual bool DetachFromArchive(bool force);

    // ---- The queues (any thread; each answers at once)

    RequestQueue& Queue(RequestKind kind) const { return *queues_[static_cast<size_t>(kind)]; }

    Task<bool> EnqueueLoadLibrary(bool reloadAllCards);
    Task<bool> EnqueueSynchronizeLibrary(bool fullPass);
    Task<bool> EnqueueSaveLibraryMetadata();
    Task<bool> EnqueueSaveCardTree();
    Task<bool> EnqueueSaveBookCardOnDevice(const std::string& bookKey);
    Task<bool> EnqueueSaveBookCardInLibrary(const std::string& bookKey);
    Task<bool> EnqueueUploadToLibrary(const std::string& bookKey);
    Task<bool> EnqueueDownloadFromLibrary(const std::string& bookKey);
    Task<bool> EnqueueRemoveFromDevice(const std::string& bookKey);
    Task<bool> EnqueueDeleteBook(const std::string& bookKey);
    Task<bool> EnqueueSaveMarks(const std::string& bookKey, bool writeLocalFirst, bool localOnly);
    Task<bool> EnqueueLoadCardFromLibrary(const std::string& bookKey, SFolder remoteFolder, DateTime remoteTime);

    // The downloads the user asked for: resets the error count, queues one
    // download per key in the given order and answers true when none of
    // them answered false.
    static Task<bool> DownloadBooksAsync(std::shared_ptr<ALibrary> library, std::vector<std::string> bookKeys);

    // The eight queues of cloud work: all but loading the library and the
    // three device-side saves.
    static const std::array<RequestKind, 8>& CloudRequestKinds();
    // Cancels the requests of the keys (all when none) on the given queues
    // and answers their completions.
    std::vector<Task<bool>> CancelRequests(std::span<const RequestKind> kinds,
                                           const std::optional<std::vector<std::string>>& keys);
    // Cancels the cloud queues' requests of the keys (all when none), logs
    // "rcs" and waits for them to end: true when every run answered true.
    Task<bool> CancelCloudRequestsAsync(std::optional<std::vector<std::string>> keys);
    // Cancels every request of all twelve queues; answers their completions.
    std::vector<Task<bool>> CancelAllRequests();
    // What the app does before it goes away: the waiting saves of marks,
    // "BookMetadata.json", "LibraryMetadata.json" and "LibraryFolderTree.json"
    // run at once (the saves of marks on the device only), every request of
    // the other eight queues is cancelled. Answers the completions of all of
    // them.
    std::vector<Task<bool>> FinishPendingRequests();
    // FinishPendingRequests until every queue is empty: also the copies that
    // flagged requests queue when they end, and the requests that finished
    // runs queue, are run (or cancelled) and waited for. True when every run
    // answered true.
    Task<bool> FinishAllRequestsAsync();

    // Makes sure the cloud library is open (signing in silently and opening
    // its folder when it is not) and answers whether the card's cloud
    // package is reachable; a library that cannot be opened is error 131.
    Task<bool> EnsureCloudPackageAsync(std::shared_ptr<ABookCard> card);

    // Attached, synchronisation on, connected, and a metered connection
    // allowed or the connection not metered.
    bool CanSynchronize() const;
    // Queues a full sync pass when one may run and the interval since the
    // last one has passed.
    void SyncIfDue();

    // ---- Platform events

    // Changed application data: the next tick finds a sync pass due, and
    // every package's card is read again. Logs "sdc".
    void OnApplicationDataChanged();
    // Re-reads the connection level and reconnects the archive; a failure is
    // error 127.
    void OnNetworkStatusChanged();

protected:
    // Reads the settings and creates the queues; the subscriptions follow in
    // Subscribe, once the library is shared.
    ALibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler);

    void SetArchiveFolder(SFolder folder);
    void SetLastErrorText(std::string text);
    void SetAttached(bool attached) { isAttached_ = attached; }
    // Answers the count after the increment.
    int32_t IncrementErrorCount() { return errorCount_.fetch_add(1) + 1; }
    void ResetErrorCount() { errorCount_ = 0; }
    void SetQuota(int64_t total, int64_t remaining) {
        quotaTotal_ = total;
        quotaRemaining_ = remaining;
    }

private:
    friend class CardTree;
    friend class RequestSynchronizeLibrary;
    void Subscribe();

    template <typename Request>
    Task<bool> Enqueue(RequestKind kind, typename Request::Arguments arguments);

    std::weak_ptr<CardTree> owner_;
    StorageFolder libraryFolder_;
    std::shared_ptr<IScheduler> scheduler_;
    std::array<std::shared_ptr<RequestQueue>, RequestKindCount> queues_;
    std::atomic<int32_t> errorCount_{0};
    mutable std::mutex mutex_;  // guards lastErrorText_, archiveFolder_ and remoteListing_
    std::string lastErrorText_;
    std::vector<RemoteItem> remoteListing_;
    SFolder archiveFolder_;
    bool archiveFolderIsOwn_ = false;  // archiveFolder_ holds only the handle of a folder of this library
    std::atomic<bool> isAttached_{false};
    std::atomic<bool> isSynchronizationEnabled_{true};
    std::atomic<bool> isMeteredSynchronizationEnabled_{false};
    std::atomic<int64_t> quotaTotal_{-1};
    std::atomic<int64_t> quotaRemaining_{-1};
    std::atomic<int64_t> librarySize_{-1};
    ApplicationData::Token dataChangedToken_ = 0;
    AppLifecycle::Token suspendingToken_ = 0;
    NetworkInformation::HandlerId networkHandler_ = 0;
    bool subscribed_ = false;
};

// The archive connection of a library that is attached to no cloud drive:
// every archive operation keeps its base behaviour and no archive listing
// holds a folder.
class DeviceLibrary final : public ALibrary {
public:
    DeviceLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler)
        : ALibrary(std::move(owner), std::move(libraryFolder), std::move(scheduler)) {}

    bool TryGetFolderInfo(const RemoteItem&, std::string&, SFolder&, DateTime&, int64_t&) override { return false; }
};

}  // namespace Folionix
