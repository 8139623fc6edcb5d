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
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"

namespace Folionix {

namespace fs = std::filesystem;
using MarkCollection::VoiceRecordAction;
using MarkCollection::VoiceRecordActionType;

namespace {

constexpr int32_t kErrorNoCloudPackage = 118;
constexpr int32_t kErrorWriteCardToCloud = 39;
constexpr int32_t kErrorNoCloudManifest = 110;
constexpr std::string_view kMarksDownloadedAction = "rsmd";
constexpr std::string_view kMarksUploadedAction = "rsma";
constexpr std::string_view kVoiceNoteExtension = ".mp3";
constexpr std::string_view kMetadataFileName = "BookMetadata.json";
constexpr std::string_view kErrSuffix = ".err";

bool IsDisconnected() { return NetworkConnection::Level() == NetworkConnection::ConnectionLevel::Disconnected; }

std::shared_ptr<CardTree> OwnerOf(ALibrary& library) {
    std::shared_ptr<CardTree> owner = library.Owner();
    if (!owner) throw std::runtime_error("The library has no card tree");
    return owner;
}

std::shared_ptr<ABookCard> FindBookCard(CardTree& tree, const std::optional<std::string>& key) {
    return std::dynamic_pointer_cast<ABookCard>(tree.State().FindCard(key.value_or(std::string())));
}

std::string Lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The end of a failed cloud request: the card shows which kind failed, and
// the cloud error rules decide what the failure means for the library.
void FlagSyncFailure(ALibrary& library, const std::optional<std::string>& key, uint32_t flag,
                     std::exception_ptr error) {
    if (std::shared_ptr<CardTree> tree = library.Owner()) {
        if (std::shared_ptr<ACard> card = tree->State().FindCard(key.value_or(std::string())))
            card->SetStatusFlag(flag, true);
    }
    library.HandleSyncError(error);
}

std::optional<MarkList> ParseMarksText(const std::string& text) {
    JsonParser parser(text);
    return ParseMarksJson(parser);
}

// A later action for the same recording replaces a pending one: the merge
// that produced it knows the newer state of that mark.
std::vector<VoiceRecordAction> WithPending(std::vector<VoiceRecordAction> pending,
                                           const std::vector<VoiceRecordAction>& actions) {
    for (const VoiceRecordAction& action : actions) {
        std::erase_if(pending, [&](const VoiceRecordAction& old) { return old.reference == action.reference; });
        pending.push_back(action);
    }
    return pending;
}

// The package check, with the package listed again when the card knows no
// marks file there: the card's listing may predate the marks another device
// wrote since, and a merge that did not see them would write over them.
Task<bool> CheckCloudPackageWithMarksAsync(const std::shared_ptr<ABookCard>& card) {
    bool reachable = co_await card->CheckCloudPackageAsync();
    if (reachable && card->RemoteMarksItem().IsEmpty()) {
        card->SetRemoteManifestItem(SFile());
        reachable = co_await card->CheckCloudPackageAsync();
    }
    co_return reachable;
}

}  // namespace

// ---- The card's file in the cloud package

Task<int64_t> WriteBookCardToLibraryAsync(std::shared_ptr<ABookCard> card, std::shared_ptr<ALibrary> library) {
    if (!co_await card->CheckCloudPackageAsync()) {
        if (card->RemoteManifestItem().IsEmpty()) {
            Analytics::LogError(kErrorNoCloudPackage);
            throw std::runtime_error("Error in the cloud - " + card->Id());
        }
        // The package has its manifest but no card file: the card written
        // now completes it. There is no cloud copy of the card that a write
        // could lose, so the card is at least as new as the folder it goes
        // into (else the write would wait for a reload that finds nothing).
        const DateTime folderDate = co_await card->GetFolderDateModifiedAsync(false);
        if (card->CompareDateModified(folderDate, 1) < 0) card->SetDateModified(folderDate);
    }
    try {
        std::string text = card->ToJson();
        int64_t bytes = co_await card->WriteTextFileAsync(std::string(kMetadataFileName), std::move(text), library);
        // Nothing written means the cloud's card was newer: the pre-write
        // check queued its reload, and this card's change is not the cloud's.
        if (bytes > 0) {
            if (std::shared_ptr<CardTree> tree = library ? library->Owner() : nullptr) tree->AcceptCardChange(card);
        }
        co_return bytes;
    } catch (...) {
        Analytics::LogError(kErrorWriteCardToCloud);
        throw;
    }
}

Task<std::shared_ptr<ABookCard>> ReadRemoteBookCardAsync(std::shared_ptr<ABookCard> card, DateTime remoteTime) {
    const bool reachable = co_await card->CheckCloudPackageAsync();
    if (!reachable || card->RemoteMetadataItem().IsEmpty()) co_return nullptr;
    std::optional<std::string> text = co_await card->ReadTextFileAsync(card->RemoteMetadataItem());
    std::shared_ptr<ABookCard> remote = ABookCard::CreateBookCard(card->Library(), card->Id());
    bool read = false;
    if (text) {
        try {
            JsonParser parser(*text);
            read = remote->ReadJson(parser);
        } catch (const std::exception&) {
            read = false;
        }
    }
    if (!read) throw std::runtime_error("BookMetadata.json file is corrupted in the archive " + card->Id());
    remote->SetDateModified(remoteTime);
    remote->SetRemoteFolder(card->RemoteFolder());
    remote->SetRemoteManifestItem(card->RemoteManifestItem());
    remote->SetRemoteMetadataItem(card->RemoteMetadataItem());
    remote->SetRemoteMarksItem(card->RemoteMarksItem());
    co_return remote;
}

// ---- Voice notes

Task<std::vector<VoiceRecordAction>> ApplyVoiceRecordActionsAsync(std::vector<VoiceRecordAction> actions,
                                                                  StorageFolder packageFolder,
                                                                  std::shared_ptr<ABookCard> card,
                                                                  std::vector<VoiceRecordAction>* notInCloud) {
    std::vector<VoiceRecordAction> failed;
    const SFolder remoteFolder = card->RemoteFolder();
    for (const VoiceRecordAction& action : actions) {
        bool done = false;
        try {
            const std::string fileName = GetVoiceNoteFileName(action.reference);
            if (!IsSafeFileName(fileName)) throw std::runtime_error(fileName);
            switch (action.type) {
                case VoiceRecordActionType::DownloadFromLibrary:
                    done = co_await card->DownloadFileAsync(remoteFolder, std::nullopt, fileName, packageFolder) > 0;
                    // The merge asks for the recording of every note, and
                    // most notes have none; one the other device has not
                    // sent yet may still come.
                    if (!done && notInCloud) notInCloud->push_back(action);
                    break;
                case VoiceRecordActionType::UploadToLibrary:
                    co_await card->UploadFileAsync(remoteFolder, fileName, packageFolder);
                    co_await card->TouchFolderAsync();
                    done = true;
                    break;
                case VoiceRecordActionType::DeleteFromLibrary: {
                    std::optional<SFile> file = co_await card->GetFileAsync(remoteFolder, fileName);
                    // Gone already is what the action wants.
                    if (file && !file->IsEmpty()) {
                        std::shared_ptr<ALibrary> library = card->Library();
                        if (!library) throw std::runtime_error("The book's library is gone");
                        co_await library->DeleteFileAsync(*file);
                        co_await card->TouchFolderAsync();
                    }
                    done = true;
                    break;
                }
                case VoiceRecordActionType::DeleteFromDevice: {
                    std::error_code error;
                    fs::remove(packageFolder.Path() / fileName, error);
                    done = !error;
                    break;
                }
            }
        } catch (...) {
            done = false;
        }
        if (!done) failed.push_back(action);
    }
    co_return failed;
}

Task<int64_t> UploadFilesAsync(std::shared_ptr<ABookCard> card, StorageFolder localFolder, SFolder remoteFolder,
                               std::optional<std::string> extension) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(localFolder.Path(), error)) {
        if (!entry.is_regular_file(error)) continue;
        std::string name = entry.path().filename().string();
        if (extension && !Lower(name).ends_with(Lower(*extension))) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    int64_t total = 0;
    for (const std::string& name : names) total += co_await card->UploadFileAsync(remoteFolder, name, localFolder);
    co_return total;
}

