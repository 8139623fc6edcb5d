// The archive kind of the card trees of a program that links the cloud
// library sync, chosen when it is built: the cloud drive, or with the build
// option FOLIONIX_FOLDER_ARCHIVE a folder the user picks.
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/FolderArchive.h"
#include "cloud/OneDriveConnection.h"
#include "library/tree/CardTree.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

#if FOLIONIX_FOLDER_ARCHIVE

// The folder picker's stand-in: the page names the folder the user picks
// (script class "FolderPicker", static "setPickedFolder"), and every attach
// that asks for a folder takes it.
std::mutex pickedMutex;
std::optional<std::filesystem::path> picked;

void SetPickedFolder(std::string path) {
    std::filesystem::path folder(std::u8string(path.begin(), path.end()));
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error))
        throw std::invalid_argument("The picked folder must be an existing folder given by its absolute path");
    std::lock_guard lock(pickedMutex);
    picked = folder.lexically_normal();
}

std::optional<std::filesystem::path> PickedFolder() {
    std::lock_guard lock(pickedMutex);
    return picked;
}

[[maybe_unused]] const bool installed = [] {
    DiskLibrary::Options options;
    options.pickFolder = &PickedFolder;
    CardTree::SetDefaultLibraryFactory(DiskLibrary::Factory(options));
    return true;
}();

[[maybe_unused]] const bool registered = RegisterScriptClass<void>(
    "FolderPicker", [](ScriptClassBuilder<void>& c) { c.StaticMethod("setPickedFolder", &SetPickedFolder); });

#else

[[maybe_unused]] const bool installed = [] {
    CardTree::SetDefaultLibraryFactory(OneDriveLibrary::Factory());
    return true;
}();

#endif

}  // namespace

}  // namespace Folionix
