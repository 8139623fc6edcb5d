#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

// What a crash can leave in the library folder, and how the library's load
// deals with it: the atomic writer's temporary files, and packages that a
// replacing import had moved aside ("KEY.old.tmp", "KEY.old (2).tmp").
namespace Folionix {

// The reader's own files of a package, which no replacement may lose:
// "Marks.json", "BookMetadata.json" and the voice notes (".mp3").
bool IsReaderFileName(std::string_view name);

// The key of a package moved aside by a replacing import; none for any
// other folder name.
std::optional<std::string> AsideKeyOfFolderName(std::string_view folderName);

// Ends the move of an aside package: when no package stands under its key
// it goes back there; when one does, the reader's files it lacks are carried
// into it and the aside folder is removed. Safe against a replacing import
// that runs at the same time: a rename that finds its target taken leaves
// the folders as they are. Throws std::filesystem::filesystem_error.
void RecoverAsidePackage(const std::filesystem::path& libraryFolder, const std::filesystem::path& asideFolder,
                         std::string_view key);

// Removes the atomic writer's temporary files directly in the folder that
// were last written before the time: a live writer is never that old.
// Answers how many were removed; errors only skip a file.
int RemoveStaleTemporaryFiles(const std::filesystem::path& folder, DateTime olderThan);

// How far a package folder can be read now.
enum class PackageReadability {
    Readable,       // its card file or its manifest can be read
    NotAPackage,    // neither file is there
    CannotReadNow,  // a file is there but the system refused to read it
};
PackageReadability ProbePackage(const std::filesystem::path& packageFolder);

// The date modified of a file or folder as the library compares it: local
// time; none when it cannot be looked at.
std::optional<DateTime> DateModifiedOf(const std::filesystem::path& path);

}  // namespace Folionix
