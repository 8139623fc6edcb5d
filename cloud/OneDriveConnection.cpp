/*
 * Connects the card tree's archive to OneDrive: listing, deletion, root opening and quota reading
 * each go through one GraphDrive, made on demand by Drive(). Tokens travel two ways: requests pull
 * one through OneDriveTokenSource, which signs the library in silently, and OnAccessTokenChanged
 * pushes changes into an existing session. The session and drive are made together, and
 * driveMutex_ guards both pointers. Instances must come from Create, because the token source can
 * be pointed at the library only once a shared pointer owns it.
 */
#include "cloud/OneDriveConnection.h"

#include "cloud/OneDriveBookCard.h"
#include "cloud/SignIn.h"
#include "foundation/Analytics.h"

namespace Folionix {

namespace {

constexpr int32_t kOpenRootError = 124;

}  // namespace

// The request layer asks the library for a token; the library is held
// weakly, since the library holds the layer.
class OneDriveTokenSource final : public ITokenSource {
public:
    std::weak_ptr<CloudLibrary> library;

    Task<std::optional<std::string>> AcquireTokenSilentAsync() override {
        // The locked pointer keeps the library alive across the sign-in below; a library already
        // gone gives no token instead of an exception.
        std::shared_ptr<CloudLibrary> held = library.lock();
        if (!held) co_return std::nullopt;
        Task<bool> signedIn = held->SignInSilentAsync();
        if (!co_await signedIn) co_return std::nullopt;
        // Read only after the sign-in, which stores the token in the library and itself answers
        // just true or false.
        co_return held->AccessToken();
    }
};

OneDriveLibrary::OneDriveLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                                 std::shared_ptr<IScheduler> scheduler, Options options)
    : CloudLibrary(std::move(owner), std::move(libraryFolder), std::move(scheduler)),
      accounts_(std::move(options.accounts)),
      tokenSource_(std::make_shared<OneDriveTokenSource>()),
      graphOptions_(std::move(options.graph)) {
    // Tries the drive address early, but a refused address must not stop the library from being
    // made, since its local side does not need the drive.
    try {
        (void)Drive();
    } catch (const std::invalid_argument&) {
        // Refused again, and told, by each cloud operation.
    }
}

std::shared_ptr<GraphDrive> OneDriveLibrary::Drive() {
    std::lock_guard lock(driveMutex_);
    // If making the session throws, drive_ stays empty, so the next call tries and throws again.
    // Once made, the same drive is returned to every caller.
    if (!drive_) {
        session_ = std::make_shared<GraphSession>(tokenSource_, graphOptions_);
        drive_ = std::make_shared<GraphDrive>(session_);
    }
    return drive_;
}

std::shared_ptr<OneDriveLibrary> OneDriveLibrary::Create(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                                                         std::shared_ptr<IScheduler> scheduler, Options options) {
    // The constructor is private, so std::make_shared cannot reach it and the object is made with
    // new.
    std::shared_ptr<OneDriveLibrary> library(
        new OneDriveLibrary(std::move(owner), std::move(libraryFolder), std::move(scheduler), std::move(options)));
    // Possible only now, as no shared pointer to the library exists inside its constructor. Until
    // this line the token source answers with no token.
    library->tokenSource_->library = library;
    return library;
}

CardTree::LibraryFactory OneDriveLibrary::Factory(Options options) {
    // The options are captured by value and copied into each call, so the factory can be called
    // repeatedly and can outlive the caller's options.
    return [options](std::weak_ptr<CardTree> owner, StorageFolder folder, std::shared_ptr<IScheduler> scheduler) {
        return std::static_pointer_cast<ALibrary>(Create(std::move(owner), std::move(folder), std::move(scheduler), options));
    };
}

std::shared_ptr<OneDriveLibrary> OneDriveLibrary::Self() {
    // Needs a shared pointer that already owns the library, so it must not be called from the
    // constructor.
    return std::static_pointer_cast<OneDriveLibrary>(shared_from_this());
}

std::shared_ptr<IWebAccountManager> OneDriveLibrary::Accounts() const {
    return accounts_ ? accounts_ : OAuthWebAccountManager::Default();
}

void OneDriveLibrary::OnAccessTokenChanged(const std::optional<std::string>& token) {
    // The session is copied under the lock and called after it is released: driveMutex_ is not
    // recursive, and a call from the session back into Drive() would otherwise block.
    std::shared_ptr<GraphSession> session;
    {
        std::lock_guard lock(driveMutex_);
        session = session_;
    }
    // A session made later asks the library for its token itself.
    if (!session) return;
    if (token)
        session->SetAccessToken(*token);
    else
        session->DropAccessToken();
}

