/*
 * Carries out a book card's storage operations on its package folder in the cloud by turning them
 * into GraphDrive calls. The remote references kept on the card are the shared state:
 * CheckCloudPackageAsync fills them from a search by name and a listing, text writes and uploads
 * refresh them through Remember, and ForgetRemoteReference empties them once the drive answers
 * that the folder is not found. Touching the folder, writing text and renaming with a suffix need
 * the folder reference beforehand and fail without it.
 */
#include "cloud/OneDriveBookCard.h"

#include <filesystem>
#include <system_error>

#include "cloud/DriveConventions.h"
#include "cloud/DriveItem.h"
#include "cloud/GraphDrive.h"
#include "cloud/LibraryException.h"
#include "cloud/OneDriveConnection.h"
#include "cloud/RemoteChanges.h"
#include "foundation/Analytics.h"
#include "library/cards/LibraryState.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kTextWriteError = 119;
constexpr int32_t kCreateFolderError = 109;
// Graph's own code, which the request layer passes on unmapped; IsNameConflict compares it
// exactly.
constexpr std::string_view kNameExists = "nameAlreadyExists";
constexpr std::string_view kNameProperty = "name";
constexpr std::string_view kDescriptionProperty = "description";

// Carries the same code as a folder the drive itself does not find, so a caller that decides by
// the code treats both alike.
LibraryException NoRemoteFolder(const std::string& id) {
    return LibraryException(std::string(CloudErrorCodes::NotFound),
                            "The book has no folder in the cloud library: " + id);
}

// Rethrows the stored exception to get at its type and code. The pointer must not be null; both
// callers pass one that a catch block has just filled.
bool IsNameConflict(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryException& e) {
        return e.ErrorCode() == kNameExists;
    } catch (...) {
        return false;
    }
}

}  // namespace

OneDriveBookCard::OneDriveBookCard(const std::shared_ptr<ALibrary>& library, std::string id)
    : ABookCard(library, std::move(id)) {}

// Each coroutine here keeps the result in a local, which holds the card alive while the operation
// is suspended. The card must already be owned by a shared_ptr.
std::shared_ptr<OneDriveBookCard> OneDriveBookCard::Self() {
    return std::static_pointer_cast<OneDriveBookCard>(shared_from_this());
}

// A library that is gone and one of another kind both end in the exception, whose code is "Error",
// so callers never see a null drive from a failed cast.
std::shared_ptr<GraphDrive> OneDriveBookCard::Drive() const {
    auto library = std::dynamic_pointer_cast<OneDriveLibrary>(Library());
    if (!library) throw LibraryException("The book's library is no longer connected to the cloud drive");
    return library->Drive();
}

void OneDriveBookCard::Remember(const OneDriveItem& item) {
    // A folder that happens to bear one of the known names must not pass for the file.
    if (item.isFolder) return;
    // The drive matches names without regard to case and keeps the case a
    // file was first stored with: "bookmanifest.json" is the manifest.
    for (std::string_view known : {BookPackageFiles::Metadata, BookPackageFiles::Manifest, BookPackageFiles::Marks}) {
        if (Text::AsciiToLower(item.name) == Text::AsciiToLower(known)) {
            RememberRemoteFile(*this, known, SFile(item.id));
            return;
        }
    }
}

// The file references go along with the folder: with manifest and metadata still known,
// CheckCloudPackageAsync would answer true at once and not search by name again.
void OneDriveBookCard::ForgetRemoteReference() {
    SetRemoteFolder(SFolder());
    SetRemoteManifestItem(SFile());
    SetRemoteMetadataItem(SFile());
    SetRemoteMarksItem(SFile());
}

