#include "library/requests/LibraryRequests.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/Import.h"
#include "foundation/NetworkConnection.h"
#include "foundation/SafePath.h"
#include "library/cards/ABookCard.h"
#include "library/cards/BookCardFile.h"
#include "library/cards/LibraryMetadataFile.h"
#include "library/marks/MarkCollection.h"
#include "library/package/BookPackage.h"
#include "library/package/PackageFolders.h"
#include "library/requests/ALibrary.h"
#include "library/requests/PackageRecovery.h"
#include "library/requests/RequestSteps.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"

namespace Folionix {

namespace fs = std::filesystem;
using namespace RequestSteps;

namespace {

constexpr int32_t kPackageFolderError = 70;
constexpr std::string_view kRemovedFromDeviceAction = "rufd";
// Work folders, deleted packages and aside packages wait this long before
// the load deletes them.
constexpr auto kStaleFolderAge = std::chrono::hours(24 * 5);
// No live writer keeps its temporary file this long.
constexpr auto kStaleTemporaryFileAge = std::chrono::hours(1);

// "KEY.err", or "KEY (2).err" and so on when that name is taken.
void SetPackageAside(const fs::path& folder) {
    const std::string key = folder.filename().string();
    for (int attempt = 1; attempt < 10'000; ++attempt) {
        std::string name = key;
        if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
        name += BookPackage::ErrSuffix;
        fs::path target = folder.parent_path() / name;
        std::error_code error;
        if (fs::exists(fs::symlink_status(target, error))) continue;
        fs::rename(folder, target);
        return;
    }
    throw fs::filesystem_error("No free folder name", folder, std::make_error_code(std::errc::file_exists));
}

// A package an interrupted import had moved aside is put back (or its
// reader's files carried over) before the scan reads it. Answers whether
// one was, so that the folders are listed again.
bool RecoverAsidePackages(const fs::path& libraryPath, const std::vector<PackageFolder>& folders) {
    bool recovered = false;
    for (const PackageFolder& folder : folders) {
        if (std::optional<std::string> key = AsideKeyOfFolderName(folder.Name)) {
            try {
                RecoverAsidePackage(libraryPath, folder.Folder.Path(), *key);
                recovered = true;
            } catch (const std::exception&) {
                Analytics::LogError(kPackageFolderError);
            }
        }
    }
    return recovered;
}

// The cards the scan answers for, each not yet found on the device: a book
// imported while the scan runs is registered after the listing and must keep
// its flags.
std::vector<std::shared_ptr<ABookCard>> StartScan(CardTree& tree) {
    std::lock_guard lock(tree.Lock());
    std::vector<std::shared_ptr<ABookCard>> scanned = tree.State().EnumerateBookCards();
    for (const auto& card : scanned) card->SetStatusFlag(ACard::IsFoundOnDevice, false);
    return scanned;
}

// What the scan of the package folders shares between the folders.
struct PackageScan {
    std::shared_ptr<ALibrary> library;
    LibraryState& state;
    // A package written after this is read again; the earliest date (a
    // reload of all cards, or no library file) reads every package.
    DateTime reference;
    DateTime now;
    EnqueueSaveBookCardOnDevice enqueueSave;
};

// Takes in one package folder: a stale left-over is deleted, a package newer
// than its card (or without one) is read into the card, one that yields no
// card is set aside, and the card is marked found on the device. Answers
// whether the card index changed. A failure costs this folder only.
Task<bool> TakeInPackageFolderAsync(const PackageScan& scan, const PackageFolder& folder) {
    bool changed = false;
    try {
        // An aside package that could not be put back may be a book's only copy.
        if ((folder.State == PackageState::Tmp || folder.State == PackageState::Deleted) &&
            folder.DateModified < scan.now - kStaleFolderAge && !AsideKeyOfFolderName(folder.Name)) {
            fs::remove_all(folder.Folder.Path());
            co_return changed;
        }
        if (HasPackageStateSuffix(folder.Name)) co_return changed;
        RemoveStaleTemporaryFiles(folder.Folder.Path(), scan.now - kStaleTemporaryFileAge);

        auto card = std::dynamic_pointer_cast<ABookCard>(scan.state.FindCard(folder.Name));
        if (!card || folder.DateModified > scan.reference) {
            PackageReadability readability = ProbePackage(folder.Folder.Path());
            if (readability == PackageReadability::CannotReadNow) {
                // Read again by the next load; the book stays in the library.
                Analytics::LogError(kPackageFolderError);
                if (card) card->SetStatusFlag(ACard::IsFoundOnDevice, true);
                co_return changed;
            }
            std::shared_ptr<ABookCard> loaded =
                co_await LoadBookCardFromPackageAsync(scan.library, scan.state, folder.Folder, scan.enqueueSave);
            changed = true;
            if (!loaded) {
                SetPackageAside(folder.Folder.Path());
                co_return changed;
            }
            card = loaded;
        }
        card->SetStatusFlag(ACard::IsFoundOnDevice, true);
    } catch (const RequestCancellationException&) {
    } catch (const std::exception&) {
        Analytics::LogError(kPackageFolderError);
    }
    co_return changed;
}

// Each scanned card takes its availability from the scan (refiled where it
// changed); a card on neither side is forgotten, one uploaded before waits
// in the cloud. Answers whether anything changed.
bool SettleAvailability(ALibrary& library, CardTree& tree, const std::vector<std::shared_ptr<ABookCard>>& scanned) {
    LibraryState& state = tree.State();
    const fs::path libraryPath = library.LibraryFolder().Path();
    bool changed = false;
    std::vector<std::shared_ptr<ACard>> unavailable;
    for (const std::shared_ptr<ABookCard>& card : scanned) {
        if (state.FindCard(card->Id()) != card) continue;
        bool found = card->HasStatusFlag(ACard::IsFoundOnDevice);
        // A package that appeared after the listing (imported meanwhile).
        std::error_code error;
        if (!found && card->HasStatusFlag(ACard::IsAvailableOffLine) && IsSafeFileName(card->Id()) &&
            fs::is_directory(libraryPath / card->Id(), error))
            found = true;
        if (card->HasStatusFlag(ACard::IsAvailableOffLine) != found) {
            card->SetStatusFlag(ACard::IsAvailableOffLine, found);
            tree.RefileCard(card, false);
            changed = true;
        }
        if (!found && !(card->HasStatusFlag(ACard::WasUploadedToCloud) && library.IsAttached()))
            unavailable.push_back(card);
    }
    if (!unavailable.empty()) {
        state.RemoveCards(unavailable);
        changed = true;
    }
    return changed;
}

// A book no longer on the device leaves the most-recently-used list, which
// is then saved.
void DropUnavailableFromMru(ALibrary& library, CardTree& tree) {
    LibraryState& state = tree.State();
    bool mruChanged;
    {
        std::lock_guard lock(tree.Lock());
        mruChanged = state.Mru().RemoveUnavailable([&](const std::shared_ptr<ACard>& card) {
            return state.FindCard(card->Id()) == card && card->HasStatusFlag(ACard::IsAvailableOffLine);
        });
    }
    if (mruChanged) (void)library.EnqueueSaveLibraryMetadata();
}

// The sign-in at the end of a load: signed in, the cloud library folder is
// opened and a full sync pass queued; refused, synchronisation goes off.
Task<void> SignInAfterLoadAsync(ALibrary& library) {
    if (!library.IsAttached() || !library.IsSynchronizationEnabled() || !NetworkConnection::Refresh()) co_return;
    std::optional<bool> signedIn;
    try {
        signedIn = co_await library.SignInSilentAsync();
    } catch (...) {
        // The sign-in service could not answer: the library is loaded
        // all the same, and the next sign-in tries again.
    }
    if (signedIn == true) {
        if (co_await library.OpenArchiveFolderAsync(false)) (void)library.EnqueueSynchronizeLibrary(true);
    } else if (signedIn == false) {
        library.AutoDisableSynchronization();
    }
}

}  // namespace

// ---- Loading the library

Task<void> RequestLoadLibrary::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    const StorageFolder& libraryFolder = library.LibraryFolder();
    const fs::path folderPath = libraryFolder.Path();
    const DateTime now = AppEnvironment::Current().Clock().Now();

