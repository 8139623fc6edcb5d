#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "library/cards/ABookCard.h"

namespace Folionix {

// The book card of the folder-backed archive (DiskLibrary): the storage
// operations over the package folder in the picked folder. Handles are
// absolute paths. Missing files are no errors for single-file transfers
// (0 bytes); other storage errors pass to the calling request.
class DiskBookCard final : public ABookCard {
public:
    static constexpr std::string_view ProbeFileName = "Dummy.Dummy.tmp";

    DiskBookCard(const std::shared_ptr<ALibrary>& library, std::string id);

    // A package folder gone from the archive is forgotten, as on the drive.
    Task<DateTime> GetFolderDateModifiedAsync(bool store) override;
    // Writes and deletes a probe file to move the folder's date, and takes
    // the date after that, so the card matches the folder the next pass sees.
    Task<void> TouchFolderAsync() override;
    Task<bool> CheckCloudPackageAsync() override;
    Task<std::optional<std::string>> ReadTextFileAsync(SFile item) override;
    // Answers 0 without writing a card older than the folder over its
    // newer copy (see CheckRemoteChangesAsync).
    Task<int64_t> WriteTextFileAsync(std::string fileName, std::string text,
                                     std::shared_ptr<ALibrary> library) override;
    Task<int64_t> UploadFileAsync(SFolder archiveFolder, std::string fileName, StorageFolder localFolder) override;
    Task<int64_t> DownloadFileAsync(SFolder archiveFolder, std::optional<SFile> item, std::string fileName,
                                    StorageFolder localFolder) override;
    Task<int64_t> DownloadFolderAsync(SFolder archiveFolder, StorageFolder localFolder) override;
    Task<int64_t> DownloadFilesAsync(SFolder archiveFolder, StorageFolder localFolder,
                                     std::optional<std::string> extension) override;
    Task<SFolder> GetFolderAsync(SFolder archiveFolder, std::string name) override;
    Task<std::optional<SFile>> GetFileAsync(SFolder archiveFolder, std::string name) override;
    // Without replace an existing folder of that name fails the creation.
    Task<SFolder> CreateFolderAsync(SFolder archiveFolder, std::string name, bool replace) override;
    // A folder already holding the new name is moved aside as on the drive.
    Task<void> RenameFolderAsync(CardTree& cardTree, SFolder folder, std::string newName) override;
    Task<void> RenameFolderWithSuffixAsync(CardTree& cardTree, std::string suffix) override;

private:
    std::shared_ptr<DiskBookCard> Self();
    std::filesystem::path RemotePath() const;
    void ForgetRemoteReference();
};

}  // namespace Folionix