Task<DateTime> OneDriveBookCard::GetFolderDateModifiedAsync(bool store) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    const SFolder folder = RemoteFolder();
    if (folder.IsEmpty()) throw NoRemoteFolder(Id());
    std::shared_ptr<GraphDrive> drive = Drive();
    OneDriveItem item;
    try {
        Task<OneDriveItem> read = drive->GetItemAsync(folder.Handle());
        item = co_await read;
    } catch (const LibraryException& e) {
        // Other failures, such as a time-out, say nothing about whether the folder exists, so they
        // leave the references in place.
        if (e.ErrorCode() == CloudErrorCodes::NotFound) ForgetRemoteReference();
        throw;
    }
    if (store) SetDateModified(item.dateModified);
    co_return item.dateModified;
}

Task<void> OneDriveBookCard::TouchFolderAsync() {
    std::shared_ptr<OneDriveBookCard> self = Self();
    const SFolder folder = RemoteFolder();
    if (folder.IsEmpty()) throw NoRemoteFolder(Id());
    std::shared_ptr<GraphDrive> drive = Drive();
    const IClock& clock = AppEnvironment::Current().Clock();
    const int64_t ticks = clock.Now().Ticks();
    Task<OneDriveItem> changed = drive->TouchFolderAsync(folder.Handle(), std::to_string(ticks), clock.UtcNow());
    OneDriveItem item = co_await changed;
    // The card takes the date of the returned item rather than the clock reading above, so that
    // card and folder carry the same value.
    SetDateModified(item.dateModified);
}

// Goes from cheap to costly: known references answer without a request, a known folder needs only
// a listing, and an unknown one is first searched in the archive under the card's id.
Task<bool> OneDriveBookCard::CheckCloudPackageAsync() {
    std::shared_ptr<OneDriveBookCard> self = Self();
    // The manifest alone is not enough: a package whose card is missing is
    // asked again, so that a second call answers as the first.
    if (KnowsCloudPackage(*this)) co_return true;
    std::shared_ptr<GraphDrive> drive = Drive();
    SFolder folder = RemoteFolder();
    if (folder.IsEmpty()) {
        std::shared_ptr<ALibrary> library = Library();
        const SFolder archive = library ? library->ArchiveFolder() : SFolder();
        // Without an archive folder there is nowhere to search, which counts as "no package"
        // rather than as a failure.
        if (archive.IsEmpty()) co_return false;
        Task<std::optional<OneDriveItem>> found = drive->GetFolderItemByNameAsync(archive.Handle(), Id());
        std::optional<OneDriveItem> item = co_await found;
        if (!item || !item->isFolder) co_return false;
        folder = SFolder(library, item->id);
        // Stored before the listing, so that if the listing fails for a reason other than "not
        // found", the next call can skip the search by name.
        SetRemoteFolder(folder);
    }
    std::vector<OneDriveItem> items;
    try {
        Task<std::vector<OneDriveItem>> listed = drive->GetFolderItemsAsync(folder.Handle());
        items = co_await listed;
    } catch (const LibraryException& e) {
        // Gone since it was found: the next pass finds the package by name.
        if (e.ErrorCode() == CloudErrorCodes::NotFound) ForgetRemoteReference();
        throw;
    }
    // A folder with a manifest but no metadata, for example, leaves the manifest remembered and
    // still answers false; the next call then lists the same folder again.
    for (const OneDriveItem& item : items) Remember(item);
    co_return KnowsCloudPackage(*this);
}

Task<std::optional<std::string>> OneDriveBookCard::ReadTextFileAsync(SFile item) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    // None stands for a card without a reference to the file and costs no request; a read that
    // fails throws instead.
    if (item.IsEmpty()) co_return std::nullopt;
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<std::string> read = drive->GetTextAsync(DrivePaths::FileContent(item.Handle()));
    std::string text = co_await read;
    co_return text;
}