    RemoveStaleTemporaryFiles(folderPath, now - kStaleTemporaryFileAge);
    std::vector<PackageFolder> folders = co_await ListPackageFoldersAsync(libraryFolder);
    if (RecoverAsidePackages(folderPath, folders)) folders = co_await ListPackageFoldersAsync(libraryFolder);
    ThrowIfCancelled();

    DateTime reference;
    if (!ReloadAllCards()) {
        if (auto written = DateModifiedOf(folderPath / std::string(CardTree::LibraryMetadataFileName)))
            reference = *written;
    }
    const std::vector<std::shared_ptr<ABookCard>> scanned = StartScan(*tree);

    std::shared_ptr<ALibrary> libraryPtr = library.shared_from_this();
    const PackageScan scan{libraryPtr, tree->State(), reference, now, [libraryPtr](const std::string& key) {
                               (void)libraryPtr->EnqueueSaveBookCardOnDevice(key);
                           }};
    bool changed = false;
    for (const PackageFolder& folder : folders) {
        if (IsCancelled()) break;
        if (co_await TakeInPackageFolderAsync(scan, folder)) changed = true;
    }
    // A load cancelled in the middle has not seen every package: taking the
    // availability from its flags would drop books that are there.
    ThrowIfCancelled();

    if (SettleAvailability(library, *tree, scanned)) changed = true;
    DropUnavailableFromMru(library, *tree);
    if (changed) {
        ThrowIfCancelled();
        tree->RebuildGroups();
        (void)library.EnqueueSaveLibraryMetadata();
        (void)library.EnqueueSaveCardTree();
    }

