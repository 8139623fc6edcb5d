#include "cloud/FolderBookCard.h"

#include <system_error>

#include "cloud/FolderArchive.h"
#include "cloud/LibraryException.h"
#include "cloud/RemoteChanges.h"
#include "foundation/SafePath.h"
#include "library/cards/LibraryState.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"

namespace Folionix {

using FolderHandles::HandleOf;
using FolderHandles::PathOf;

namespace {

std::string NameOf(const std::filesystem::path& path) {
    std::u8string text = path.filename().u8string();
    return std::string(text.begin(), text.end());
}

LibraryException Missing(const std::string& what, const std::filesystem::path& path) {
    return LibraryException(std::string(CloudErrorCodes::NotFound), what + ": " + HandleOf(path));
}

int64_t SizeOf(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

void CopyInto(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    FileSystem::CopyFile(source, target);
}

}  // namespace

DiskBookCard::DiskBookCard(const std::shared_ptr<ALibrary>& library, std::string id)
    : ABookCard(library, std::move(id)) {}

std::shared_ptr<DiskBookCard> DiskBookCard::Self() {
    return std::static_pointer_cast<DiskBookCard>(shared_from_this());
}

std::filesystem::path DiskBookCard::RemotePath() const {
    const SFolder folder = RemoteFolder();
    if (folder.IsEmpty())
        throw LibraryException(std::string(CloudErrorCodes::NotFound), "The book has no folder in the archive: " + Id());
    return PathOf(folder.Handle());
}

void DiskBookCard::ForgetRemoteReference() {
    SetRemoteFolder(SFolder());
    SetRemoteManifestItem(SFile());
    SetRemoteMetadataItem(SFile());
    SetRemoteMarksItem(SFile());
}

Task<DateTime> DiskBookCard::GetFolderDateModifiedAsync(bool store) {
    const std::filesystem::path folder = RemotePath();
    std::error_code error;
    std::optional<DateTime> date = std::filesystem::is_directory(folder, error) ? DiskLibrary::DateModifiedOf(folder)
                                                                                 : std::nullopt;
    if (!date) {
        ForgetRemoteReference();
        throw Missing("The book's folder is gone from the archive", folder);
    }
    if (store) SetDateModified(*date);
    co_return *date;
}

Task<void> DiskBookCard::TouchFolderAsync() {
    const std::filesystem::path folder = RemotePath();
    const std::filesystem::path probe = folder / std::string(ProbeFileName);
    FileSystem::WriteFileAtomic(probe, std::string_view());
    std::filesystem::remove(probe);
    // Taken after the probe: a date read before it would leave the card a
    // step behind its folder, and every later pass would reload it.
    std::optional<DateTime> date = DiskLibrary::DateModifiedOf(folder);
    if (!date) throw Missing("The book's folder is gone from the archive", folder);
    SetDateModified(*date);
    co_return;
}

Task<bool> DiskBookCard::CheckCloudPackageAsync() {
    if (KnowsCloudPackage(*this)) co_return true;
    std::shared_ptr<DiskBookCard> self = Self();
    SFolder folder = RemoteFolder();
    std::error_code error;
    if (folder.IsEmpty()) {
        // Found by name, as on the drive, so that both kinds answer alike.
        std::shared_ptr<ALibrary> library = Library();
        const SFolder archive = library ? library->ArchiveFolder() : SFolder();
        if (archive.IsEmpty()) co_return false;
        const std::filesystem::path found = PathOf(archive.Handle()) / std::filesystem::path(Id());
        if (!IsSafePath(Id()) || Id().find('/') != std::string::npos || !std::filesystem::is_directory(found, error)) co_return false;
        folder = SFolder(library, HandleOf(found));
        SetRemoteFolder(folder);
    }
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(PathOf(folder.Handle()))) {
        if (entry.type == std::filesystem::file_type::regular)
            RememberRemoteFile(*this, NameOf(entry.path), SFile(HandleOf(entry.path)));
    }
    co_return KnowsCloudPackage(*this);
}

Task<std::optional<std::string>> DiskBookCard::ReadTextFileAsync(SFile item) {
    if (item.IsEmpty()) co_return std::nullopt;
    co_return FileSystem::ReadFile(PathOf(item.Handle()));
}

Task<int64_t> DiskBookCard::WriteTextFileAsync(std::string fileName, std::string text,
                                               std::shared_ptr<ALibrary> library) {
    std::shared_ptr<DiskBookCard> self = Self();
    const std::filesystem::path target = LocalPathForRemoteFile(RemotePath(), fileName);
    Task<bool> checked = CheckRemoteChangesAsync(self, fileName, library);
    if (!co_await checked) co_return 0;
    FileSystem::WriteFileAtomic(target, text);
    RememberRemoteFile(*this, fileName, SFile(HandleOf(target)));
    Task<void> touched = TouchFolderAsync();
    co_await touched;
    co_return static_cast<int64_t>(text.size());
}

Task<int64_t> DiskBookCard::UploadFileAsync(SFolder archiveFolder, std::string fileName, StorageFolder localFolder) {
    const std::filesystem::path source = LocalPathForRemoteFile(localFolder.Path(), fileName);
    const std::filesystem::path target = LocalPathForRemoteFile(PathOf(archiveFolder.Handle()), fileName);
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) co_return 0;
    const int64_t size = SizeOf(source);
    CopyInto(source, target);
    RememberRemoteFile(*this, fileName, SFile(HandleOf(target)));
    co_return size;
}

