#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Cancellation.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class CardTree;

// The resource keys of the messages a failed add-book shows.
namespace AddBookResult {
inline constexpr std::string_view LoadCancelled = "library_loadCancelled";
inline constexpr std::string_view ResponseIsHtml = "library_responseIsHtml";
inline constexpr std::string_view BookIsEncrypted = "library_bookIsEncrypted";
inline constexpr std::string_view UnknownFormat = "library_unknownFormat";
inline constexpr std::string_view UnspecifiedError = "library_unspecifiedError";
}  // namespace AddBookResult

// The resource key for an error of adding a book (cancellation, a failed
// download or a web page answered, an encrypted book, an unknown format,
// anything else: the first that matches), and the error number logged for it.
struct AddBookFailure {
    std::string_view resourceKey;
    int32_t errorNumber;
};
AddBookFailure ClassifyAddBookError(const std::exception_ptr& error);

// Whether the text names a book to download rather than a file.
bool IsDownloadAddress(std::string_view text);

// Adds a book to the library: downloads it from the source address when no
// file is given (into a folder of its own below the download folder; a
// "text/html" answer is refused), imports it into the library folder and,
// with a card tree, registers, files and (when the cloud library is there)
// queues the cloud work for its card. Never fails: answers the book key or
// one of the AddBookResult keys, the error logged. A source or cover address
// of "null" is none. Without a card tree the data-changed signal is raised,
// so that a running library reloads. A cancellation stops the download and
// anything before the import ("library_loadCancelled").
Task<std::string> DownloadBookAsync(std::optional<std::string> sourceAddress, std::optional<StorageFile> file,
                                    std::optional<std::string> coverAddress, std::shared_ptr<CardTree> tree,
                                    StorageFolder libraryFolder, StorageFolder downloadFolder,
                                    CancellationToken token = {});

// On the app's first start ("application_initialized" unset) adds the app
// package's starter book, puts it first in the recently opened list and sets
// the setting. Never fails; a starter book that cannot be found logs error 83
// and leaves the setting unset for the next start.
Task<void> ImportStarterBookAsync(std::shared_ptr<CardTree> tree);

}  // namespace Folionix