    co_await SignInAfterLoadAsync(library);
    SetSucceeded();
}

// ---- The device-side saves

Task<void> RequestSaveLibraryMetadata::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    ProcessFolderLock writing = LockLibraryFiles(library.LibraryFolder());
    std::string text = WriteLibraryMetadataText(tree->State());
    co_await Import::CreateFileByPathAsync(library.LibraryFolder(), CardTree::LibraryMetadataFileName, text);
    SetSucceeded();
}

Task<void> RequestSaveCardTree::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    ProcessFolderLock writing = LockLibraryFiles(library.LibraryFolder());
    if (std::optional<std::string> text = tree->WriteFolderTree()) {
        co_await Import::CreateFileByPathAsync(library.LibraryFolder(), CardTree::FolderTreeFileName, *text);
    }
    SetSucceeded();
}

Task<void> RequestSaveBookCardOnDevice::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    if (!card || !card->HasStatusFlag(ACard::IsAvailableOffLine)) co_return;
    co_await card->SaveOnDeviceAsync(library.LibraryFolder());
    SetSucceeded();
}

Task<void> RequestRemoveFromDevice::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    if (!card || !card->HasStatusFlag(ACard::IsAvailableOffLine) || !card->HasStatusFlag(ACard::WasUploadedToCloud))
        co_return;
    // The book stays on the most-recently-used list: it leaves at the next
    // RemoveUnavailable, now that it is no longer on the device.
    std::optional<StorageFolder> package = co_await FindPackageFolderAsync(library.LibraryFolder(), card->Id());
    ThrowIfCancelled();
    if (package) fs::remove_all(package->Path());
    card->SetStatusFlag(ACard::IsAvailableOffLine, false);
    tree->RefileCard(card, true);
    Analytics::LogAction(kRemovedFromDeviceAction);
    SetSucceeded();
}

namespace {
constexpr int32_t kErrorCloudDelete = 56;
constexpr std::string_view kDeletedBookAction = "rdb";

// Logs the delete's action when its run ends, however it ends.
struct DeleteRunLog {
    ~DeleteRunLog() { Analytics::LogAction(kDeletedBookAction); }
};
}  // namespace

Task<void> RequestDeleteBook::DoWork(ALibrary& library) {
    DeleteRunLog log;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    if (!IsCancelled() && !IsDisconnected() && card &&
        !card->RemoteFolder().IsEmpty()) {
        const SFolder folder = card->RemoteFolder();
        card->SetRemoteFolder(SFolder());
        std::exception_ptr failure;
        try {
            co_await folder.DeleteFolderAsync();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Analytics::LogError(kErrorCloudDelete);
            library.HandleSyncError(failure);
        }
    }
    if (IsCancelled()) co_return;
    const std::string key = Key().value_or(std::string());
    if (IsSafeFileName(key)) {
        std::optional<StorageFolder> package = co_await FindPackageFolderAsync(library.LibraryFolder(), key);
        ThrowIfCancelled();
        if (package) fs::remove_all(package->Path());
    }
    if (card) {
        // Off the list first, so that the page stops showing the book.
        tree->RemoveFromMru(card);
        {
            std::lock_guard lock(tree->Lock());
            tree->State().RemoveCard(card);
        }
        tree->RefileCard(card, false);
    }
    SetSucceeded();
}

}  // namespace Folionix
