/*
 * Provides the base behaviour of an archive connection and feeds the request queues with the
 * library's background work. The constructor reads the switches and makes the queues; Subscribe
 * then ties platform events to the library, which has to be owned by a shared pointer by that
 * time. The Enqueue methods fill in a request's arguments and pass them through one template to
 * the queue of its kind. The cancelling and finishing methods gather completion tasks from the
 * queues, to be awaited together. The switches and counters are atomic, while the error text, the
 * archive folder and its listing share one mutex.
 */
#include "library/requests/ALibrary.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/requests/LibraryRequests.h"
#include "platform/AppEnvironment.h"

namespace Folionix {

namespace {

constexpr int32_t kNetworkStatusError = 127;
constexpr std::string_view kDataChangedAction = "sdc";
constexpr std::string_view kCancelCloudAction = "rcs";
// One day in ticks: the default interval between full sync passes.
constexpr int64_t kDefaultSyncInterval = 864'000'000'000;

std::runtime_error NotOverridden() { return std::runtime_error(std::string(ALibrary::NotOverriddenMessage)); }

}  // namespace

ALibrary::ALibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler)
    : owner_(std::move(owner)), libraryFolder_(std::move(libraryFolder)), scheduler_(std::move(scheduler)) {
    // A stored folder name alone makes the library attached, before any archive folder has been
    // opened; IsAttached therefore does not promise that ArchiveFolder is ready for use.
    isAttached_ = !Settings::GetString(ArchiveFolderNameKey, "").empty();
    isSynchronizationEnabled_ = Settings::GetBool(SynchronizationEnabledKey, true);
    isMeteredSynchronizationEnabled_ = Settings::GetBool(MeteredSynchronizationEnabledKey, false);
    // A queue's index is the number of its kind, and Queue casts a kind back to that index. The
    // kinds must therefore run from 0 to RequestKindCount - 1 without a gap.
    for (size_t i = 0; i < RequestKindCount; ++i)
        queues_[i] = std::make_shared<RequestQueue>(static_cast<RequestKind>(i), scheduler_);
}

// The completions of the cancelled requests are dropped rather than awaited, so a run may still be
// ending when the library is gone. The arguments of a request refer to the library weakly for that
// reason.
ALibrary::~ALibrary() {
    // Subscribe sets the flag last; without it the tokens still hold their initial 0 and there is
    // nothing to take back.
    if (subscribed_) {
        ApplicationData::Unsubscribe(dataChangedToken_);
        AppLifecycle::Unsubscribe(suspendingToken_);
        NetworkInformation::RemoveNetworkStatusChanged(networkHandler_);
    }
    // Runs still waiting for their delay would hold the scheduler's timers
    // for days; cancelled, they end at once without work.
    CancelAllRequests();
}

void ALibrary::Subscribe() {
    // The handlers must not own the library: a strong pointer in them would keep it alive, and the
    // destructor that removes them would never run. Called from the constructor, weak_from_this
    // would give an empty pointer and no event would arrive.
    std::weak_ptr<ALibrary> weak = weak_from_this();
    dataChangedToken_ = ApplicationData::Subscribe([weak] {
        if (auto library = weak.lock()) library->OnApplicationDataChanged();
    });
    // The pointer from lock is held across the await, so the library lives until its last saves
    // have ended.
    suspendingToken_ = AppLifecycle::Subscribe([weak]() -> Task<void> {
        if (auto library = weak.lock()) co_await library->FinishAllRequestsAsync();
    });
    // Gives a connection level to go by before the first change is reported.
    NetworkConnection::Refresh();
    networkHandler_ = NetworkInformation::AddNetworkStatusChanged([weak] {
        if (auto library = weak.lock()) library->OnNetworkStatusChanged();
    });
    subscribed_ = true;
}

std::string ALibrary::LastErrorText() const {
    std::lock_guard lock(mutex_);
    return lastErrorText_;
}

void ALibrary::SetLastErrorText(std::string text) {
    std::lock_guard lock(mutex_);
    lastErrorText_ = std::move(text);
}

