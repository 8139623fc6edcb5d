#pragma once

#include <memory>
#include <string>

#include "cloud/CloudLibrary.h"
#include "cloud/GraphDrive.h"
#include "cloud/WebAccount.h"
#include "library/tree/CardTree.h"

namespace Folionix {

class OneDriveTokenSource;

// The library's archive connection to the user's OneDrive: the cloud
// library folder "LumoraLibrary" under the drive's root, reached through
// Graph with the token of the account the sign-in remembered.
class OneDriveLibrary final : public CloudLibrary {
public:
    struct Options {
        // None: the process's web-account manager.
        std::shared_ptr<IWebAccountManager> accounts;
        // The drive's base address and HTTP client (see GraphSession).
        GraphSession::Options graph;
    };

    static std::shared_ptr<OneDriveLibrary> Create(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder,
                                                   std::shared_ptr<IScheduler> scheduler, Options options);

    // Makes the card tree's archive connection a OneDrive library.
    static CardTree::LibraryFactory Factory(Options options = {});

    // A drive address the settings got wrong fails the cloud operations
    // (std::invalid_argument), not the making of the library.
    std::shared_ptr<GraphDrive> Drive();

    // Its book cards reach their packages through Graph (OneDriveBookCard).
    std::shared_ptr<ABookCard> MakeBookCard(std::string id) override;

    Task<void> DeleteFolderAsync(const SFolder& folder) override;
    Task<void> DeleteFileAsync(const SFile& file) override;
    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder& folder) override;
    // Never fails: what cannot be read stays -1.
    Task<void> UpdateStorageQuota() override;
    Task<bool> SignInSilentAsync() override;
    Task<bool> SignInInteractiveAsync() override;
    // Finds the folder under the drive's root, creates it on first use, and
    // detaches when an attached library's folder has gone; a failure is
    // error 124 and a folder without handle.
    Task<SFolder> OpenRootAsync(std::string folderName) override;
    // True for a listed folder, whose name is a package's; a name that is no
    // plain file name is not taken for one.
    bool TryGetFolderInfo(const RemoteItem& item, std::string& name, SFolder& folder, DateTime& dateModified,
                          int64_t& size) override;

protected:
    void OnAccessTokenChanged(const std::optional<std::string>& token) override;
    Task<void> SignOutAccountAsync(std::optional<std::string> providerId,
                                   std::optional<std::string> accountId) override;

private:
    OneDriveLibrary(std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler,
                    Options options);
    std::shared_ptr<OneDriveLibrary> Self();
    std::shared_ptr<IWebAccountManager> Accounts() const;

    std::shared_ptr<IWebAccountManager> accounts_;
    std::shared_ptr<OneDriveTokenSource> tokenSource_;
    GraphSession::Options graphOptions_;
    std::mutex driveMutex_;  // guards the two below
    std::shared_ptr<GraphSession> session_;
    std::shared_ptr<GraphDrive> drive_;
};

}  // namespace Folionix
