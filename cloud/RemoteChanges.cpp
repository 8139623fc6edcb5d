/*
 * Guards writes into a card's archive folder against changes made by another device.
 * CheckRemoteChangesAsync reads the folder's date, DecideRemoteChanges turns it into three flags,
 * and the check then queues the reload and the marks merge and answers with the write flag. The
 * remaining functions handle package file names and the remote items a card remembers.
 */
#include "cloud/RemoteChanges.h"

#include <algorithm>

#include "cloud/LibraryException.h"
#include "foundation/SafePath.h"
#include "library/cards/ABookCard.h"
#include "library/requests/ALibrary.h"

namespace Folionix {

namespace {
constexpr int64_t kRemoteChangeStepSeconds = 5;
}  // namespace

void RememberRemoteFile(ABookCard& card, std::string_view name, SFile item) {
    if (name == BookPackageFiles::Metadata) {
        card.SetRemoteMetadataItem(std::move(item));
    } else if (name == BookPackageFiles::Manifest) {
        card.SetRemoteManifestItem(std::move(item));
    } else if (name == BookPackageFiles::Marks) {
        card.SetRemoteMarksItem(std::move(item));
    }
}

std::filesystem::path LocalPathForRemoteFile(const std::filesystem::path& folder, std::string_view name) {
    // Checked before joining, because the path operator drops the folder altogether when its right
    // side is absolute.
    if (!IsSafePath(name))
        throw LibraryException("The cloud library named a file that cannot be stored on the device: " + std::string(name));
    // Going through u8string makes the name's bytes be read as UTF-8, whatever the platform's
    // narrow encoding.
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

bool HasExtension(std::string_view name, const std::optional<std::string>& extension) {
    if (!extension) return true;
    // Keeps the iterator below from starting before the name: "a" is shorter than ".txt" and is
    // refused here.
    if (name.size() < extension->size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Compares only the tail: for "Cover.JPG" and ".jpg" the last four characters match once
    // lowered.
    return std::equal(extension->begin(), extension->end(), name.end() - static_cast<std::ptrdiff_t>(extension->size()),
                      [&lower](char a, char b) { return lower(a) == lower(b); });
}

std::string MovedAsideName(std::string_view name, DateTime now) {
    return std::string(name) + "." + std::to_string(now.Ticks()) + ".deleted";
}

void ThrowManifestIsThere(const std::string& key) {
    throw LibraryException("BookManifest.json is in the library for " + key + ": the package is kept");
}

bool KnowsCloudPackage(const ABookCard& card) {
    return !card.RemoteManifestItem().IsEmpty() && !card.RemoteMetadataItem().IsEmpty();
}

RemoteChangeDecision DecideRemoteChanges(const ABookCard& card, DateTime remoteDate, std::string_view fileName) {
    RemoteChangeDecision decision;
    // Zero or more means the folder is not newer than the card, and the defaults stand: write,
    // queue nothing.
    if (card.CompareDateModified(remoteDate, kRemoteChangeStepSeconds) >= 0) return decision;
    // The card itself is not written over a newer copy: that copy comes down
    // with the reload, so the reload is queued whatever the file.
    decision.reloadCard = true;
    // For a newer folder, Marks.json gives reload and write without merge, BookMetadata.json gives
    // reload and merge without write, and any other file gives all three.
    decision.mergeMarks = fileName != BookPackageFiles::Marks;
    decision.write = fileName != BookPackageFiles::Metadata;
    return decision;
}

Task<bool> CheckRemoteChangesAsync(std::shared_ptr<ABookCard> card, std::string fileName,
                                   std::shared_ptr<ALibrary> library) {
    Task<DateTime> read = card->GetFolderDateModifiedAsync(false);
    const DateTime remoteDate = co_await read;
    const RemoteChangeDecision decision = DecideRemoteChanges(*card, remoteDate, fileName);
    // Without a library nothing is queued, but the write answer is the same.
    if (library) {
        if (decision.reloadCard) (void)library->EnqueueLoadCardFromLibrary(card->Id(), card->RemoteFolder(), remoteDate);
        if (decision.mergeMarks) (void)library->EnqueueSaveMarks(card->Id(), false, false);
    }
    co_return decision.write;
}

}  // namespace Folionix