std::vector<VoiceRecordAction> ReadPendingVoiceActions(const StorageFolder& packageFolder) {
    std::vector<VoiceRecordAction> actions;
    std::string text;
    try {
        text = FileSystem::ReadFile(packageFolder.Path() / PendingVoiceActionsFileName);
    } catch (const std::exception&) {
        return actions;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "<type> <reference>"
        if (line.size() < 3 || line[1] != ' ' || line[0] < '0' || line[0] > '3') continue;
        actions.push_back({static_cast<VoiceRecordActionType>(line[0] - '0'), line.substr(2)});
    }
    return actions;
}

void WritePendingVoiceActions(const StorageFolder& packageFolder, const std::vector<VoiceRecordAction>& actions) {
    const fs::path path = packageFolder.Path() / PendingVoiceActionsFileName;
    if (actions.empty()) {
        std::error_code error;
        fs::remove(path, error);
        return;
    }
    std::string text;
    for (const VoiceRecordAction& action : actions) {
        if (action.reference.find('\n') != std::string::npos) continue;
        text += static_cast<char>('0' + static_cast<int>(action.type));
        text += ' ';
        text += action.reference;
        text += '\n';
    }
    FileSystem::WriteFileAtomic(path, text);
}

// ---- Saving the card into the cloud

Task<void> RequestSaveBookCardInLibrary::DoWork(ALibrary& library) {
    if (IsDisconnected()) co_return;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    if (!card) co_return;
    card->SetStatusFlag(ACard::SyncError_SaveBookCard, false);
    const bool coverPending = card->HasStatusFlag(ACard::CoverPageImageNotUploaded);
    // The cover goes first and the flag stays until it is in the cloud: a
    // card file naming the new cover must not reach other devices before
    // the cover does, and a failed upload must be tried again.
    if (coverPending) {
        if (!co_await card->CheckCloudPackageAsync()) {
            Analytics::LogError(kErrorNoCloudPackage);
            throw std::runtime_error("Error in the cloud - " + card->Id());
        }
        std::optional<std::string> cover = card->CoverPageImage();
        if (cover && IsSafePath(*cover)) {
            std::optional<StorageFolder> package = co_await FindPackageFolderAsync(library.LibraryFolder(), card->Id());
            ThrowIfCancelled();
            if (package) co_await card->UploadFileAsync(card->RemoteFolder(), *cover, *package);
        }
        ThrowIfCancelled();
        card->SetStatusFlag(ACard::CoverPageImageNotUploaded, false);
    }
    try {
        co_await WriteBookCardToLibraryAsync(card, library.shared_from_this());
    } catch (...) {
        // The cloud's card file does not name the new cover yet: it is sent
        // again with the next save.
        if (coverPending) card->SetStatusFlag(ACard::CoverPageImageNotUploaded, true);
        throw;
    }
    (void)library.EnqueueSaveBookCardOnDevice(card->Id());
    SetSucceeded();
}

