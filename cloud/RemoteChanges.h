#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/SFile.h"
#include "platform/DateTime.h"
#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class ALibrary;

namespace BookPackageFiles {
inline constexpr std::string_view Manifest = "BookManifest.json";
inline constexpr std::string_view Metadata = "BookMetadata.json";
inline constexpr std::string_view Marks = "Marks.json";
// The suffix of a package set aside for want of its manifest.
inline constexpr std::string_view ErrorSuffix = ".err";
}  // namespace BookPackageFiles

// Remembers the item as the card's manifest, metadata or marks file when its
// name is one of theirs (compared exactly); any other name is passed over.
void RememberRemoteFile(ABookCard& card, std::string_view name, SFile item);

// The place of a package file inside a local folder. The name may come from
// the archive (a listing, the cover "I" of a cloud card): a relative path
// that leaves the folder throws LibraryException.
std::filesystem::path LocalPathForRemoteFile(const std::filesystem::path& folder, std::string_view name);

// Whether the name ends with the extension, letter case aside (ASCII); every
// name has no extension.
bool HasExtension(std::string_view name, const std::optional<std::string>& extension);

// The name a folder in the way of a rename is kept under: the sync pass
// passes over names ending in ".deleted" and clears them after some days.
std::string MovedAsideName(std::string_view name, DateTime now);

// The failure of setting a package aside as broken while its manifest is
// there after all (it could not be read a moment ago): the package is kept.
[[noreturn]] void ThrowManifestIsThere(const std::string& key);

// Whether the card remembers both the manifest and the metadata of its
// package: the package is complete enough to be read.
bool KnowsCloudPackage(const ABookCard& card);

// What a write of the named file into the archive folder must bring about
// when the folder has the given date modified.
struct RemoteChangeDecision {
    bool reloadCard = false;  // another device changed the package after the card
    bool mergeMarks = false;
    bool write = true;
};
RemoteChangeDecision DecideRemoteChanges(const ABookCard& card, DateTime remoteDate, std::string_view fileName);

// The check before a text file is written into the card's archive folder.
// When the folder changed after the card did (compared in 5-second steps),
// another device wrote there: the card is reloaded from the archive unless
// the file is the card's own, and the marks are merged unless the file is
// the marks'. Answers whether the write may go ahead: a card older than
// its archive copy does not overwrite it, it waits for the reload.
Task<bool> CheckRemoteChangesAsync(std::shared_ptr<ABookCard> card, std::string fileName,
                                   std::shared_ptr<ALibrary> library);

}  // namespace Folionix