void ALibrary::AddLibrarySize(int64_t bytes) {
    int64_t current = librarySize_.load();
    // A size still unknown (-1) counts as 0: adding 500 to -1 gives 500, adding 500 to 1000 gives
    // 1500. When another thread changed the size in between, the failed exchange loads the new
    // value into current and the sum is worked out again.
    while (!librarySize_.compare_exchange_weak(current, std::max<int64_t>(current, 0) + bytes)) {
    }
}

// The answer is a copy, so a caller can walk through it while another thread replaces the listing.
std::vector<RemoteItem> ALibrary::RemoteListing() const {
    std::lock_guard lock(mutex_);
    return remoteListing_;
}

void ALibrary::SetRemoteListing(std::vector<RemoteItem> listing) {
    std::lock_guard lock(mutex_);
    remoteListing_ = std::move(listing);
}

SFolder ALibrary::ArchiveFolder() const {
    std::lock_guard lock(mutex_);
    // An own folder was stored without its library, which is put back here. shared_from_this
    // throws std::bad_weak_ptr when no shared pointer owns the library, so this must not be called
    // from the constructor or the destructor.
    if (archiveFolderIsOwn_)
        return SFolder(std::const_pointer_cast<ALibrary>(shared_from_this()), archiveFolder_.Handle());
    return archiveFolder_;
}

void ALibrary::SetArchiveFolder(SFolder folder) {
    // A folder of this library is kept by its handle alone: the folder value
    // holds its library, which would then hold itself for ever.
    const bool own = folder.Library().get() == static_cast<const IFolderStore*>(this);
    // The flag and the folder change under one lock; otherwise ArchiveFolder could pair the flag
    // of one folder with the handle of another. The flag was worked out before the folder is moved
    // from.
    std::lock_guard lock(mutex_);
    archiveFolderIsOwn_ = own;
    archiveFolder_ = own ? SFolder(nullptr, folder.Handle()) : std::move(folder);
}

// ---- Base behaviour of the archive operations

Task<void> ALibrary::DeleteFolderAsync(const SFolder&) { return Task<void>::FromException(std::make_exception_ptr(NotOverridden())); }
// The base operations put the error into the task they return instead of throwing it, so a caller
// meets it on awaiting the task, not at the call.
Task<void> ALibrary::DeleteFileAsync(const SFile&) { return Task<void>::FromException(std::make_exception_ptr(NotOverridden())); }
Task<std::vector<RemoteItem>> ALibrary::GetFolderItemsAsync(const SFolder&) {
    return Task<std::vector<RemoteItem>>::FromException(std::make_exception_ptr(NotOverridden()));
}
Task<void> ALibrary::UpdateStorageQuota() {
    // This is a plain function and no coroutine, so the quotas are 0 as soon as the call returns,
    // whether or not the task is awaited.
    quotaTotal_ = 0;
    quotaRemaining_ = 0;
    return Task<void>::FromException(std::make_exception_ptr(NotOverridden()));
}
Task<bool> ALibrary::SignInSilentAsync() { return Task<bool>::FromResult(true); }
Task<bool> ALibrary::SignInInteractiveAsync() { return Task<bool>::FromResult(true); }
Task<SFolder> ALibrary::OpenRootAsync(std::string) { return Task<SFolder>::FromException(std::make_exception_ptr(NotOverridden())); }
Task<void> ALibrary::SignOutAsync() { return Task<void>::CompletedTask(); }
Task<void> ALibrary::ReconnectLibraryAsync() { return Task<void>::CompletedTask(); }
Task<bool> ALibrary::OpenArchiveFolderAsync(bool) { return Task<bool>::FromResult(false); }

void ALibrary::SetSynchronizationEnabled(bool on) {
    // exchange answers the former value, so a call that changes nothing ends here without writing
    // the setting or cancelling requests. When two threads switch to the same value at once, one
    // of them does the rest.
    if (isSynchronizationEnabled_.exchange(on) == on) return;
    Settings::SetBool(SynchronizationEnabledKey, on, true);
    // None as keys means the requests of all books. The task is dropped, so the switch does not
    // wait for running requests to end.
    if (!on) (void)CancelCloudRequestsAsync(std::nullopt);
}

