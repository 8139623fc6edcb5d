#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/CloudLibrary.h"
#include "library/tree/CardTree.h"

namespace Folionix {

// The handles of the folder-backed archive are the items' absolute paths.
namespace FolderHandles {
std::filesystem::path PathOf(const std::string& handle);
std::string HandleOf(const std::filesystem::path& path);
}  // namespace FolderHandles

// The archive kind over a folder the user picks on a local or attached
// drive: the same layout as the cloud library ("LumoraLibrary" holding one
// package folder per book), so that two libraries syncing through one such
// folder behave as through the drive. Folder and file handles are absolute
// paths. The picked folder is remembered in the setting
// "LumoraReaderLibrary", which later openings take without asking.
class DiskLibrary final : public CloudLibrary {
public:
    static constexpr std::string_view FolderEntryKey = "LumoraReaderLibrary";

    struct Options {
        // The folder the user picks on the first attach (none: cancelled).
        std::function<std::optional<std::filesystem::path>()> pickFolder;
    };

    static std::shared_ptr<DiskLibrary> Create(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                                               std::shared_ptr<IScheduler> scheduler, Options options);
    static CardTree::LibraryFactory Factory(Options options = {});
    ~DiskLibrary() override;

    std::shared_ptr<ABookCard> MakeBookCard(std::string id) override;

    // Permanently, with everything inside.
    Task<void> DeleteFolderAsync(const SFolder& folder) override;
    Task<void> DeleteFileAsync(const SFile& file) override;
    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder& folder) override;
    // A folder has no quota: 0 and 0.
    Task<void> UpdateStorageQuota() override;
    // A folder needs no account; the library counts as signed in, so that
    // switching synchronisation on does not turn it off again at once.
    Task<bool> SignInSilentAsync() override;
    Task<bool> SignInInteractiveAsync() override;
    // The first attach asks for the folder (inside it, a folder of that name
    // is used unless the picked one has it); later openings take the
    // remembered one. Any failure is error 48 and no folder.
    Task<SFolder> OpenRootAsync(std::string folderName) override;
    // True for a listed folder; the size stays 0.
    bool TryGetFolderInfo(const RemoteItem& item, std::string& name, SFolder& folder, DateTime& dateModified,
                          int64_t& size) override;

    // The folder's date modified as the archive compares it (local time, as
    // the cards' dates); none when it cannot be read.
    static std::optional<DateTime> DateModifiedOf(const std::filesystem::path& path);

private:
    DiskLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler,
                Options options);
    void SignedIn();

    Options options_;
};

}  // namespace Folionix
