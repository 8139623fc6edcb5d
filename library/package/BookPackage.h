#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

// Naming of the book packages below the library folder: book keys, the state
// suffixes of package folders, the files of a package and the addresses by
// which the user interface and the converters refer to them.
namespace Folionix {
namespace BookPackage {

// The library folder as the user interface addresses it.
inline constexpr std::string_view LibraryAddressPrefix = "ms-appdata:///local/library/";
// The name of the library folder below the app's local folder.
inline constexpr std::string_view LibraryFolderName = "library";
// Stands in for the key in every package address the converters write: a work
// folder does not know its key yet.
inline constexpr std::string_view PlaceholderFolderName = "B000000000000000000";

inline constexpr std::string_view TmpSuffix = ".tmp";
inline constexpr std::string_view DeletedSuffix = ".deleted";
inline constexpr std::string_view ErrSuffix = ".err";

inline constexpr std::string_view ManifestFileName = "BookManifest.json";
inline constexpr std::string_view MetadataFileName = "BookMetadata.json";
inline constexpr std::string_view MarksFileName = "Marks.json";
inline constexpr std::string_view LayoutFileName = "BookLayout.json";
inline constexpr std::string_view TableOfContentsFileName = "TableOfContents.ncx";
inline constexpr std::string_view PdfCoverFileName = "CoverImage.png";
inline constexpr std::string_view ExternalCoverBaseName = "ExternalCover";

}  // namespace BookPackage

enum class PackageState { Package, Tmp, Deleted, Err };

// Pure functions of their arguments; thread-safe.

// 32 characters, each "0"-"9" or "a"-"f" (upper case is not a digest key).
bool IsMd5Key(std::string_view key);
// 19 characters beginning with "B": the key of a package made by an earlier
// version, and the name of a work folder before its suffix.
bool IsTimeKey(std::string_view key);
// The creation time a time key holds, to the whole second. Throws
// std::invalid_argument when the digits after "B" are not a tick count.
DateTime TimeFromKey(std::string_view key);
// "B" followed by the 18 digits of the time's ticks.
std::string MakeTimeKey(DateTime time);

// True when the name, lower-cased, ends with ".tmp", ".deleted" or ".err".
bool HasPackageStateSuffix(std::string_view folderName);
PackageState StateOfFolderName(std::string_view folderName);
// The folder name without its state suffix (the name itself when it has none).
std::string_view KeyOfFolderName(std::string_view folderName);

// ".epub", ".fb2", ".zip", ".mobi", ".prc", ".azw", ".azw3", ".azw4", ".pdf", ".txt".
std::span<const std::string_view> SupportedBookExtensions();
// True when the name, lower-cased, ends with one of SupportedBookExtensions.
bool IsBookFileName(std::string_view fileName);

// "ms-appdata:///local/library/" + key + "/" + path.
std::string MakePackageAddress(std::string_view key, std::string_view packagePath);
// The address with every "ms-appdata:///local/library/<folder>/" removed.
std::string GetPackageRelativePath(std::string_view address);

// "ExternalCover" + the extension of the address's path (".jpg" when it has
// none, or when it is not a short run of letters and digits); none for none or "".
std::optional<std::string> GetExternalCoverFileName(const std::optional<std::string>& address);

}  // namespace Folionix