void ALibrary::SetMeteredSynchronizationEnabled(bool on) {
    if (isMeteredSynchronizationEnabled_.exchange(on) == on) return;
    Settings::SetBool(MeteredSynchronizationEnabledKey, on, false);
    // Switched off on a connection that is not metered, nothing is cancelled, because
    // CanSynchronize asks for this switch on a metered one only.
    if (on)
        SyncIfDue();
    else if (NetworkConnection::Level() == NetworkConnection::ConnectionLevel::Metered)
        (void)CancelCloudRequestsAsync(std::nullopt);
}

void ALibrary::HandleSyncError(std::exception_ptr) {}
bool ALibrary::IsBookRefused(std::exception_ptr) const { return false; }
Task<void> ALibrary::AttachToCloudLibraryAsync() { return Task<void>::CompletedTask(); }

Task<bool> ALibrary::SyncCloudLibraryAsync() { return Task<bool>::FromResult(false); }
bool ALibrary::DetachFromArchive(bool) { return !IsAttached(); }

// ---- Queues

template <typename Request>
Task<bool> ALibrary::Enqueue(RequestKind kind, typename Request::Arguments arguments) {
    // The library owns the queues and they hold the requests, so a strong pointer here would close
    // a circle that keeps all of them alive.
    arguments.library = weak_from_this();
    // Copied beforehand, because the lambda moves the arguments, key included, into the request.
    std::optional<std::string> key = arguments.key;
    // The lambda refers to locals of this call and moves the arguments out, so the queue may call
    // it once at most and only before its Enqueue returns.
    return Queue(kind).Enqueue(key, [&] { return std::make_shared<Request>(std::move(arguments)); });
}

Task<bool> ALibrary::EnqueueLoadLibrary(bool reloadAllCards) {
    RequestLoadLibrary::Arguments arguments;
    arguments.reloadAllCards = reloadAllCards;
    return Enqueue<RequestLoadLibrary>(RequestKind::LoadLibrary, arguments);
}
Task<bool> ALibrary::EnqueueSynchronizeLibrary(bool fullPass) {
    RequestSynchronizeLibrary::Arguments arguments;
    arguments.fullPass = fullPass;
    return Enqueue<RequestSynchronizeLibrary>(RequestKind::SynchronizeLibrary, arguments);
}
Task<bool> ALibrary::EnqueueSaveLibraryMetadata() {
    return Enqueue<RequestSaveLibraryMetadata>(RequestKind::SaveLibraryMetadata, {});
}
Task<bool> ALibrary::EnqueueSaveCardTree() { return Enqueue<RequestSaveCardTree>(RequestKind::SaveCardTree, {}); }
// The empty braces leave the first member at its default; the template sets the library
// afterwards.
Task<bool> ALibrary::EnqueueSaveBookCardOnDevice(const std::string& bookKey) {
    return Enqueue<RequestSaveBookCardOnDevice>(RequestKind::SaveBookCardOnDevice, {{}, bookKey});
}
Task<bool> ALibrary::EnqueueSaveBookCardInLibrary(const std::string& bookKey) {
    return Enqueue<RequestSaveBookCardInLibrary>(RequestKind::SaveBookCardInLibrary, {{}, bookKey});
}
Task<bool> ALibrary::EnqueueUploadToLibrary(const std::string& bookKey) {
    return Enqueue<RequestUploadToLibrary>(RequestKind::UploadToLibrary, {{}, bookKey});
}
Task<bool> ALibrary::EnqueueDownloadFromLibrary(const std::string& bookKey) {
    return Enqueue<RequestDownloadFromLibrary>(RequestKind::DownloadFromLibrary, {{}, bookKey});
}
Task<bool> ALibrary::EnqueueRemoveFromDevice(const std::string& bookKey) {
    return Enqueue<RequestRemoveFromDevice>(RequestKind::RemoveFromDevice, {{}, bookKey});
}
Task<bool> ALibrary::EnqueueDeleteBook(const std::string& bookKey) {
    return Enqueue<RequestDeleteBook>(RequestKind::DeleteBook, {{}, bookKey});
}
// CancelCloudRequestsAsync passes true for both flags to queue a save that stays on the device.
Task<bool> ALibrary::EnqueueSaveMarks(const std::string& bookKey, bool writeLocalFirst, bool localOnly) {
    RequestSaveMarks::Arguments arguments;
    arguments.key = bookKey;
    arguments.writeLocalFirst = writeLocalFirst;
    arguments.localOnly = localOnly;
    return Enqueue<RequestSaveMarks>(RequestKind::SaveMarks, arguments);
}
Task<bool> ALibrary::EnqueueLoadCardFromLibrary(const std::string& bookKey, SFolder remoteFolder, DateTime remoteTime) {
    RequestLoadCardFromLibrary::Arguments arguments;
    arguments.key = bookKey;
    arguments.remoteFolder = std::move(remoteFolder);
    arguments.remoteTime = remoteTime;
    return Enqueue<RequestLoadCardFromLibrary>(RequestKind::LoadCardFromLibrary, arguments);
}

