/*
 * Finds the package folders of a library on disk, and the book file inside a package. A listing
 * takes key and state from each folder's name, while the lookups go from a key or a file name to a
 * path and check that name before joining it. Nothing is cached, so each call looks at the disk
 * again. The functions that answer a Task never await, so their disk work runs on the thread that
 * runs them.
 */
#include "library/package/PackageFolders.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "foundation/SafePath.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// None when the folder went away or cannot be looked at.
std::optional<DateTime> DateModifiedOf(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::file_time_type written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is cast to the system clock's own resolution.
    auto instant = std::chrono::file_clock::to_sys(written);
    return DateTime::FromLocalTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
}

}  // namespace

StorageFolder LibraryFolderOf(const StorageFolder& localFolder) {
    return StorageFolder(localFolder.Path() / std::string(BookPackage::LibraryFolderName));
}

ProcessFolderLock LockLibraryFiles(const StorageFolder& libraryFolder) {
    // The lock is taken on the folder, which must exist by then; a folder that is already there is
    // no error.
    std::filesystem::create_directories(libraryFolder.Path());
    return ProcessFolderLock::Acquire(libraryFolder.Path());
}

Task<std::vector<PackageFolder>> ListPackageFoldersAsync(StorageFolder libraryFolder) {
    std::vector<PackageFolder> folders;
    std::error_code error;
    if (!std::filesystem::is_directory(libraryFolder.Path(), error)) co_return folders;
    // One package folder that vanishes or cannot be read while the listing
    // runs must not cost the listing of all the others.
    for (const auto& entry : std::filesystem::directory_iterator(libraryFolder.Path(), error)) {
        // On an error the answer is false, so an entry that has just vanished is passed over like
        // a plain file.
        if (!entry.is_directory(error)) continue;
        std::optional<DateTime> dateModified = DateModifiedOf(entry.path());
        if (!dateModified) continue;
        PackageFolder folder;
        folder.Folder = StorageFolder(entry.path());
        folder.Name = entry.path().filename().string();
        // Key and state come from the name alone. Folders whose names yield the same key are all
        // listed, so a caller has to expect duplicates.
        folder.Key = std::string(KeyOfFolderName(folder.Name));
        folder.State = StateOfFolderName(folder.Name);
        folder.DateModified = *dateModified;
        folders.push_back(std::move(folder));
    }
    // A directory iterator has no specified order. The names are compared byte by byte, so "B"
    // comes before "a".
    std::sort(folders.begin(), folders.end(),
              [](const PackageFolder& a, const PackageFolder& b) { return a.Name < b.Name; });
    co_return folders;
}

Task<std::optional<StorageFolder>> FindPackageFolderAsync(StorageFolder libraryFolder, std::string key) {
    // Checked before the join, because a key such as "../x" or an absolute path would lead out of
    // the library folder.
    if (!IsSafeFileName(key)) co_return std::nullopt;
    std::filesystem::path path = libraryFolder.Path() / key;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) co_return std::nullopt;
    co_return StorageFolder(path);
}

Task<std::optional<StorageFile>> FindBookFileAsync(StorageFolder packageFolder, std::optional<std::string> sourceFileName) {
    if (!sourceFileName || sourceFileName->empty()) co_return std::nullopt;
    std::error_code error;
    // A name that fails this check does not end the lookup: the search below goes by the folder's
    // own entries and never uses the given name.
    if (IsSafeFileName(*sourceFileName)) {
        std::filesystem::path path = packageFolder.Path() / *sourceFileName;
        if (std::filesystem::is_regular_file(path, error)) co_return StorageFile(path);
    }
    std::vector<std::filesystem::path> candidates;
    for (const auto& entry : std::filesystem::directory_iterator(packageFolder.Path(), error)) {
        if (!entry.is_regular_file(error)) continue;
        std::string name = entry.path().filename().string();
        // A cover downloaded from an address may carry a book file's extension.
        if (Text::StartsWithIgnoreAsciiCase(name, BookPackage::ExternalCoverBaseName)) continue;
        if (IsBookFileName(name)) candidates.push_back(entry.path());
    }
    if (candidates.empty()) co_return std::nullopt;
    // The smallest path is taken because the iteration order is unspecified: of "b.epub" and
    // "a.fb2" the answer is "a.fb2" on each call. The check for an empty list above must stay, as
    // min_element would give the end iterator, which cannot be read.
    co_return StorageFile(*std::min_element(candidates.begin(), candidates.end()));
}

}  // namespace Folionix
