#pragma once

#include <memory>
#include <string>

#include "library/cards/ABookCard.h"

namespace Folionix {

class GraphDrive;
class OneDriveLibrary;
struct OneDriveItem;

// The book card of the OneDrive archive: its storage operations reach the
// book's package folder in the cloud library through Graph. Folder handles
// are Graph item ids (SFolder of the card's library), file handles too.
//
// Thread-safety: as ABookCard; the operations of one card are run by the
// requests of that card, the card index and tree change under the library
// lock.
class OneDriveBookCard final : public ABookCard {
public:
    OneDriveBookCard(const std::shared_ptr<ALibrary>& library, std::string id);

    // A failure to read the folder with "resource_not_found" forgets the
    // whole remote reference, so the next pass finds the package by name.
    Task<DateTime> GetFolderDateModifiedAsync(bool store) override;
    // Moves the folder's date modified (its "description" takes the local
    // time in ticks) and takes that date.
    Task<void> TouchFolderAsync() override;
    // True once the manifest and the metadata of the package are known.
    Task<bool> CheckCloudPackageAsync() override;
    Task<std::optional<std::string>> ReadTextFileAsync(SFile item) override;
    // Answers 0 without writing a card older than the folder over its
    // newer copy (see CheckRemoteChangesAsync). A failure logs error 119.
    Task<int64_t> WriteTextFileAsync(std::string fileName, std::string text,
                                     std::shared_ptr<ALibrary> library) override;
    Task<int64_t> UploadFileAsync(SFolder archiveFolder, std::string fileName, StorageFolder localFolder) override;
    Task<int64_t> DownloadFileAsync(SFolder archiveFolder, std::optional<SFile> item, std::string fileName,
                                    StorageFolder localFolder) override;
    Task<int64_t> DownloadFolderAsync(SFolder archiveFolder, StorageFolder localFolder) override;
    Task<int64_t> DownloadFilesAsync(SFolder archiveFolder, StorageFolder localFolder,
                                     std::optional<std::string> extension) override;
    // Fails when the parent has no item of that name.
    Task<SFolder> GetFolderAsync(SFolder archiveFolder, std::string name) override;
    // None when the parent has no file of that name.
    Task<std::optional<SFile>> GetFileAsync(SFolder archiveFolder, std::string name) override;
    // A failure logs error 109. With replace, only a name that exists
    // (Graph's "nameAlreadyExists") has that folder deleted and the folder
    // created again; any other failure passes on and deletes nothing.
    Task<SFolder> CreateFolderAsync(SFolder archiveFolder, std::string name, bool replace) override;
    // A folder already holding the new name (an earlier upload whose answer
    // was lost) is moved aside under a name the pass clears after some days,
    // and the rename is tried once more.
    Task<void> RenameFolderAsync(CardTree& cardTree, SFolder folder, std::string newName) override;
    Task<void> RenameFolderWithSuffixAsync(CardTree& cardTree, std::string suffix) override;

private:
    std::shared_ptr<OneDriveBookCard> Self();
    std::shared_ptr<GraphDrive> Drive() const;
    void Remember(const OneDriveItem& item);
    void ForgetRemoteReference();
};

}  // namespace Folionix