Task<int64_t> DiskBookCard::DownloadFileAsync(SFolder archiveFolder, std::optional<SFile> item, std::string fileName,
                                              StorageFolder localFolder) {
    const std::filesystem::path target = LocalPathForRemoteFile(localFolder.Path(), fileName);
    const std::filesystem::path source = item && !item->IsEmpty()
                                             ? PathOf(item->Handle())
                                             : LocalPathForRemoteFile(PathOf(archiveFolder.Handle()), fileName);
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) co_return 0;
    CopyInto(source, target);
    co_return SizeOf(target);
}

Task<int64_t> DiskBookCard::DownloadFolderAsync(SFolder archiveFolder, StorageFolder localFolder) {
    std::shared_ptr<DiskBookCard> self = Self();
    int64_t total = 0;
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(PathOf(archiveFolder.Handle()))) {
        const std::string name = NameOf(entry.path);
        if (entry.type == std::filesystem::file_type::directory) {
            const std::filesystem::path local = LocalPathForRemoteFile(localFolder.Path(), name);
            (void)FileSystem::RemoveTree(local);
            std::filesystem::create_directories(local);
            Task<int64_t> sub =
                DownloadFolderAsync(SFolder(archiveFolder.Library(), HandleOf(entry.path)), StorageFolder(local));
            total += co_await sub;
        } else if (entry.type == std::filesystem::file_type::regular) {
            Task<int64_t> file = DownloadFileAsync(archiveFolder, SFile(HandleOf(entry.path)), name, localFolder);
            total += co_await file;
        }
    }
    co_return total;
}

Task<int64_t> DiskBookCard::DownloadFilesAsync(SFolder archiveFolder, StorageFolder localFolder,
                                               std::optional<std::string> extension) {
    std::shared_ptr<DiskBookCard> self = Self();
    int64_t total = 0;
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(PathOf(archiveFolder.Handle()))) {
        const std::string name = NameOf(entry.path);
        if (entry.type != std::filesystem::file_type::regular || !HasExtension(name, extension)) continue;
        Task<int64_t> file = DownloadFileAsync(archiveFolder, SFile(HandleOf(entry.path)), name, localFolder);
        total += co_await file;
    }
    co_return total;
}

Task<SFolder> DiskBookCard::GetFolderAsync(SFolder archiveFolder, std::string name) {
    const std::filesystem::path path = LocalPathForRemoteFile(PathOf(archiveFolder.Handle()), name);
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) throw Missing("No such folder in the archive", path);
    co_return SFolder(archiveFolder.Library(), HandleOf(path));
}

Task<std::optional<SFile>> DiskBookCard::GetFileAsync(SFolder archiveFolder, std::string name) {
    const std::filesystem::path path = LocalPathForRemoteFile(PathOf(archiveFolder.Handle()), name);
    std::error_code error;
    // As on the drive: no such file is an answer.
    if (!std::filesystem::is_regular_file(path, error)) co_return std::nullopt;
    co_return SFile(HandleOf(path));
}

Task<SFolder> DiskBookCard::CreateFolderAsync(SFolder archiveFolder, std::string name, bool replace) {
    const std::filesystem::path path = LocalPathForRemoteFile(PathOf(archiveFolder.Handle()), name);
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        if (!replace) throw LibraryException("The archive already holds " + HandleOf(path));
        if (std::error_code removed = FileSystem::RemoveTree(path))
            throw std::filesystem::filesystem_error("Cannot replace the folder", path, removed);
    }
    std::filesystem::create_directories(path);
    co_return SFolder(archiveFolder.Library(), HandleOf(path));
}

Task<void> DiskBookCard::RenameFolderAsync(CardTree& cardTree, SFolder folder, std::string newName) {
    std::shared_ptr<DiskBookCard> self = Self();
    const std::filesystem::path from = PathOf(folder.Handle());
    const std::filesystem::path to = LocalPathForRemoteFile(from.parent_path(), newName);
    std::error_code error;
    if (to != from && std::filesystem::exists(to, error)) {
        // As on the drive: the folder in the way is kept under a name the
        // sync pass passes over and clears after some days.
        FileSystem::Rename(to, to.parent_path() / MovedAsideName(newName, AppEnvironment::Current().Clock().Now()));
    }
    FileSystem::Rename(from, to);
    std::optional<DateTime> date = DiskLibrary::DateModifiedOf(to);
    if (date) SetDateModified(*date);
    SetRemoteFolder(SFolder(folder.Library(), HandleOf(to)));
    SetStatusFlag(WasUploadedToCloud, true);
    cardTree.AcceptCardChange(self);
    co_return;
}

Task<void> DiskBookCard::RenameFolderWithSuffixAsync(CardTree& cardTree, std::string suffix) {
    std::shared_ptr<DiskBookCard> self = Self();
    const std::filesystem::path from = RemotePath();
    const std::filesystem::path to = LocalPathForRemoteFile(from.parent_path(), Id() + suffix);
    std::error_code error;
    if (suffix == BookPackageFiles::ErrorSuffix &&
        std::filesystem::is_regular_file(from / std::string(BookPackageFiles::Manifest), error)) {
        // Set aside as broken only when the manifest is really missing.
        ThrowManifestIsThere(Id());
    }
    (void)FileSystem::RemoveTree(to);
    FileSystem::Rename(from, to);
    {
        std::lock_guard lock(cardTree.Lock());
        cardTree.State().RemoveCardLocked(self);
    }
    cardTree.RefileCard(self, false);
    co_return;
}

}  // namespace Folionix