const std::array<RequestKind, 8>& ALibrary::CloudRequestKinds() {
    // SaveMarks belongs to these kinds although such a save also writes on the device, so whoever
    // cancels them all has to look after that write first, as CancelCloudRequestsAsync does.
    static const std::array<RequestKind, 8> kinds{
        RequestKind::SynchronizeLibrary, RequestKind::SaveBookCardInLibrary, RequestKind::UploadToLibrary,
        RequestKind::DownloadFromLibrary, RequestKind::RemoveFromDevice,     RequestKind::DeleteBook,
        RequestKind::SaveMarks,          RequestKind::LoadCardFromLibrary,
    };
    return kinds;
}

std::vector<Task<bool>> ALibrary::CancelRequests(std::span<const RequestKind> kinds,
                                                 const std::optional<std::vector<std::string>>& keys) {
    std::vector<Task<bool>> completions;
    // The tasks are gathered, not awaited one by one, so that each queue has been told to cancel
    // before a caller waits for the first run.
    for (RequestKind kind : kinds) Queue(kind).CancelRequests(keys, completions);
    return completions;
}

std::vector<Task<bool>> ALibrary::FinishPendingRequests() {
    // These four kinds and the eight below must together cover all kinds. A new kind missing from
    // both would be neither run nor cancelled here, and FinishAllRequestsAsync would not wait for
    // it.
    static constexpr std::array<RequestKind, 4> saves{RequestKind::SaveMarks, RequestKind::SaveBookCardOnDevice,
                                                      RequestKind::SaveLibraryMetadata, RequestKind::SaveCardTree};
    static constexpr std::array<RequestKind, 8> others{
        RequestKind::LoadCardFromLibrary,   RequestKind::LoadLibrary,         RequestKind::SynchronizeLibrary,
        RequestKind::SaveBookCardInLibrary, RequestKind::UploadToLibrary,     RequestKind::DownloadFromLibrary,
        RequestKind::RemoveFromDevice,      RequestKind::DeleteBook};
    std::vector<Task<bool>> completions;
    for (RequestKind kind : saves) {
        // The callback narrows a save of marks to the device; for the other kinds of save the cast
        // gives null and the request stays as it is.
        Queue(kind).ReleaseRequests(std::nullopt, completions, [](ALibraryRequest& request) {
            if (auto* save = dynamic_cast<RequestSaveMarks*>(&request)) save->SetLocalOnly();
        });
    }
    for (Task<bool>& completion : CancelRequests(others, std::nullopt)) completions.push_back(std::move(completion));
    return completions;
}

// The coroutine uses the library again after each wait, so the caller has to keep it alive until
// the task ends, as the suspending handler does.
Task<bool> ALibrary::FinishAllRequestsAsync() {
    // One failed round makes the answer false for good, yet later rounds are still awaited: the
    // co_await stands to the left of the && and so is not skipped.
    bool allSucceeded = true;
    for (;;) {
        std::vector<Task<bool>> completions = FinishPendingRequests();
        if (completions.empty()) break;
        // A completion is set after its run has left the queue and queued
        // what it queues, so the next round sees all of that.
        allSucceeded = co_await WaitForRequestsAsync(std::move(completions)) && allSucceeded;
    }
    co_return allSucceeded;
}

