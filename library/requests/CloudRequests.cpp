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

namespace Folionix {

namespace fs = std::filesystem;
using MarkCollection::VoiceRecordAction;
using MarkCollection::VoiceRecordActionType;
using namespace RequestSteps;

namespace {

constexpr int32_t kErrorNoCloudPackage = 118;
constexpr int32_t kErrorWriteCardToCloud = 39;
constexpr int32_t kErrorNoCloudManifest = 110;
constexpr std::string_view kMarksDownloadedAction = "rsmd";
constexpr std::string_view kMarksUploadedAction = "rsma";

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
        int64_t bytes = co_await card->WriteTextFileAsync(std::string(BookPackage::MetadataFileName), std::move(text), library);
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
        if (extension && !Text::EndsWithIgnoreAsciiCase(name, *extension)) continue;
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
            co_await card->RenameFolderWithSuffixAsync(*tree, std::string(BookPackage::ErrSuffix));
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
        co_await UploadFilesAsync(card, *package, card->RemoteFolder(), std::string(VoiceNoteExtension));
        // Every recording of the device went up: nothing of it is pending.
        std::erase_if(actions, [](const VoiceRecordAction& action) {
            return action.type == VoiceRecordActionType::UploadToLibrary;
        });
    } else if (!cloud.empty()) {
        local = std::move(cloud);
        writeLocal = true;
        co_await card->DownloadFilesAsync(card->RemoteFolder(), *package, std::string(VoiceNoteExtension));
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

}  // namespace Folionix
