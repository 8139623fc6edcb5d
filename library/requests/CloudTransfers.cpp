/*
 * Moves whole books between the cloud library and the device. Both directions build the package in
 * a folder ending in ".tmp" and rename it to the book's key once it is complete, so a
 * half-finished transfer does not appear under that key. The kind of key decides what travels:
 * under an MD5 key the source file is sent and converted again on arrival, with card, marks, cover
 * and voice notes beside it, while other packages are copied as whole folders. Each DoWork holds
 * back an exception of its transfer, cleans up, then rethrows it. PrepareUploadAsync runs before
 * an upload and may rename the package or leave nothing to send.
 */
#include "library/requests/CloudRequests.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "foundation/Analytics.h"
#include "foundation/Import.h"
#include "foundation/JsonParser.h"
#include "foundation/NetworkConnection.h"
#include "foundation/SafePath.h"
#include "library/cards/ABookCard.h"
#include "library/cards/BookCardFile.h"
#include "library/import/ImportPipeline.h"
#include "library/marks/BookLocation.h"
#include "library/package/BookManifest.h"
#include "library/package/BookPackage.h"
#include "library/package/MediaTypes.h"
#include "library/package/PackageFolders.h"
#include "library/requests/ALibrary.h"
#include "library/requests/LibraryRequests.h"
#include "library/requests/PackageRecovery.h"
#include "library/requests/RequestSteps.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