void RequestSaveBookCardInLibrary::OnFailure(ALibrary& library, std::exception_ptr error) {
    FlagSyncFailure(library, Key(), ACard::SyncError_SaveBookCard, error);
}

// ---- Loading a card from the cloud

Task<void> RequestLoadCardFromLibrary::DoWork(ALibrary& library) {
    if (IsDisconnected()) co_return;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    const std::string key = Key().value_or(std::string());
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    bool isNew = false;
    if (!card) {
        card = ABookCard::CreateBookCard(library.shared_from_this(), key);
        card->SetStatusFlag(ACard::IsAvailableOffLine, false);
        card->SetStatusFlag(ACard::IsFoundOnCloud, true);
        card->SetStatusFlag(ACard::WasUploadedToCloud, true);
        card->SetRemoteFolder(RemoteFolder());
        card->SetTime(RemoteTime().TruncatedToMilliseconds());
        isNew = true;
    }
    card->SetStatusFlag(ACard::SyncError_SyncBookCard, false);

    std::shared_ptr<ABookCard> remote = co_await ReadRemoteBookCardAsync(card, RemoteTime());
    if (!remote) {
        if (card->HasStatusFlag(ACard::IsAvailableOffLine)) {
            co_await WriteBookCardToLibraryAsync(card, library.shared_from_this());
            ThrowIfCancelled();
            remote = co_await ReadRemoteBookCardAsync(card, RemoteTime());
        } else if (!card->RemoteManifestItem().IsEmpty()) {
            std::optional<std::string> text = co_await card->ReadTextFileAsync(card->RemoteManifestItem());
            ThrowIfCancelled();
            std::shared_ptr<BookManifest> manifest = text ? BookManifest::Parse(*text) : nullptr;
            if (!manifest) throw std::runtime_error("BookManifest.json cannot be read in the library for " + key);
            remote = ApplyManifestToCard(*manifest, library.shared_from_this(), nullptr, key);
            remote->SetRemoteFolder(card->RemoteFolder());
            remote->SetRemoteManifestItem(card->RemoteManifestItem());
            co_await WriteBookCardToLibraryAsync(remote, library.shared_from_this());
            card->SetRemoteMetadataItem(remote->RemoteMetadataItem());
        } else {
            co_await card->RenameFolderWithSuffixAsync(*tree, std::string(kErrSuffix));
            Analytics::LogError(kErrorNoCloudManifest);
            throw std::runtime_error("BookManifest.json not found in the library for " + key);
        }
    }
    if (!remote) throw std::runtime_error("BookMetadata.json file is corrupted in the archive " + key);
    ThrowIfCancelled();

    if (card->HasStatusFlag(ACard::IsAvailableOffLine) && card->CoverStamp() < remote->CoverStamp()) {
        card->SetStatusFlag(ACard::CoverPageImageNotUploaded, false);
        std::optional<std::string> cover = remote->CoverPageImage();
        // The name comes from the cloud: it must stay inside the package.
        if (cover && IsSafePath(*cover)) {
            std::optional<StorageFolder> package = co_await FindPackageFolderAsync(library.LibraryFolder(), key);
            if (package) co_await card->DownloadFileAsync(card->RemoteFolder(), std::nullopt, *cover, *package);
        }
    }
    remote->SetStatusFlag(ACard::CoverPageImageNotUploaded, false);

    bool changed = card->UpdateFrom(*remote, RemoteTime());
    if (!card->HasStatusFlag(ACard::WasUploadedToCloud)) {
        card->SetStatusFlag(ACard::WasUploadedToCloud, true);
        changed = true;
    }
    if (isNew) {
        bool registered = false;
        std::shared_ptr<ABookCard> existing;
        {
            std::lock_guard lock(tree->Lock());
            // A card registered while this one was read (an import, a load
            // of the library) is the book's card: it is not replaced.
            existing = FindBookCard(*tree, Key());
            if (!existing) {
                tree->State().RegisterCard(card);
                registered = true;
            }
        }
        if (registered) {
            tree->RefileCard(card, true);
        } else {
            existing->SetStatusFlag(ACard::IsFoundOnCloud, true);
            if (existing->RemoteFolder().IsEmpty()) existing->SetRemoteFolder(card->RemoteFolder());
            if (existing->UpdateFrom(*remote, RemoteTime()) || !existing->HasStatusFlag(ACard::WasUploadedToCloud)) {
                existing->SetStatusFlag(ACard::WasUploadedToCloud, true);
                tree->RefileCard(existing, true);
            }
        }
    } else if (changed) {
        tree->RefileCard(card, true);
    }
    SetSucceeded();
}

