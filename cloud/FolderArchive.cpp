#include "cloud/FolderArchive.h"

#include <system_error>

#include "cloud/FolderBookCard.h"
#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "platform/FileSystem.h"

namespace Folionix {

namespace {

constexpr int32_t kOpenFolderError = 48;
// What the folder kind keeps as its token: it holds no account and no secret.
constexpr std::string_view kFolderToken = "folder";

}  // namespace

namespace FolderHandles {

std::filesystem::path PathOf(const std::string& handle) {
    return std::filesystem::path(std::u8string(handle.begin(), handle.end()));
}

std::string HandleOf(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace FolderHandles

using FolderHandles::HandleOf;
using FolderHandles::PathOf;

DiskLibrary::DiskLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                         std::shared_ptr<IScheduler> scheduler, Options options)
    : CloudLibrary(std::move(owner), std::move(libraryFolder), std::move(scheduler)), options_(std::move(options)) {
    NetworkConnection::SetUsesFolderBackedLibrary(true);
}

DiskLibrary::~DiskLibrary() { NetworkConnection::SetUsesFolderBackedLibrary(false); }

std::shared_ptr<DiskLibrary> DiskLibrary::Create(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                                                 std::shared_ptr<IScheduler> scheduler, Options options) {
    return std::shared_ptr<DiskLibrary>(
        new DiskLibrary(std::move(owner), std::move(libraryFolder), std::move(scheduler), std::move(options)));
}

CardTree::LibraryFactory DiskLibrary::Factory(Options options) {
    return [options](std::weak_ptr<CardTree> owner, StorageFolder folder, std::shared_ptr<IScheduler> scheduler) {
        return Create(std::move(owner), std::move(folder), std::move(scheduler), options);
    };
}

std::shared_ptr<ABookCard> DiskLibrary::MakeBookCard(std::string id) {
    return std::make_shared<DiskBookCard>(shared_from_this(), std::move(id));
}

std::optional<DateTime> DiskLibrary::DateModifiedOf(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::file_time_type written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    auto instant = std::chrono::file_clock::to_sys(written);
    // Local time, as the cards' dates that it is compared with.
    return DateTime::FromLocalTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
}

Task<void> DiskLibrary::DeleteFolderAsync(const SFolder& folder) {
    if (std::error_code error = FileSystem::RemoveTree(PathOf(folder.Handle())))
        throw std::filesystem::filesystem_error("Cannot delete the folder", PathOf(folder.Handle()), error);
    co_return;
}

Task<void> DiskLibrary::DeleteFileAsync(const SFile& file) {
    std::filesystem::remove(PathOf(file.Handle()));
    co_return;
}

Task<std::vector<RemoteItem>> DiskLibrary::GetFolderItemsAsync(const SFolder& folder) {
    std::vector<RemoteItem> items;
    for (const FileSystem::FolderEntry& entry : FileSystem::ListFolder(PathOf(folder.Handle()))) {
        RemoteItem item;
        item.id = HandleOf(entry.path);
        std::u8string name = entry.path.filename().u8string();
        item.name.assign(name.begin(), name.end());
        item.isFolder = entry.type == std::filesystem::file_type::directory;
        if (!item.isFolder) {
            std::error_code error;
            const auto size = std::filesystem::file_size(entry.path, error);
            item.size = error ? 0 : size;
        }
        item.dateModified = DateModifiedOf(entry.path).value_or(DateTime::MinValue());
        items.push_back(std::move(item));
    }
    co_return items;
}

Task<void> DiskLibrary::UpdateStorageQuota() {
    SetQuota(0, 0);
    co_return;
}

void DiskLibrary::SignedIn() {
    if (!HasAccessToken()) StoreAccessToken(std::string(kFolderToken));
}

Task<bool> DiskLibrary::SignInSilentAsync() {
    SignedIn();
    co_return true;
}

Task<bool> DiskLibrary::SignInInteractiveAsync() {
    SignedIn();
    co_return true;
}

Task<SFolder> DiskLibrary::OpenRootAsync(std::string folderName) {
    std::shared_ptr<ALibrary> self = shared_from_this();
    try {
        std::optional<std::filesystem::path> folder;
        if (!IsAttached()) {
            std::optional<std::filesystem::path> picked = options_.pickFolder ? options_.pickFolder() : std::nullopt;
            if (picked) {
                folder = picked->filename() == PathOf(folderName) ? *picked : *picked / PathOf(folderName);
                std::filesystem::create_directories(*folder);
                Settings::SetString(FolderEntryKey, HandleOf(*folder), "");
            }
        } else if (std::string remembered = Settings::GetString(FolderEntryKey, ""); !remembered.empty()) {
            folder = PathOf(remembered);
        }
        std::error_code error;
        if (folder && std::filesystem::is_directory(*folder, error) && folder->filename() == PathOf(folderName)) {
            SetQuota(0, 0);
            co_return SFolder(self, HandleOf(*folder));
        }
    } catch (...) {
        Analytics::LogError(kOpenFolderError);
    }
    co_return SFolder();
}

bool DiskLibrary::TryGetFolderInfo(const RemoteItem& item, std::string& name, SFolder& folder,
                                   DateTime& dateModified, int64_t& size) {
    name.clear();
    folder = SFolder();
    dateModified = DateTime::MinValue();
    size = 0;
    if (!item.isFolder) return false;
    name = item.name;
    folder = SFolder(shared_from_this(), item.id);
    dateModified = DateModifiedOf(PathOf(item.id)).value_or(item.dateModified);
    return true;
}

}  // namespace Folionix