// The cloud library's book transfers: a book downloaded into the device's
// library, a book uploaded into the cloud library.
namespace Folionix {

namespace fs = std::filesystem;
using namespace RequestSteps;

// ---- Downloading a book

namespace {

constexpr int32_t kErrorDownloadCleanUp = 114;
constexpr int32_t kErrorPackageOnDevice = 115;
constexpr int32_t kErrorNoWorkFolder = 116;
constexpr int32_t kErrorNoCloudPackageForDownload = 120;
constexpr int32_t kErrorCloudNotOpen = 131;
constexpr std::string_view kDownloadedAction = "rdfa";
// Ending of a package still being built, on the device and in the cloud alike: the book "K" grows
// in "K.tmp" and loses the ending with the final rename.
constexpr std::string_view kWorkSuffix = ".tmp";

// The cover that travels with the package: the card's own once it was
// changed, else the one fetched from the book's cover address. Only a path
// inside the package is answered: the card's "I" comes from other devices.
std::optional<std::string> KeptCoverFileName(const ABookCard& card, const BookManifest& manifest) {
    std::optional<std::string> cover;
    // A nonzero stamp decides alone: if the card then names no cover, the answer is none, without
    // falling back to the cover address.
    if (card.CoverStamp() != 0)
        cover = card.CoverPageImage();
    else if (!manifest.ExternalCoverUrl().empty())
        cover = GetExternalCoverFileName(manifest.ExternalCoverUrl());
    // An unusable path counts as no cover. Both transfers then go on without one instead of
    // failing.
    if (cover && !IsSafePath(*cover)) cover.reset();
    return cover;
}

// Every download gets a folder of its own for the source file, so two books
// of the same source name never share (or delete) each other's copy.
fs::path NewSourceFolder(const std::string& key) {
    // Atomic, so that calls on different threads draw different numbers; the process id keeps two
    // processes apart. For key "K" in process 4242 the first folders are "K-4242-1" and
    // "K-4242-2".
    static std::atomic<uint64_t> counter{0};
    fs::path base = AppEnvironment::Current().DataFolder() / "DownloadTemp";
    for (;;) {
        fs::path folder = base / (key + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::create_directories(base);
        // create_directory answers false when the folder exists already, for instance one left by
        // an earlier process with the same id, and the loop tries the next number. A real file
        // system error throws, so it cannot loop forever.
        if (fs::create_directory(folder)) return folder;
    }
}

}  // namespace

// Answers whether the card's package can be reached, opening the cloud library first when it has
// no archive folder yet. False has two meanings, which the caller tells apart by ArchiveFolder():
// still empty means the library is not open, otherwise the package check itself failed.
Task<bool> ALibrary::EnsureCloudPackageAsync(std::shared_ptr<ABookCard> card) {
    if (IsAttached() && !IsDisconnected() && ArchiveFolder().IsEmpty()) {
        bool open = co_await SignInSilentAsync();
        if (open) open = co_await OpenArchiveFolderAsync(false);
        // Started, not awaited: a pass may wait for the cloud requests, this
        // download among them.
        if (open) (void)EnqueueSynchronizeLibrary(false);
    }
    if (ArchiveFolder().IsEmpty()) {
        Analytics::LogError(kErrorCloudNotOpen);
        co_return false;
    }
    const bool reachable = co_await card->CheckCloudPackageAsync();
    co_return reachable;
}

Task<void> RequestDownloadFromLibrary::DoWork(ALibrary& library) {
    if (IsDisconnected()) co_return;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    // A card that is gone, was never uploaded or is on the device already ends the run quietly,
    // without an exception and without SetSucceeded.
    if (!card || !card->HasStatusFlag(ACard::WasUploadedToCloud) || card->HasStatusFlag(ACard::IsAvailableOffLine))
        co_return;
    card->SetStatusFlag(ACard::SyncError_DownloadBook, false);
    // Filled by DownloadAsync as soon as the folder exists, so the clean-up below finds it even
    // when the download throws halfway.
    fs::path sourceFolder;
    std::exception_ptr failure;
    try {
        co_await DownloadAsync(library, card, sourceFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!sourceFolder.empty()) {
        std::error_code error;
        // The error_code form does not throw: a clean-up that fails is logged, and neither hides
        // the download's own exception nor turns a finished download into a failure.
        fs::remove_all(sourceFolder, error);
        if (error) Analytics::LogError(kErrorDownloadCleanUp);
    }
    if (failure) std::rethrow_exception(failure);
}

// On the full path the card is flagged as available only after the work folder has been renamed to
// the key. A failure or cancellation before that leaves the card as a cloud book that can be
// downloaded again.
Task<void> RequestDownloadFromLibrary::DownloadAsync(ALibrary& library, std::shared_ptr<ABookCard> card,
                                                     fs::path& sourceFolder) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    const std::string key = card->Id();
    if (!co_await library.EnsureCloudPackageAsync(card)) {
        // Only a package that was looked at and has no manifest is set aside;
        // a cloud library that could not be opened says nothing about it.
        if (!library.ArchiveFolder().IsEmpty() && !card->RemoteFolder().IsEmpty() &&
            card->RemoteManifestItem().IsEmpty())
            co_await card->RenameFolderWithSuffixAsync(*tree, std::string(BookPackage::ErrSuffix));
        Analytics::LogError(kErrorNoCloudPackageForDownload);
        co_return;
    }
    const fs::path libraryPath = library.LibraryFolder().Path();
    if (co_await FindPackageFolderAsync(library.LibraryFolder(), key)) {
        // The device has the package although the card said otherwise. The folder is kept, since
        // the rename at the end would replace it together with its marks; only the card is
        // corrected.
        Analytics::LogError(kErrorPackageOnDevice);
        // DoWork saw this flag unset, but several awaits lie in between. If it was set meanwhile,
        // the card needs no refiling.
        if (!card->HasStatusFlag(ACard::IsAvailableOffLine)) {
            card->SetStatusFlag(ACard::IsAvailableOffLine, true);
            tree->RefileCard(card, true);
        }
        co_return;
    }
    if (!co_await CheckCloudPackageWithMarksAsync(card))
        throw std::runtime_error("The cloud package is gone for " + key);
    std::optional<std::string> manifestText = co_await card->ReadTextFileAsync(card->RemoteManifestItem());
    std::shared_ptr<BookManifest> manifest = manifestText ? BookManifest::Parse(*manifestText) : nullptr;
    if (!manifest) throw std::runtime_error("BookManifest.json cannot be read in the library for " + key);
    ThrowIfCancelled();

    const SFolder remoteFolder = card->RemoteFolder();
    fs::path workFolder;
    // Such a package can be rebuilt from its source file, so the source is fetched and converted
    // here. What the conversion cannot know, the card, marks, chosen cover and voice notes, is
    // downloaded into the work folder afterwards.
    if (IsMd5Key(key)) {
        std::string name = manifest->SourceFileName();
        // The name comes from the cloud's manifest and is joined to a local path below, so it must
        // be a plain file name.
        if (!IsSafeFileName(name)) throw std::runtime_error("The book's source file has no usable name: " + key);
        sourceFolder = NewSourceFolder(key);
        StorageFolder temporary(sourceFolder);
        int64_t bytes = co_await card->DownloadFileAsync(remoteFolder, std::nullopt, name, temporary);
        // Nothing received under an escaped name leads to a second try with spaces:
        // "My%20Book.epub" becomes "My Book.epub". The variable itself changes, so the path and
        // media type below follow the name tried last, and the new name is checked again before
        // use.
        if (bytes == 0 && name.find("%20") != std::string::npos) {
            Text::ReplaceAll(name, "%20", " ");
            if (IsSafeFileName(name)) bytes = co_await card->DownloadFileAsync(remoteFolder, std::nullopt, name, temporary);
        }
        ThrowIfCancelled();
        const fs::path sourcePath = sourceFolder / name;
        // The file on disk decides here, not the byte count.
        if (!fs::is_regular_file(sourcePath)) throw std::runtime_error("The book's source file is not in the library: " + key);
        LocalSource source{std::nullopt, StorageFile(sourcePath), MimeTypeFromFileName(name)};
        const std::optional<std::string> coverUrl =
            manifest->ExternalCoverUrl().empty() ? std::nullopt : std::optional<std::string>(manifest->ExternalCoverUrl());
        // The conversion gets the book's existing key and the load date from the cloud's manifest,
        // so the rebuilt package does not pass for a newly added book.
        StorageFolder work = co_await ImportBookAsync(key, ParseManifestDate(manifest->TimeLoaded()), source, coverUrl,
                                                      library.LibraryFolder(), manifest->Version26Compatible(), false,
                                                      true);
        workFolder = work.Path();
        // Everything below writes into this folder and then renames it. A folder without the
        // ending might be a finished package, so the run stops before touching it.
        if (!workFolder.filename().string().ends_with(kWorkSuffix)) {
            Analytics::LogError(kErrorNoWorkFolder);
            throw std::runtime_error("The conversion gave no work folder for " + key);
        }
        // Each download is awaited before the next: none may outlive a
        // cancellation of the run.
        if (!card->RemoteMetadataItem().IsEmpty())
            co_await card->DownloadFileAsync(remoteFolder, card->RemoteMetadataItem(), std::string(BookPackage::MetadataFileName), work);
        ThrowIfCancelled();
        if (!card->RemoteMarksItem().IsEmpty())
            co_await card->DownloadFileAsync(remoteFolder, card->RemoteMarksItem(),
                                             std::string(BookPackage::MarksFileName), work);
        ThrowIfCancelled();
        const std::optional<std::string> cover = KeptCoverFileName(*card, *manifest);
        if (cover) co_await card->DownloadFileAsync(remoteFolder, std::nullopt, *cover, work);
        ThrowIfCancelled();
        co_await card->DownloadFilesAsync(remoteFolder, work, std::string(VoiceNoteExtension));
    } else if (IsTimeKey(key)) {
        // A time key is no digest of a source file, so the package is copied whole instead of
        // being converted again.
        workFolder = libraryPath / (key + std::string(kWorkSuffix));
        // A work folder a failed download left behind would block every
        // retry until the load clears it days later; downloads of one key
        // never run side by side.
        fs::remove_all(workFolder);
        fs::create_directories(workFolder);
        co_await card->DownloadFolderAsync(remoteFolder, StorageFolder(workFolder));
    } else {
        throw std::runtime_error("The cloud folder is not named as a book: " + key);
    }
    // Last chance to cancel: from the next lines on, the folder under the book's key is replaced.
    ThrowIfCancelled();
    const fs::path target = libraryPath / key;
    // A rename onto a directory that is not empty fails, so whatever stands under the key has to
    // go first.
    fs::remove_all(target);
    fs::rename(workFolder, target);

    card->SetStatusFlag(ACard::IsAvailableOffLine, true);
    card->SetStatusFlag(ACard::WasUploadedToCloud, true);
    co_await card->GetFolderDateModifiedAsync(true);
    tree->RefileCard(card, true);
    Analytics::LogAction(kDownloadedAction);
    SetSucceeded();
}

// The flag handed over here is the one DoWork clears once a later run gets past its first checks.
void RequestDownloadFromLibrary::OnFailure(ALibrary& library, std::exception_ptr error) {
    FlagSyncFailure(library, Key(), ACard::SyncError_DownloadBook, error);
}

// ---- Uploading a book

namespace {

constexpr int32_t kErrorAlreadyInCloud = 129;
constexpr int32_t kErrorNoManifest = 68;
constexpr int32_t kErrorNotUploaded = 141;
constexpr int32_t kErrorNoSourceFile = 123;
constexpr int32_t kErrorRefused = 157;
constexpr std::string_view kUploadedAction = "ruta";
constexpr std::string_view kDigestAction = "md5b";
constexpr std::string_view kFoldedAction = "md5d";
// Compared with the very first characters of a section, so even a leading space would make the
// match fail.
constexpr std::string_view kOriginalCssStart = "<section><style id=\"lmz-original-css\">";

// Packages converted before the original style sheet was kept read as
// compatible with the older reader.
bool IsOldStylePackage(const fs::path& package, const BookManifest& manifest) {
    const std::vector<std::string> sections = manifest.Sections().value_or(std::vector<std::string>{});
    // Without sections the loop below would run zero times and answer true on no evidence, so an
    // empty or missing list is an error.
    if (sections.empty()) throw std::runtime_error("The manifest lists no sections");
    // A first entry of "PDF" is answered here, before the loop would try to read it as a file of
    // the package.
    if (sections.front() == "PDF") return false;
    // One section with the style sheet is enough for false, and reading stops there: if the second
    // of three has it, the third is not opened. True needs every section to lack it.
    for (const std::string& section : sections) {
        if (!IsSafePath(section)) throw std::runtime_error("A section is named outside the package");
        if (FileSystem::ReadFile(package / section).starts_with(kOriginalCssStart)) return false;
    }
    return true;
}

// Takes a book's card out of the index: its package went into another one.
void DropCard(CardTree& tree, const std::shared_ptr<ABookCard>& card) {
    {
        // Lookup and removal share one lock, and the card goes only if the index still holds this
        // very object under its id. Another card registered under the same id stays.
        std::lock_guard lock(tree.Lock());
        if (tree.State().FindCard(card->Id()) == card) tree.State().RemoveCard(card);
    }
    // Called after the lock is released, like the other refiling in these transfers.
    tree.RefileCard(card, false);
}

}  // namespace

// False when the package went into one that already holds the book, so
// nothing is left to upload under this key.
Task<bool> PrepareUploadAsync(ALibrary& library, std::shared_ptr<ABookCard> card, StorageFolder& package,
                              BookManifest& manifest) {
    // The folder's name counts as the old key. If it has the form of a digest already, there is
    // nothing to rename and the upload can go on.
    const std::string oldKey = package.Path().filename().string();
    if (IsMd5Key(oldKey)) co_return true;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::optional<std::string> sourceName =
        manifest.SourceFileName().empty() ? std::nullopt : std::optional<std::string>(manifest.SourceFileName());
    std::optional<StorageFile> source = co_await FindBookFileAsync(package, sourceName);
    // Without a source file no digest can be computed. The package keeps its key, and the upload
    // then copies it as a whole folder.
    if (!source) {
        Analytics::LogError(kErrorNoSourceFile);
        co_return true;
    }
    const bool oldStyle = IsOldStylePackage(package.Path(), manifest);
    // A later download asks the cloud for the source by the name in the manifest, so that name
    // must match the file really found. The manifest is written before the rename, which leaves it
    // correct even if a later step fails.
    if (manifest.SourceFileName() != source->Name() || oldStyle) {
        manifest.SetSourceFileName(source->Name());
        manifest.SetVersion26Compatible(oldStyle);
        co_await manifest.SaveOnDevice(package);
    }
    // Saved before the rename, because afterwards the folder goes by the digest while the card
    // still has its old id.
    co_await card->SaveOnDeviceAsync(library.LibraryFolder());
    // The digest covers the source file's bytes only, so the same file gets the same key on every
    // device, whatever its name or marks.
    const std::string digest = Import::ComputeMd5Hex(FileSystem::ReadFile(source->Path()));
    Analytics::LogAction(kDigestAction);
    const fs::path target = library.LibraryFolder().Path() / digest;

    std::error_code error;
    // Three outcomes follow. No folder and no other card of that digest: folder and card take the
    // new key, answer true. No folder but another card: the package becomes that card's, answer
    // false. A folder is there: the marks are folded into it, answer false.
    if (!fs::exists(target, error)) {
        fs::rename(package.Path(), target);
        package = StorageFolder(target);
        std::shared_ptr<ABookCard> known = FindBookCard(*tree, digest);
        if (known && known != card) {
            // The same book, known from the cloud only: that card is the
            // book's, and the package just became its own.
            DropCard(*tree, card);
            known->SetStatusFlag(ACard::IsAvailableOffLine, true);
            tree->RefileCard(known, true);
            co_return false;
        }
        {
            // The id changes inside the index under its lock. UploadAsync relies on this when it
            // looks the card up again by the folder's new name.
            std::lock_guard lock(tree->Lock());
            tree->State().ChangeCardId(oldKey, digest);
        }
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        tree->RefileCard(card, true);
        co_return true;
    }

    // The book is on the device twice: its marks go into the package named
    // by the digest, and the other package and its card go.
    StorageFolder existing(target);
    std::optional<MarkList> oldMarks = co_await MarkCollection::LoadAsync(package, std::nullopt);
    if (oldMarks && !oldMarks->empty()) {
        std::optional<MarkList> marks = co_await MarkCollection::LoadAsync(existing, std::nullopt);
        if (!marks || marks->empty()) {
            FileSystem::WriteFileAtomic(target / BookPackage::MarksFileName, WriteMarksText(*oldMarks));
        } else {
            // The second list is the one the merge updates in place, and thisChanged speaks of it.
            // Changes to the first list are not written, since its package is deleted below.
            MarkCollection::MergeResult merge = MarkCollection::Merge(*oldMarks, *marks, manifest.Sections());
            if (merge.thisChanged)
                FileSystem::WriteFileAtomic(target / BookPackage::MarksFileName, WriteMarksText(*marks));
        }
    }
    // Deleted only after the marks are written: if that write throws, the old package still holds
    // them.
    fs::remove_all(package.Path());
    DropCard(*tree, card);
    if (std::shared_ptr<ABookCard> known = FindBookCard(*tree, digest)) {
        if (!known->HasStatusFlag(ACard::IsAvailableOffLine)) {
            known->SetStatusFlag(ACard::IsAvailableOffLine, true);
            tree->RefileCard(known, true);
        }
    }
    Analytics::LogAction(kFoldedAction);
    co_return false;
}

Task<void> RequestUploadToLibrary::DoWork(ALibrary& library) {
    if (IsDisconnected()) co_return;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    if (!card || card->HasStatusFlag(ACard::UnauthorizedBook)) co_return;
    card->SetStatusFlag(ACard::SyncError_UploadBook, false);
    // Set by UploadAsync when the cloud work folder is created and emptied after its final rename.
    // A value still present at the end therefore means an unfinished folder in the cloud.
    SFolder workFolder;
    std::exception_ptr failure;
    try {
        co_await UploadAsync(library, card, workFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (Succeeded()) {
        library.UpdateStorageQuota().OnDone([] {});
    } else {
        // The card must not go on pointing at a cloud folder that was not completed.
        card->SetRemoteFolder(SFolder());
        if (!workFolder.IsEmpty()) {
            // Not awaited: the next pass deletes what this one leaves.
            library.DeleteFolderAsync(workFolder).OnDone([] {});
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// The card is passed by reference because the preparation can change which card stands for the
// book; DoWork then cleans up on the right one.
Task<void> RequestUploadToLibrary::UploadAsync(ALibrary& library, std::shared_ptr<ABookCard>& card,
                                               SFolder& workFolder) {
    // A package already in the cloud is not overwritten, and the run counts as succeeded.
    if (co_await card->CheckCloudPackageAsync()) {
        Analytics::LogError(kErrorAlreadyInCloud);
        Analytics::LogAction(kUploadedAction);
        SetSucceeded();
        co_return;
    }
    const std::string oldKey = card->Id();
    std::optional<StorageFolder> found = co_await FindPackageFolderAsync(library.LibraryFolder(), card->Id());
    ThrowIfCancelled();
    if (!found) throw std::runtime_error("No package folder for " + card->Id());
    StorageFolder package = *found;
    std::shared_ptr<BookManifest> manifest = co_await BookManifest::LoadFromDeviceAsync(package);
    ThrowIfCancelled();
    if (!manifest) {
        // A manifest the system would not let us read now is read again
        // later; only a package without one is set aside.
        if (ProbePackage(package.Path()) == PackageReadability::CannotReadNow)
            throw std::runtime_error("BookManifest.json cannot be read now for " + card->Id());
        std::error_code error;
        fs::path aside = package.Path();
        aside += std::string(BookPackage::ErrSuffix);
        // Setting aside is a best effort: a folder that already has the name is not replaced, and
        // a failed rename is ignored. The run still ends as succeeded.
        if (!fs::exists(aside, error)) fs::rename(package.Path(), aside, error);
        Analytics::LogError(kErrorNoManifest);
        Analytics::LogAction(kUploadedAction);
        SetSucceeded();
        co_return;
    }
    // After false the package may be deleted or belong to another card, so nothing below may touch
    // it.
    if (!co_await PrepareUploadAsync(library, card, package, *manifest)) {
        Analytics::LogError(kErrorNotUploaded);
        Analytics::LogAction(kUploadedAction);
        SetSucceeded();
        co_return;
    }
    // Taken from the folder, not from the card: the preparation may have renamed it, for example
    // from a time key to the digest.
    const std::string key = package.Path().filename().string();
    if (std::shared_ptr<ABookCard> moved = FindBookCard(*OwnerOf(library), key)) card = moved;
    // Named anew, the book may be one another device has uploaded: its
    // package is not replaced (it may hold marks only the cloud has); the
    // next pass merges with it.
    if (key != oldKey && co_await card->CheckCloudPackageAsync()) {
        Analytics::LogError(kErrorAlreadyInCloud);
        Analytics::LogAction(kUploadedAction);
        SetSucceeded();
        co_return;
    }
    // Assigned straight to the caller's variable, so any failure from here on lets DoWork delete
    // the partial folder.
    workFolder = co_await card->CreateFolderAsync(library.ArchiveFolder(), key + std::string(kWorkSuffix), true);
    ThrowIfCancelled();
    int64_t bytes = 0;
    // Only the source and the files a conversion cannot recreate are sent; the converted sections
    // stay behind, as a downloading device makes its own.
    if (IsMd5Key(key)) {
        std::vector<std::string> names;
        if (!manifest->SourceFileName().empty() && IsSafeFileName(manifest->SourceFileName()))
            names.push_back(manifest->SourceFileName());
        names.push_back("BookManifest.json");
        names.push_back(std::string(BookPackage::MarksFileName));
        names.push_back(std::string(BookPackage::MetadataFileName));
        for (const std::string& name : names) {
            std::error_code error;
            // A package need not have every file of the list, marks for instance. A missing one is
            // skipped and does not fail the upload.
            if (fs::is_regular_file(package.Path() / name, error))
                bytes += co_await card->UploadFileAsync(workFolder, name, package);
        }
        bytes += co_await UploadFilesAsync(card, package, workFolder, std::string(VoiceNoteExtension));
        const std::optional<std::string> cover = KeptCoverFileName(*card, *manifest);
        std::error_code error;
        if (cover && fs::is_regular_file(package.Path() / *cover, error))
            bytes += co_await card->UploadFileAsync(workFolder, *cover, package);
    } else {
        bytes += co_await UploadFolderAsync(card, package, workFolder);
    }
    ThrowIfCancelled();
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    // Comes after the last file, so other devices find the package under its key only when it is
    // whole.
    co_await card->RenameFolderAsync(*tree, workFolder, key);
    // Emptied at once: if a later step threw, DoWork would otherwise delete the finished package.
    workFolder = SFolder();
    // Counted only after the rename, so a failed upload does not add to the library's size.
    library.AddLibrarySize(bytes);
    Analytics::LogAction(kUploadedAction);
    SetSucceeded();
}

Task<int64_t> UploadFolderAsync(std::shared_ptr<ABookCard> card, StorageFolder localFolder, SFolder remoteFolder) {
    std::vector<fs::directory_entry> entries;
    // The listing is gathered before the first await, so no directory iterator stays open across
    // uploads. This iterator throws on an unreadable folder, which fails the upload instead of
    // completing it with files missing.
    for (const fs::directory_entry& entry : fs::directory_iterator(localFolder.Path())) entries.push_back(entry);
    int64_t total = 0;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            SFolder child = co_await card->CreateFolderAsync(remoteFolder, name, true);
            // The call awaits each sub-folder before the next entry, and its bytes join the sum:
            // files of 100 and 50 bytes beside a sub-folder of 30 answer 180. Entries that are
            // neither folder nor regular file are passed over.
            total += co_await UploadFolderAsync(card, StorageFolder(entry.path()), child);
        } else if (entry.is_regular_file()) {
            total += co_await card->UploadFileAsync(remoteFolder, name, localFolder);
        }
    }
    co_return total;
}

void RequestUploadToLibrary::OnFailure(ALibrary& library, std::exception_ptr error) {
    std::shared_ptr<CardTree> tree = library.Owner();
    std::shared_ptr<ABookCard> card = tree ? FindBookCard(*tree, Key()) : nullptr;
    // A refusal by the cloud library concerns the book itself, so trying again would not help: the
    // card is marked unauthorized, the state DoWork checks before it starts an upload. The
    // ordinary failure flag below is handed on in either case.
    if (card && library.IsBookRefused(error)) {
        Analytics::LogError(kErrorRefused);
        card->SetUnauthorizedBook(true);
        tree->UpdateCard(card, true);
    }
    FlagSyncFailure(library, Key(), ACard::SyncError_UploadBook, error);
}

}  // namespace Folionix