// Checks for remote changes, stores the text, remembers the stored item's id and then touches the
// folder. The answer is the text's size in bytes, not characters: a UTF-8 "é" counts as 2.
Task<int64_t> OneDriveBookCard::WriteTextFileAsync(std::string fileName, std::string text,
                                                   std::shared_ptr<ALibrary> library) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::exception_ptr failure;
    try {
        const SFolder folder = RemoteFolder();
        if (folder.IsEmpty()) throw NoRemoteFolder(Id());
        Task<bool> checked = CheckRemoteChangesAsync(self, fileName, library);
        if (!co_await checked) co_return 0;
        std::shared_ptr<GraphDrive> drive = Drive();
        Task<std::string> put = drive->PutTextAsync(folder.Handle(), fileName, text);
        Remember(ParseDriveItem(co_await put));
        // Comes after the text is stored, so that the folder's new date covers it and the card
        // takes that date. If the touch fails, the caller gets the failure although the text is
        // already in the cloud.
        Task<void> touched = TouchFolderAsync();
        co_await touched;
        co_return static_cast<int64_t>(text.size());
    } catch (...) {
        failure = std::current_exception();
    }
    Analytics::LogError(kTextWriteError);
    // Passes on the original exception, so its error code still reaches the rules that decide by
    // it.
    std::rethrow_exception(failure);
}

Task<int64_t> OneDriveBookCard::UploadFileAsync(SFolder archiveFolder, std::string fileName,
                                                StorageFolder localFolder) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    const std::filesystem::path local = LocalPathForRemoteFile(localFolder.Path(), fileName);
    // The error_code overloads keep a missing or unreadable local file from throwing: it answers 0
    // and nothing is sent.
    std::error_code error;
    if (!std::filesystem::is_regular_file(local, error)) co_return 0;
    const auto size = std::filesystem::file_size(local, error);
    if (error) co_return 0;
    std::shared_ptr<GraphDrive> drive = Drive();
    // A device may name a file as the drive never would (a ":" or "?" in a
    // book's file name): it goes up under the drive's form of the name.
    Task<std::string> put = drive->PutFileAsync(archiveFolder.Handle(), DriveFileName(fileName), local);
    Remember(ParseDriveItem(co_await put));
    co_return static_cast<int64_t>(size);
}

Task<int64_t> OneDriveBookCard::DownloadFileAsync(SFolder archiveFolder, std::optional<SFile> item,
                                                  std::string fileName, StorageFolder localFolder) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    // Checked before anything moves: the name may come from a cloud copy of the card.
    const std::filesystem::path local = LocalPathForRemoteFile(localFolder.Path(), fileName);
    std::shared_ptr<GraphDrive> drive = Drive();
    // An item with an empty handle is treated like no item at all: the file is then searched by
    // name, and a name that is missing or belongs to a folder answers 0 with nothing written.
    std::string handle = item ? item->Handle() : std::string();
    if (handle.empty()) {
        // Stored under the drive's form of the name (see UploadFileAsync),
        // kept here under the device's.
        Task<std::optional<OneDriveItem>> found =
            drive->GetFolderItemByNameAsync(archiveFolder.Handle(), DriveFileName(fileName));
        std::optional<OneDriveItem> foundItem = co_await found;
        if (!foundItem || foundItem->isFolder) co_return 0;
        handle = foundItem->id;
    }
    // The whole content is in memory before the disk is touched, so a failed download leaves an
    // existing local file as it was.
    Task<std::vector<uint8_t>> read = drive->GetStreamAsync(handle);
    std::vector<uint8_t> bytes = co_await read;
    std::filesystem::create_directories(local.parent_path());
    FileSystem::WriteFileAtomic(local, std::span<const uint8_t>(bytes));
    co_return static_cast<int64_t>(bytes.size());
}

// Copies the folder with its subfolders by calling itself for each of them, and answers the bytes
// of the whole tree: files of 100 and 50 bytes beside a subfolder holding 30 give 180. A failure
// stops the walk, and what was written before it stays.
Task<int64_t> OneDriveBookCard::DownloadFolderAsync(SFolder archiveFolder, StorageFolder localFolder) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<std::vector<OneDriveItem>> listed = drive->GetFolderItemsAsync(archiveFolder.Handle());
    std::vector<OneDriveItem> items = co_await listed;
    int64_t total = 0;
    for (const OneDriveItem& item : items) {
        const std::filesystem::path local = LocalPathForCloudName(localFolder.Path(), item.name);
        if (item.isFolder) {
            // The local subfolder is emptied first, so files that no longer exist in the cloud do
            // not survive in it. Files directly in localFolder get no such clearing.
            FileSystem::RemoveTree(local);
            std::filesystem::create_directories(local);
            Task<int64_t> sub = DownloadFolderAsync(SFolder(archiveFolder.Library(), item.id), StorageFolder(local));
            total += co_await sub;
        } else {
            Task<int64_t> file = DownloadFileAsync(archiveFolder, SFile(item.id), item.name, localFolder);
            total += co_await file;
        }
    }
    co_return total;
}