// Being no coroutine, this has done its cancelling by the time it returns and leaves only the
// waiting to the task. That is why the setters of the switches can drop the task.
Task<bool> ALibrary::CancelCloudRequestsAsync(std::optional<std::vector<std::string>> keys) {
    // A save of marks also writes the device's file: cancelling its cloud
    // part must not lose that write, so the device part is queued on its own.
    std::vector<std::string> deviceSaves;
    // This has to come before the cancelling below: cancelled saves are passed over here, so
    // afterwards there would be none left to find.
    for (const auto& request : Queue(RequestKind::SaveMarks).Requests()) {
        const auto* save = dynamic_cast<const RequestSaveMarks*>(request.get());
        if (!save || save->IsCancelled() || !save->Key() || save->LocalOnly()) continue;
        // With keys {"a"}, a save for "b" is not being cancelled and needs no replacement.
        if (keys && std::find(keys->begin(), keys->end(), *save->Key()) == keys->end()) continue;
        // Either flag is enough for a device save; a save with neither is cancelled without a
        // replacement.
        if (save->WriteLocalFirst() || save->RunAgain()) deviceSaves.push_back(*save->Key());
    }
    std::vector<Task<bool>> completions = CancelRequests(CloudRequestKinds(), keys);
    // Queued after the cancelling, since SaveMarks is one of the cancelled kinds and an earlier
    // request would be caught by it. These new saves are not among the completions, so the answer
    // neither waits for them nor reports on them.
    for (const std::string& key : deviceSaves) (void)EnqueueSaveMarks(key, true, true);
    Analytics::LogAction(kCancelCloudAction);
    return WaitForRequestsAsync(std::move(completions));
}

std::vector<Task<bool>> ALibrary::CancelAllRequests() {
    std::vector<Task<bool>> completions;
    // Goes through the queues themselves, so the saves on the device are cancelled too, unlike in
    // FinishPendingRequests, which lets them run.
    for (const auto& queue : queues_) queue->CancelRequests(std::nullopt, completions);
    return completions;
}

bool ALibrary::CanSynchronize() const {
    if (!IsAttached() || !IsSynchronizationEnabled()) return false;
    // Read once, so that both tests below judge the same connection even if it changes in between.
    NetworkConnection::ConnectionLevel level = NetworkConnection::Level();
    if (level == NetworkConnection::ConnectionLevel::Disconnected) return false;
    return level != NetworkConnection::ConnectionLevel::Metered || IsMeteredSynchronizationEnabled();
}

void ALibrary::SyncIfDue() {
    if (!CanSynchronize()) return;
    // A missing or negative time becomes tick 0, which lies so far back that a pass is due.
    // OnApplicationDataChanged stores 0 to get this effect.
    const DateTime lastPass = DateTime::FromTicks(std::max<int64_t>(0, Settings::GetLong(SyncTimeKey, 0)));
    const int64_t interval = Settings::GetLong(SyncIntervalKey, kDefaultSyncInterval);
    const DateTime now = AppEnvironment::Current().Clock().Now();
    // The difference is in ticks, like the interval, and must exceed it: with the default, a pass
    // exactly one day old is not yet due. If the clock was set back before the last pass, the
    // difference is negative and no pass is queued until the clock has caught up.
    if ((now - lastPass).count() > interval) (void)EnqueueSynchronizeLibrary(true);
}

void ALibrary::OnApplicationDataChanged() {
    Settings::SetLong(SyncTimeKey, 0, 0);
    (void)EnqueueLoadLibrary(true);
    Analytics::LogAction(kDataChangedAction);
}

void ALibrary::OnNetworkStatusChanged() {
    // The platform calls this through the handler set in Subscribe; an exception leaving it would
    // end up in the code that raises the event.
    try {
        NetworkConnection::Refresh();
        ReconnectLibraryAsync().OnDone([] {});
    } catch (...) {
        Analytics::LogError(kNetworkStatusError);
    }
}

}  // namespace Folionix
