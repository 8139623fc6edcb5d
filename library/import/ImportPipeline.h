#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/package/LocalSource.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// Turns a book file into a package folder of the library: copies it into a
// fresh work folder ("B" + ticks + ".tmp"), names it by its MD5 digest (or the
// key given), answers an existing complete package of the same book at once
// (the work folder is removed then), otherwise detects the format, runs the
// converter into the work folder and renames the work folder to the key.
//
// Runs on its caller's asynchronous flow; until the final rename it writes
// only below its own work folder, whose files it syncs once, together, before
// that rename. Any failure (an allocation failure too) logs error 29, removes
// the work folder and rethrows the error unchanged (so that the caller can
// tell cancellation, download, encryption and format errors apart).
//
// A package that already exists is never thrown away with the reader's own
// files: "Marks.json", "BookMetadata.json", voice notes (".mp3") and the
// user's own cover ("ExternalCover" + extension) move into the new package
// before it takes the old one's place; a folder that cannot be listed or a
// file that cannot be copied fails the import and leaves the old package as
// it was. The replacement runs under an advisory lock on the library folder,
// so that imports in several processes keep each other's reader's
// files, and it syncs the carried files before the old package goes and the
// library folder after the renames. A package that a crash left moved aside
// ("KEY.old.tmp") is put back, or its reader's files carried into the package
// that took its place, by the next import of the book.
//
// The copy of the book file never takes the name of a file the package
// writes or carries ("Book_" goes in front of such a name).
//
// key: given when a book whose key is known is converted again (no external
// cover download then); it must be a plain folder name. keepWorkSuffix names
// the result key + ".tmp".
Task<StorageFolder> ImportBookAsync(std::optional<std::string> key, DateTime timeLoaded, LocalSource source,
                                    std::optional<std::string> externalCoverUrl, StorageFolder libraryFolder,
                                    bool compatibilityOption, bool signalDataChanged, bool keepWorkSuffix);

// Copies the source file into the work folder under its sanitized name, cut
// from the front (the extension survives) to fit the path rules, and deletes
// the source when it is a download (it has an address). Fails when a file of
// that name is already there or no usable name is left.
Task<LocalSource> CopySourceToWorkFolderAsync(LocalSource source, StorageFolder workFolder);

// Recovers what a replacement cut short by a crash left of the package folder
// of that name ("<name>.old.tmp", "<name>.old (N).tmp"): puts it back when
// nothing took its place, else carries the reader's files the package in its
// place lacks and deletes it. Takes the library folder's lock; the import
// does this for its book, the library's load may for every package. Throws
// std::filesystem::filesystem_error.
void RecoverAsidePackages(const StorageFolder& libraryFolder, const std::string& packageName);

namespace ImportLimits {
// Books are held in memory whole, in byte spans of 32-bit length.
inline constexpr uint64_t MaxBookFileSize = 0x7FFF'FFFF;
// A full path of this many characters (UTF-16) is out of reach of the
// platform's classic path APIs that peers may read packages with.
inline constexpr size_t MaxPathCharacters = 259;
// NAME_MAX of Linux file systems, in bytes.
inline constexpr size_t MaxNameBytes = 255;
}  // namespace ImportLimits

// The tail of the file name that fits into the folder path: at most
// (MaxPathCharacters - 1 - path's characters) UTF-16 characters and
// MaxNameBytes bytes, cut at whole characters from the front. Empty when
// nothing fits.
std::string FitFileNameToFolder(std::string_view name, std::string_view folderPath);

}  // namespace Folionix