void RequestLoadCardFromLibrary::OnFailure(ALibrary& library, std::exception_ptr error) {
    FlagSyncFailure(library, Key(), ACard::SyncError_SyncBookCard, error);
}

// ---- Saving and merging the marks

Task<void> RequestSaveMarks::DoWork(ALibrary& library) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
    if (!card) co_return;
    card->SetStatusFlag(ACard::SyncError_SyncMarks, false);
    std::optional<StorageFolder> package = co_await FindPackageFolderAsync(library.LibraryFolder(), card->Id());
    ThrowIfCancelled();

    // Marks() is a whole snapshot: the reading view publishes a changed
    // copy, never edits this one, so the file is written from one state.
    const std::shared_ptr<MarkList> inMemory = card->Marks();
    MarkList local;
    if (inMemory) {
        if (WriteLocalFirst()) {
            if (!package)
                throw fs::filesystem_error("no package folder for the marks", library.LibraryFolder().Path() / card->Id(),
                                           std::make_error_code(std::errc::no_such_file_or_directory));
            FileSystem::WriteFileAtomic(package->Path() / BookPackage::MarksFileName, WriteMarksText(*inMemory));
        }
        local = *inMemory;
    } else if (package) {
        if (std::optional<MarkList> stored = co_await MarkCollection::LoadAsync(*package, std::nullopt))
            local = std::move(*stored);
    }

    // The cloud part needs the device's package: a book that is only in the
    // cloud has no marks here to merge.
    if (IsCancelled() || LocalOnly() || !package || !card->HasStatusFlag(ACard::WasUploadedToCloud) ||
        !library.CanSynchronize()) {
        SetSucceeded();
        co_return;
    }
    if (!co_await CheckCloudPackageWithMarksAsync(card)) {
        SetSucceeded();
        co_return;
    }
    MarkList cloud;
    if (!card->RemoteMarksItem().IsEmpty()) {
        std::optional<std::string> text = co_await card->ReadTextFileAsync(card->RemoteMarksItem());
        ThrowIfCancelled();
        if (text) {
            std::optional<MarkList> parsed = ParseMarksText(*text);
            if (parsed) cloud = std::move(*parsed);
        }
    }

    bool uploadCloud = false;
    bool writeLocal = false;
    std::vector<VoiceRecordAction> actions = ReadPendingVoiceActions(*package);
    if (!local.empty() && !cloud.empty()) {
        std::shared_ptr<BookManifest> manifest = co_await BookManifest::LoadFromDeviceAsync(*package);
        ThrowIfCancelled();
        MarkCollection::MergeResult merge =
            MarkCollection::Merge(cloud, local, manifest ? manifest->Sections() : SectionList());
        uploadCloud = merge.otherChanged;
        writeLocal = merge.thisChanged;
        actions = WithPending(std::move(actions), merge.actions);
    } else if (!local.empty()) {
        uploadCloud = true;
        co_await UploadFilesAsync(card, *package, card->RemoteFolder(), std::string(kVoiceNoteExtension));
        // Every recording of the device went up: nothing of it is pending.
        std::erase_if(actions, [](const VoiceRecordAction& action) {
            return action.type == VoiceRecordActionType::UploadToLibrary;
        });
    } else if (!cloud.empty()) {
        local = std::move(cloud);
        writeLocal = true;
        co_await card->DownloadFilesAsync(card->RemoteFolder(), *package, std::string(kVoiceNoteExtension));
        std::erase_if(actions, [](const VoiceRecordAction& action) {
            return action.type == VoiceRecordActionType::DownloadFromLibrary;
        });
    }
    // Recordings whose move failed before, or now, are kept for the next
    // save: the marks already agree then, so no merge would ask for them again.
    std::vector<VoiceRecordAction> notInCloud;
    std::vector<VoiceRecordAction> failed = co_await ApplyVoiceRecordActionsAsync(actions, *package, card, &notInCloud);
    WritePendingVoiceActions(*package, failed);

    if (uploadCloud || writeLocal) {
        std::string text = WriteMarksText(local);
        if (writeLocal) {
            FileSystem::WriteFileAtomic(package->Path() / BookPackage::MarksFileName, text);
            Analytics::LogAction(kMarksDownloadedAction);
        }
        if (uploadCloud) {
            const int64_t written = co_await card->WriteTextFileAsync(std::string(BookPackage::MarksFileName), text,
                                                                      library.shared_from_this());
            if (written > 0) tree->AcceptCardChange(card);
            Analytics::LogAction(kMarksUploadedAction);
        }
        if (inMemory) {
            if (card->Marks() == inMemory) {
                card->SetMarks(std::make_shared<MarkList>(std::move(local)), card->MarkSections());
            } else {
                // The reader changed the marks while this run merged them:
                // its list is kept, and the save runs once more to merge it.
                (void)library.EnqueueSaveMarks(card->Id(), true, false);
            }
        }
    }
    // A recording the cloud does not hold is no failure of this device's.
    if (failed.size() > notInCloud.size()) card->SetStatusFlag(ACard::SyncError_SyncMarks, true);
    SetSucceeded();
}