std::shared_ptr<ABookCard> OneDriveLibrary::MakeBookCard(std::string id) {
    return std::make_shared<OneDriveBookCard>(shared_from_this(), std::move(id));
}

Task<void> OneDriveLibrary::DeleteFolderAsync(const SFolder& folder) {
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<void> deleted = drive->DeleteFolderAsync(folder.Handle());
    co_await deleted;
}

Task<void> OneDriveLibrary::DeleteFileAsync(const SFile& file) {
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<void> deleted = drive->DeleteFileAsync(file.Handle());
    co_await deleted;
}

Task<std::vector<RemoteItem>> OneDriveLibrary::GetFolderItemsAsync(const SFolder& folder) {
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<std::vector<OneDriveItem>> listed = drive->GetFolderItemsAsync(folder.Handle());
    std::vector<OneDriveItem> items = co_await listed;
    std::vector<RemoteItem> remote;
    remote.reserve(items.size());
    for (const OneDriveItem& item : items) remote.push_back(item.ToRemoteItem());
    co_return remote;
}

Task<void> OneDriveLibrary::UpdateStorageQuota() {
    // Keeps the library alive until SetQuota has run after the await.
    std::shared_ptr<ALibrary> keep = shared_from_this();
    std::shared_ptr<GraphDrive> drive;
    try {
        drive = Drive();
    } catch (const std::invalid_argument&) {
        co_return;  // the quota stays unknown, as for any other failure to read it
    }
    Task<StorageQuota> read = drive->ReadStorageQuotaAsync();
    StorageQuota quota = co_await read;
    SetQuota(quota.total, quota.remaining);
}

Task<bool> OneDriveLibrary::SignInSilentAsync() { return SignIn::SignInSilentAsync(Self(), *Accounts()); }

Task<bool> OneDriveLibrary::SignInInteractiveAsync() { return SignIn::SignInInteractiveAsync(Self(), Accounts()); }

Task<void> OneDriveLibrary::SignOutAccountAsync(std::optional<std::string> providerId,
                                                std::optional<std::string> accountId) {
    return SignIn::SignOutAsync(Accounts(), std::move(providerId), std::move(accountId));
}

Task<SFolder> OneDriveLibrary::OpenRootAsync(std::string folderName) {
    // Holds the library for the whole coroutine and becomes the owner given to the returned
    // folder.
    std::shared_ptr<OneDriveLibrary> self = Self();
    try {
        // Made inside the try, so a refused drive address also ends as the logged error and the
        // empty folder.
        std::shared_ptr<GraphDrive> drive = Drive();
        Task<std::optional<OneDriveItem>> found =
            drive->GetFolderItemByNameAsync(std::string(DrivePaths::Root), folderName);
        std::optional<OneDriveItem> item = co_await found;
        if (!item) {
            // Known before and gone now: the user removed the cloud library,
            // which is not made again behind their back.
            if (IsAttached()) {
                (void)DetachFromArchive(true);
                // The folder without handle tells the caller that nothing was opened; no folder is
                // created on this path.
                co_return SFolder();
            }
            Task<OneDriveItem> created = drive->CreateFolderAsync(std::string(DrivePaths::Root), folderName);
            item = co_await created;
        }
        SFolder folder(self, item->id);
        Task<void> quota = UpdateStorageQuota();
        co_await quota;
        co_return folder;
    } catch (...) {
        Analytics::LogError(kOpenRootError);
    }
    co_return SFolder();
}

bool OneDriveLibrary::TryGetFolderInfo(const RemoteItem& item, std::string& name, SFolder& folder,
                                       DateTime& dateModified, int64_t& size) {
    // The outputs are reset first, so a false answer never leaves values from an item the caller
    // looked at before.
    name.clear();
    folder = SFolder();
    dateModified = DateTime::MinValue();
    size = 0;
    if (!item.isFolder) return false;
    // Called only for its exception: the path is thrown away, and a name it refuses makes the item
    // not a package.
    try {
        (void)LocalPathForCloudName(LibraryFolder().Path(), item.name);
    } catch (const LibraryException&) {
        return false;
    }
    name = item.name;
    folder = SFolder(shared_from_this(), item.id);
    dateModified = item.dateModified;
    size = static_cast<int64_t>(item.size);
    return true;
}

}  // namespace Folionix
