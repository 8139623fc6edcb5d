#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/SFolder.h"
#include "platform/DateTime.h"

namespace Folionix {

class JsonParser;

// One item of the cloud drive as Graph described it. Immutable.
struct OneDriveItem {
    std::string id;
    std::string name;
    std::string parentPath;  // "parentReference.path", e.g. "/drive/root:/Library"
    int64_t size = 0;
    // "fileSystemInfo.lastModifiedDateTime", which the drive keeps in UTC, as
    // the device's local time: the cards' dates, which it is compared with,
    // are stamped in local time. MinValue() when absent or unreadable.
    DateTime dateModified;
    bool isFolder = false;

    // As a library listing holds it.
    RemoteItem ToRemoteItem() const;
};

// Reads one item object (the parser at its "{"). Throws LibraryException
// "folder_item_expected" without id or name, "folder_or_file_expected"
// when it is neither or both a file and a folder, Graph's error for an
// "error" member, and JsonParserException for malformed text.
OneDriveItem ParseDriveItem(JsonParser& parser);
OneDriveItem ParseDriveItem(std::string_view text);

// A Graph time ("2014-11-01T12:00:00Z", fractions and offsets allowed) in
// UTC; none when the text is no such time.
std::optional<DateTime> ParseGraphTime(std::string_view text);

// ---- Handles and paths (relative to the Graph base)

namespace DrivePaths {
// The folder handle of the drive's root folder; any other folder handle, and
// every file handle, is a Graph item id.
inline constexpr std::string_view Root = "me/drive/root";
inline constexpr std::string_view Drive = "me/drive";
inline constexpr int PageSize = 250;

std::string Folder(std::string_view folderHandle);
std::string Children(std::string_view folderHandle);
std::string FirstChildrenPage(std::string_view folderHandle);  // Children + "?$top=250"
std::string ChildByName(std::string_view folderHandle, std::string_view name);
std::string File(std::string_view fileHandle);
std::string FileContent(std::string_view fileHandle);
std::string UploadContent(std::string_view folderHandle, std::string_view name);
// The name is escaped here too: a name that needs escaping would otherwise
// never upload through a session.
std::string UploadSession(std::string_view folderHandle, std::string_view name);
}  // namespace DrivePaths

// The place inside a local folder for a file or folder named by the cloud
// drive. Throws LibraryException when the name is not one plain name (a
// separator, ".", "..", a drive), so that no cloud name leads outside.
std::filesystem::path LocalPathForCloudName(const std::filesystem::path& folder, std::string_view name);

}  // namespace Folionix