void RequestSaveMarks::OnFailure(ALibrary& library, std::exception_ptr error) {
    // The device's marks may not have reached the cloud, and no pass would
    // ask for them again while the card and its cloud copy look alike: the
    // card counts as changed now, so the next pass merges the marks.
    if (std::shared_ptr<CardTree> tree = library.Owner()) {
        std::shared_ptr<ABookCard> card = FindBookCard(*tree, Key());
        if (card && card->HasStatusFlag(ACard::IsAvailableOffLine) && card->HasStatusFlag(ACard::WasUploadedToCloud)) {
            card->SetDateModified(AppEnvironment::Current().Clock().Now());
            (void)library.EnqueueSaveBookCardOnDevice(card->Id());
        }
    }
    FlagSyncFailure(library, Key(), ACard::SyncError_SyncMarks, error);
}

// ---- Downloading a book

namespace {

constexpr int32_t kErrorDownloadCleanUp = 114;
constexpr int32_t kErrorPackageOnDevice = 115;
constexpr int32_t kErrorNoWorkFolder = 116;
constexpr int32_t kErrorNoCloudPackageForDownload = 120;
constexpr int32_t kErrorCloudNotOpen = 131;
constexpr std::string_view kDownloadedAction = "rdfa";
constexpr std::string_view kWorkSuffix = ".tmp";

// The cover that travels with the package: the card's own once it was
// changed, else the one fetched from the book's cover address. Only a path
// inside the package is answered: the card's "I" comes from other devices.
std::optional<std::string> KeptCoverFileName(const ABookCard& card, const BookManifest& manifest) {
    std::optional<std::string> cover;
    if (card.CoverStamp() != 0)
        cover = card.CoverPageImage();
    else if (!manifest.ExternalCoverUrl().empty())
        cover = GetExternalCoverFileName(manifest.ExternalCoverUrl());
    if (cover && !IsSafePath(*cover)) cover.reset();
    return cover;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        result.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    result.append(text.substr(start));
    return result;
}

// Every download gets a folder of its own for the source file, so two books
// of the same source name never share (or delete) each other's copy.
fs::path NewSourceFolder(const std::string& key) {
    static std::atomic<uint64_t> counter{0};
    fs::path base = AppEnvironment::Current().DataFolder() / "DownloadTemp";
    for (;;) {
        fs::path folder = base / (key + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::create_directories(base);
        if (fs::create_directory(folder)) return folder;
    }
}

}  // namespace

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
    if (!card || !card->HasStatusFlag(ACard::WasUploadedToCloud) || card->HasStatusFlag(ACard::IsAvailableOffLine))
        co_return;
    card->SetStatusFlag(ACard::SyncError_DownloadBook, false);
    fs::path sourceFolder;
    std::exception_ptr failure;
    try {
        co_await DownloadAsync(library, card, sourceFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!sourceFolder.empty()) {
        std::error_code error;
        fs::remove_all(sourceFolder, error);
        if (error) Analytics::LogError(kErrorDownloadCleanUp);
    }
    if (failure) std::rethrow_exception(failure);
}

Task<void> RequestDownloadFromLibrary::DownloadAsync(ALibrary& library, std::shared_ptr<ABookCard> card,
                                                     fs::path& sourceFolder) {
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    const std::string key = card->Id();
    if (!co_await library.EnsureCloudPackageAsync(card)) {
        // Only a package that was looked at and has no manifest is set aside;
        // a cloud library that could not be opened says nothing about it.
        if (!library.ArchiveFolder().IsEmpty() && !card->RemoteFolder().IsEmpty() &&
            card->RemoteManifestItem().IsEmpty())
            co_await card->RenameFolderWithSuffixAsync(*tree, std::string(kErrSuffix));
        Analytics::LogError(kErrorNoCloudPackageForDownload);
        co_return;
    }
    const fs::path libraryPath = library.LibraryFolder().Path();
    if (co_await FindPackageFolderAsync(library.LibraryFolder(), key)) {
        Analytics::LogError(kErrorPackageOnDevice);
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
    if (IsMd5Key(key)) {
        std::string name = manifest->SourceFileName();
        if (!IsSafeFileName(name)) throw std::runtime_error("The book's source file has no usable name: " + key);
        sourceFolder = NewSourceFolder(key);
        StorageFolder temporary(sourceFolder);
        int64_t bytes = co_await card->DownloadFileAsync(remoteFolder, std::nullopt, name, temporary);
        if (bytes == 0 && name.find("%20") != std::string::npos) {
            name = ReplaceAll(name, "%20", " ");
            if (IsSafeFileName(name)) bytes = co_await card->DownloadFileAsync(remoteFolder, std::nullopt, name, temporary);
        }
        ThrowIfCancelled();
        const fs::path sourcePath = sourceFolder / name;
        if (!fs::is_regular_file(sourcePath)) throw std::runtime_error("The book's source file is not in the library: " + key);
        LocalSource source{std::nullopt, StorageFile(sourcePath), MimeTypeFromFileName(name)};
        const std::optional<std::string> coverUrl =
            manifest->ExternalCoverUrl().empty() ? std::nullopt : std::optional<std::string>(manifest->ExternalCoverUrl());
        StorageFolder work = co_await ImportBookAsync(key, ParseManifestDate(manifest->TimeLoaded()), source, coverUrl,
                                                      library.LibraryFolder(), manifest->Version26Compatible(), false,
                                                      true);
        workFolder = work.Path();
        if (!workFolder.filename().string().ends_with(kWorkSuffix)) {
            Analytics::LogError(kErrorNoWorkFolder);
            throw std::runtime_error("The conversion gave no work folder for " + key);
        }
        // Each download is awaited before the next: none may outlive a
        // cancellation of the run.
        if (!card->RemoteMetadataItem().IsEmpty())
            co_await card->DownloadFileAsync(remoteFolder, card->RemoteMetadataItem(), std::string(kMetadataFileName), work);
        ThrowIfCancelled();
        if (!card->RemoteMarksItem().IsEmpty())
            co_await card->DownloadFileAsync(remoteFolder, card->RemoteMarksItem(),
                                             std::string(BookPackage::MarksFileName), work);
        ThrowIfCancelled();
        const std::optional<std::string> cover = KeptCoverFileName(*card, *manifest);
        if (cover) co_await card->DownloadFileAsync(remoteFolder, std::nullopt, *cover, work);
        ThrowIfCancelled();
        co_await card->DownloadFilesAsync(remoteFolder, work, std::string(kVoiceNoteExtension));
    } else if (IsTimeKey(key)) {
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
    ThrowIfCancelled();
    const fs::path target = libraryPath / key;
    fs::remove_all(target);
    fs::rename(workFolder, target);

    card->SetStatusFlag(ACard::IsAvailableOffLine, true);
    card->SetStatusFlag(ACard::WasUploadedToCloud, true);
    co_await card->GetFolderDateModifiedAsync(true);
    tree->RefileCard(card, true);
    Analytics::LogAction(kDownloadedAction);
    SetSucceeded();
}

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
constexpr std::string_view kOriginalCssStart = "<section><style id=\"lmz-original-css\">";

// Packages converted before the original style sheet was kept read as
// compatible with the older reader.
bool IsOldStylePackage(const fs::path& package, const BookManifest& manifest) {
    const std::vector<std::string> sections = manifest.Sections().value_or(std::vector<std::string>{});
    if (sections.empty()) throw std::runtime_error("The manifest lists no sections");
    if (sections.front() == "PDF") return false;
    for (const std::string& section : sections) {
        if (!IsSafePath(section)) throw std::runtime_error("A section is named outside the package");
        if (FileSystem::ReadFile(package / section).starts_with(kOriginalCssStart)) return false;
    }
    return true;
}

// Takes a book's card out of the index: its package went into another one.
void DropCard(CardTree& tree, const std::shared_ptr<ABookCard>& card) {
    {
        std::lock_guard lock(tree.Lock());
        if (tree.State().FindCard(card->Id()) == card) tree.State().RemoveCard(card);
    }
    tree.RefileCard(card, false);
}

}  // namespace

// False when the package went into one that already holds the book, so
// nothing is left to upload under this key.
Task<bool> PrepareUploadAsync(ALibrary& library, std::shared_ptr<ABookCard> card, StorageFolder& package,
                              BookManifest& manifest) {
    const std::string oldKey = package.Path().filename().string();
    if (IsMd5Key(oldKey)) co_return true;
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    std::optional<std::string> sourceName =
        manifest.SourceFileName().empty() ? std::nullopt : std::optional<std::string>(manifest.SourceFileName());
    std::optional<StorageFile> source = co_await FindBookFileAsync(package, sourceName);
    if (!source) {
        Analytics::LogError(kErrorNoSourceFile);
        co_return true;
    }
    const bool oldStyle = IsOldStylePackage(package.Path(), manifest);
    if (manifest.SourceFileName() != source->Name() || oldStyle) {
        manifest.SetSourceFileName(source->Name());
        manifest.SetVersion26Compatible(oldStyle);
        co_await manifest.SaveOnDevice(package);
    }
    co_await card->SaveOnDeviceAsync(library.LibraryFolder());
    const std::string digest = Import::ComputeMd5Hex(FileSystem::ReadFile(source->Path()));
    Analytics::LogAction(kDigestAction);
    const fs::path target = library.LibraryFolder().Path() / digest;

    std::error_code error;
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
            MarkCollection::MergeResult merge = MarkCollection::Merge(*oldMarks, *marks, manifest.Sections());
            if (merge.thisChanged)
                FileSystem::WriteFileAtomic(target / BookPackage::MarksFileName, WriteMarksText(*marks));
        }
    }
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
        card->SetRemoteFolder(SFolder());
        if (!workFolder.IsEmpty()) {
            // Not awaited: the next pass deletes what this one leaves.
            library.DeleteFolderAsync(workFolder).OnDone([] {});
        }
    }
    if (failure) std::rethrow_exception(failure);
}