Task<int64_t> OneDriveBookCard::DownloadFilesAsync(SFolder archiveFolder, StorageFolder localFolder,
                                                   std::optional<std::string> extension) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<std::vector<OneDriveItem>> listed = drive->GetFolderItemsAsync(archiveFolder.Handle());
    std::vector<OneDriveItem> items = co_await listed;
    int64_t total = 0;
    for (const OneDriveItem& item : items) {
        // Unlike DownloadFolderAsync, this stays within the one folder: subfolders are passed over
        // and nothing local is removed.
        if (item.isFolder || !HasExtension(item.name, extension)) continue;
        Task<int64_t> file = DownloadFileAsync(archiveFolder, SFile(item.id), item.name, localFolder);
        total += co_await file;
    }
    co_return total;
}

Task<SFolder> OneDriveBookCard::GetFolderAsync(SFolder archiveFolder, std::string name) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<std::optional<OneDriveItem>> found = drive->GetFolderItemByNameAsync(archiveFolder.Handle(), name);
    std::optional<OneDriveItem> item = co_await found;
    // A file of that name counts as no folder. The code lets callers tell this from a failed
    // connection.
    if (!item || !item->isFolder)
        throw LibraryException(std::string(CloudErrorCodes::NotFound), "No folder in the cloud library: " + name);
    co_return SFolder(Library(), item->id);
}

Task<std::optional<SFile>> OneDriveBookCard::GetFileAsync(SFolder archiveFolder, std::string name) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::shared_ptr<GraphDrive> drive = Drive();
    Task<std::optional<OneDriveItem>> found = drive->GetFolderItemByNameAsync(archiveFolder.Handle(), name);
    std::optional<OneDriveItem> item = co_await found;
    // No such file is an answer, not a failure: a voice note deleted on
    // both sides is gone, which is what its deletion asks for.
    if (!item || item->isFolder) co_return std::nullopt;
    co_return SFile(item->id);
}

Task<SFolder> OneDriveBookCard::CreateFolderAsync(SFolder archiveFolder, std::string name, bool replace) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::shared_ptr<GraphDrive> drive = Drive();
    // The failure is kept here because co_await is not allowed inside a catch block, and the
    // replacement below has to wait for the drive.
    std::exception_ptr failure;
    try {
        Task<OneDriveItem> created = drive->CreateFolderAsync(archiveFolder.Handle(), name);
        OneDriveItem item = co_await created;
        co_return SFolder(Library(), item.id);
    } catch (...) {
        failure = std::current_exception();
    }
    // Logged before the cause is looked at, so a name conflict is recorded even when the
    // replacement then succeeds.
    Analytics::LogError(kCreateFolderError);
    // Only the folder that is in the way goes: a failure of the drive (a
    // cut connection, a full drive) is no reason to delete anything.
    if (!replace || !IsNameConflict(failure)) std::rethrow_exception(failure);
    Task<std::optional<OneDriveItem>> found = drive->GetFolderItemByNameAsync(archiveFolder.Handle(), name);
    std::optional<OneDriveItem> existing = co_await found;
    // When the name has vanished meanwhile or belongs to a file, nothing is deleted and the first
    // failure goes up.
    if (!existing || !existing->isFolder) std::rethrow_exception(failure);
    // Deletes by id, which names exactly the folder just found. A failure from here on goes up
    // without the logging above.
    Task<void> deleted = drive->DeleteFolderAsync(existing->id);
    co_await deleted;
    Task<OneDriveItem> again = drive->CreateFolderAsync(archiveFolder.Handle(), name);
    OneDriveItem item = co_await again;
    co_return SFolder(Library(), item.id);
}

