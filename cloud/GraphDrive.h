#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/DriveItem.h"
#include "cloud/GraphRequest.h"
#include "platform/Cancellation.h"
#include "platform/Task.h"

namespace Folionix {

// The drive's storage quota in bytes; -1 for what could not be read.
struct StorageQuota {
    int64_t total = -1;
    int64_t remaining = -1;
};

// The operations of the cloud drive that the archive connection is built
// from: items and folders, file transfers and the quota. Folder handles are
// DrivePaths::Root or Graph item ids; file handles are item ids. Every
// operation is one request (a listing one per page, a session upload one per
// chunk) through the session; failures are LibraryException with the
// operation's failure text (GraphRequest.h), or what the HTTP client or the
// JSON reader raised. Thread-safe; operations may run at once.
class GraphDrive {
public:
    static constexpr int64_t SimpleUploadLimit = 4'194'304;  // smaller files go in one request
    static constexpr int64_t ChunkSize = 3'276'800;          // the largest chunk of an upload session
    static constexpr std::chrono::milliseconds SimpleUploadTimeout = std::chrono::minutes(15);

    explicit GraphDrive(std::shared_ptr<GraphSession> session);

    GraphSession& Session() const { return *session_; }

    // ---- Items and folders

    // GET of a Graph path (or a paging link), the body as text.
    Task<std::string> GetTextAsync(std::string path, CancellationToken cancellation = {});
    // Every child of the folder, files and folders in Graph's order, read page
    // by page; an item that reappears on a later page is listed once.
    Task<std::vector<OneDriveItem>> GetFolderItemsAsync(std::string folderHandle, CancellationToken cancellation = {});
    // The child of that name; none when the drive has none.
    Task<std::optional<OneDriveItem>> GetFolderItemByNameAsync(std::string folderHandle, std::string name,
                                                                CancellationToken cancellation = {});
    Task<OneDriveItem> GetItemAsync(std::string folderHandle, CancellationToken cancellation = {});
    // Fails when the name exists in the parent.
    Task<OneDriveItem> CreateFolderAsync(std::string parentHandle, std::string name, CancellationToken cancellation = {});
    // Sets one property ("name", "description"); answers the updated item.
    Task<OneDriveItem> ChangeFolderPropertyAsync(std::string folderHandle, std::string property, std::string value,
                                                 CancellationToken cancellation = {});
    // Sets the folder's "description" and the date modified its file system
    // information gives (UTC): the drive keeps that date as the client says,
    // and moves only its own "lastModifiedDateTime" by itself, so a change
    // that other devices must see by the folder's date has to send it.
    Task<OneDriveItem> TouchFolderAsync(std::string folderHandle, std::string description, DateTime utcNow,
                                        CancellationToken cancellation = {});
    Task<void> DeleteFolderAsync(std::string folderHandle, CancellationToken cancellation = {});
    Task<void> DeleteFileAsync(std::string fileHandle, CancellationToken cancellation = {});

    // ---- Transfers and quota

    // Uploads a local file as the named file of the folder: in one request
    // below SimpleUploadLimit, else through an upload session in chunks of
    // ChunkSize. Answers the body of the last answer (the stored file's item).
    // A 401 to the upload (not to a chunk) fails with "UnauthorizedBookUpload".
    Task<std::string> PutFileAsync(std::string folderHandle, std::string name, std::filesystem::path localFile,
                                   CancellationToken cancellation = {});
    // Uploads a text (UTF-8, no byte-order mark) as the named file; one request.
    Task<std::string> PutTextAsync(std::string folderHandle, std::string name, std::string text,
                                   CancellationToken cancellation = {});
    // The whole content of a file.
    Task<std::vector<uint8_t>> GetStreamAsync(std::string fileHandle, CancellationToken cancellation = {});
    // Reads the drive's quota; never fails: errors are logged (130, and 135
    // for an error object) and leave -1 for what was not read.
    Task<StorageQuota> ReadStorageQuotaAsync(CancellationToken cancellation = {});

private:
    // A request as failure texts describe it (method and address, no
    // token) and its answer.
    struct Exchange {
        HttpRequest request;
        HttpResponse response;
    };
    Task<Exchange> SendAsync(HttpRequest request, CancellationToken cancellation);

    std::shared_ptr<GraphSession> session_;
};

}  // namespace Folionix
