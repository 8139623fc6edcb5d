/*
 * Cleans up after an interrupted import or write and tells how readable a package folder is,
 * working straight on the disk with no state kept between calls. AsideKeyOfFolderName turns a
 * folder name into the key that RecoverAsidePackage needs to find the package's place.
 * RemoveStaleTemporaryFiles judges age through DateModifiedOf, and ProbePackage only reads.
 */
#include "library/requests/PackageRecovery.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "library/package/BookPackage.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Folionix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAsideSuffix = ".old";

bool IsMissing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

bool IsReaderFileName(std::string_view name) {
    return name == BookPackage::MarksFileName || name == BookPackage::MetadataFileName ||
           Text::EndsWithIgnoreAsciiCase(name, ".mp3");
}

std::optional<std::string> AsideKeyOfFolderName(std::string_view folderName) {
    if (!folderName.ends_with(BookPackage::TmpSuffix)) return std::nullopt;
    std::string_view stem = folderName.substr(0, folderName.size() - BookPackage::TmpSuffix.size());
    // "KEY.old (N)": the counter a free aside name was found with.
    if (stem.ends_with(')')) {
        size_t open = stem.rfind(" (");
        // For "K.old (2)" the size is 9 and open is 5, so the slice below starts at 7 and holds
        // one character, "2".
        if (open == std::string_view::npos || open + 3 > stem.size()) return std::nullopt;
        for (char c : stem.substr(open + 2, stem.size() - open - 3))
            if (c < '0' || c > '9') return std::nullopt;
        stem = stem.substr(0, open);
    }
    if (!stem.ends_with(kAsideSuffix)) return std::nullopt;
    std::string_view key = stem.substr(0, stem.size() - kAsideSuffix.size());
    // The key gets joined to the library folder, where an empty key or "." would mean that folder
    // itself and ".." its parent.
    if (key.empty() || HasPackageStateSuffix(key) || key.find('/') != std::string_view::npos || key == "." ||
        key == "..")
        return std::nullopt;
    return std::string(key);
}

void RecoverAsidePackage(const fs::path& libraryFolder, const fs::path& asideFolder, std::string_view key) {
    const fs::path package = libraryFolder / std::string(key);
    std::error_code error;
    // A link is looked at itself, not followed, so a dangling link also counts as a name taken.
    if (!fs::exists(fs::symlink_status(package, error))) {
        // rename answers an error, leaving both as they are, when a package
        // took the name in the meantime; the next load carries the files.
        fs::rename(asideFolder, package, error);
        if (!error || fs::exists(fs::symlink_status(package))) return;
        throw fs::filesystem_error("Cannot put the package back", asideFolder, package, error);
    }
    for (const auto& entry : fs::directory_iterator(asideFolder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !IsReaderFileName(name)) continue;
        const fs::path target = package / name;
        // A file the package already has wins over the aside copy.
        if (fs::exists(fs::symlink_status(target, error))) continue;
        FileSystem::WriteFileAtomic(target, FileSystem::ReadFile(entry.path()));
    }
    // Comes last: an exception before this leaves the aside folder whole, and a repeated call
    // skips the files already carried over.
    fs::remove_all(asideFolder);
}

int RemoveStaleTemporaryFiles(const fs::path& folder, DateTime olderThan) {
    int removed = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code entryError;
        if (!entry.is_regular_file(entryError)) continue;
        if (!FileSystem::IsTemporaryFileName(entry.path().filename().string())) continue;
        std::optional<DateTime> written = DateModifiedOf(entry.path());
        // A file whose date cannot be read, or equals the limit, stays.
        if (!written || *written >= olderThan) continue;
        if (fs::remove(entry.path(), entryError)) ++removed;
    }
    return removed;
}

PackageReadability ProbePackage(const fs::path& packageFolder) {
    bool refused = false;
    for (std::string_view name : {BookPackage::MetadataFileName, BookPackage::ManifestFileName}) {
        const fs::path path = packageFolder / std::string(name);
        std::error_code error;
        fs::file_status status = fs::status(path, error);
        if (error) {
            if (!IsMissing(error)) refused = true;
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        std::ifstream stream(path, std::ios::binary);
        char probe;
        // Opening alone does not prove access, so one byte is read; an empty file gives none but
        // reaches its end, which also counts as readable.
        if (stream && (stream.read(&probe, 1) || stream.eof())) return PackageReadability::Readable;
        refused = true;
    }
    // A refusal outweighs absence: no metadata file and a refused manifest give CannotReadNow.
    return refused ? PackageReadability::CannotReadNow : PackageReadability::NotAPackage;
}

std::optional<DateTime> DateModifiedOf(const fs::path& path) {
    std::error_code error;
    fs::file_time_type written = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    // The file clock may count from a different epoch than the system clock, so its value is
    // converted first.
    auto instant = std::chrono::file_clock::to_sys(written);
    return DateTime::FromLocalTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
}

}  // namespace Folionix