Task<void> OneDriveBookCard::RenameFolderAsync(CardTree& cardTree, SFolder folder, std::string newName) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    // The tree arrives by reference, which does not keep it alive while the coroutine is
    // suspended; this pointer does.
    std::shared_ptr<CardTree> keepTree = cardTree.shared_from_this();
    std::shared_ptr<GraphDrive> drive = Drive();
    std::exception_ptr failure;
    std::optional<OneDriveItem> renamed;
    try {
        Task<OneDriveItem> changed = drive->ChangeFolderPropertyAsync(folder.Handle(), std::string(kNameProperty), newName);
        renamed = co_await changed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!renamed) {
        if (!IsNameConflict(failure)) std::rethrow_exception(failure);
        // A folder of that name stays in the way of every later upload: it
        // is kept under a name the sync pass passes over and clears after
        // some days, and the rename is tried once more.
        std::shared_ptr<ALibrary> library = Library();
        const SFolder archive = library ? library->ArchiveFolder() : SFolder();
        if (archive.IsEmpty()) std::rethrow_exception(failure);
        Task<std::optional<OneDriveItem>> found = drive->GetFolderItemByNameAsync(archive.Handle(), newName);
        std::optional<OneDriveItem> existing = co_await found;
        // If the name is held by the very folder being renamed, there is nothing to move aside,
        // and the first failure goes up.
        if (!existing || existing->id == folder.Handle()) std::rethrow_exception(failure);
        const std::string aside = MovedAsideName(newName, AppEnvironment::Current().Clock().Now());
        Task<OneDriveItem> moved = drive->ChangeFolderPropertyAsync(existing->id, std::string(kNameProperty), aside);
        (void)co_await moved;
        Task<OneDriveItem> changed = drive->ChangeFolderPropertyAsync(folder.Handle(), std::string(kNameProperty), newName);
        renamed = co_await changed;
    }
    // Reached only after a rename succeeded, so a failure leaves the card as it was. The tree is
    // told last, when date, folder and flag are already set.
    SetDateModified(renamed->dateModified);
    SetRemoteFolder(folder);
    SetStatusFlag(WasUploadedToCloud, true);
    cardTree.AcceptCardChange(self);
}

Task<void> OneDriveBookCard::RenameFolderWithSuffixAsync(CardTree& cardTree, std::string suffix) {
    std::shared_ptr<OneDriveBookCard> self = Self();
    std::shared_ptr<CardTree> keepTree = cardTree.shared_from_this();
    const SFolder folder = RemoteFolder();
    if (folder.IsEmpty()) throw NoRemoteFolder(Id());
    std::shared_ptr<GraphDrive> drive = Drive();
    if (suffix == BookPackageFiles::ErrorSuffix) {
        // Set aside as broken only when the manifest is really missing, not
        // because an earlier read of it failed.
        Task<std::optional<OneDriveItem>> found =
            drive->GetFolderItemByNameAsync(folder.Handle(), std::string(BookPackageFiles::Manifest));
        if (std::optional<OneDriveItem> manifest = co_await found; manifest && !manifest->isFolder) {
            Remember(*manifest);
            ThrowManifestIsThere(Id());
        }
    }
    // The name is built from the card's id, not from the folder's present name, so a repeated call
    // does not add the suffix twice. CheckCloudPackageAsync searches by the bare id and no longer
    // means this folder.
    Task<OneDriveItem> changed =
        drive->ChangeFolderPropertyAsync(folder.Handle(), std::string(kNameProperty), Id() + suffix);
    (void)co_await changed;
    {
        // The block ends the lock before RefileCard is called, and no co_await stands inside it,
        // so the lock is not held across a suspension.
        std::lock_guard lock(cardTree.Lock());
        cardTree.State().RemoveCardLocked(self);
    }
    cardTree.RefileCard(self, false);
}

}  // namespace Folionix
