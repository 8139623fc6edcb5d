#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/package/BookPackage.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// One direct sub-folder of the library folder.
struct PackageFolder {
    StorageFolder Folder;
    std::string Name;  // as listed, suffix included
    std::string Key;   // the name without its state suffix
    PackageState State = PackageState::Package;
    DateTime DateModified;  // local time of the folder's last change
};

// The library folder of the app's local folder ("ms-appdata:///local/library/").
StorageFolder LibraryFolderOf(const StorageFolder& localFolder);

// Holds off the other processes' writes of the library files beside the
// packages ("LibraryMetadata.json", "LibraryFolderTree.json"): each write of
// them holds it, and a process that reads them in order to write them back
// holds it from the read on, so that neither loses the other's file. Creates
// the library folder. Throws std::filesystem::filesystem_error when it cannot be locked.
ProcessFolderLock LockLibraryFiles(const StorageFolder& libraryFolder);

// The sub-folders of the library folder, sorted by name; files beside them
// (the library files) are not listed. An empty list when the folder does not
// exist. Throws std::filesystem::filesystem_error when it cannot be listed.
Task<std::vector<PackageFolder>> ListPackageFoldersAsync(StorageFolder libraryFolder);

// The package folder of a key, or none when there is no such folder. A key
// that is not a plain folder name (from a card file or the cloud) names none.
Task<std::optional<StorageFolder>> FindPackageFolderAsync(StorageFolder libraryFolder, std::string key);

// The source file of a package: the file of that name when it is there (and
// the name is a plain file name), else the first file, by name, whose name is
// that of a book file, leaving out downloaded covers. None for a name that is
// none or empty, without looking into the folder.
Task<std::optional<StorageFile>> FindBookFileAsync(StorageFolder packageFolder, std::optional<std::string> sourceFileName);

}  // namespace Folionix