Task<void> RequestUploadToLibrary::UploadAsync(ALibrary& library, std::shared_ptr<ABookCard>& card,
                                               SFolder& workFolder) {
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
        aside += std::string(kErrSuffix);
        if (!fs::exists(aside, error)) fs::rename(package.Path(), aside, error);
        Analytics::LogError(kErrorNoManifest);
        Analytics::LogAction(kUploadedAction);
        SetSucceeded();
        co_return;
    }
    if (!co_await PrepareUploadAsync(library, card, package, *manifest)) {
        Analytics::LogError(kErrorNotUploaded);
        Analytics::LogAction(kUploadedAction);
        SetSucceeded();
        co_return;
    }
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
    workFolder = co_await card->CreateFolderAsync(library.ArchiveFolder(), key + std::string(kWorkSuffix), true);
    ThrowIfCancelled();
    int64_t bytes = 0;
    if (IsMd5Key(key)) {
        std::vector<std::string> names;
        if (!manifest->SourceFileName().empty() && IsSafeFileName(manifest->SourceFileName()))
            names.push_back(manifest->SourceFileName());
        names.push_back("BookManifest.json");
        names.push_back(std::string(BookPackage::MarksFileName));
        names.push_back(std::string(kMetadataFileName));
        for (const std::string& name : names) {
            std::error_code error;
            if (fs::is_regular_file(package.Path() / name, error))
                bytes += co_await card->UploadFileAsync(workFolder, name, package);
        }
        bytes += co_await UploadFilesAsync(card, package, workFolder, std::string(kVoiceNoteExtension));
        const std::optional<std::string> cover = KeptCoverFileName(*card, *manifest);
        std::error_code error;
        if (cover && fs::is_regular_file(package.Path() / *cover, error))
            bytes += co_await card->UploadFileAsync(workFolder, *cover, package);
    } else {
        bytes += co_await UploadFolderAsync(card, package, workFolder);
    }
    ThrowIfCancelled();
    std::shared_ptr<CardTree> tree = OwnerOf(library);
    co_await card->RenameFolderAsync(*tree, workFolder, key);
    workFolder = SFolder();
    library.AddLibrarySize(bytes);
    Analytics::LogAction(kUploadedAction);
    SetSucceeded();
}

Task<int64_t> UploadFolderAsync(std::shared_ptr<ABookCard> card, StorageFolder localFolder, SFolder remoteFolder) {
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(localFolder.Path())) entries.push_back(entry);
    int64_t total = 0;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            SFolder child = co_await card->CreateFolderAsync(remoteFolder, name, true);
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
    if (card && library.IsBookRefused(error)) {
        Analytics::LogError(kErrorRefused);
        card->SetUnauthorizedBook(true);
        tree->UpdateCard(card, true);
    }
    FlagSyncFailure(library, Key(), ACard::SyncError_UploadBook, error);
}

}  // namespace Folionix
