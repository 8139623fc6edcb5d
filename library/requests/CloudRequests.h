#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SFolder.h"
#include "library/marks/MarkCollection.h"
#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

// The steps the cloud requests of the library share: the card's file in the
// cloud package, and the voice notes that follow a book's marks.
namespace Folionix {

class ABookCard;
class ALibrary;
class CardTree;

// Writes the card as "BookMetadata.json" into its cloud package and keeps
// the card's entries where they are; answers the byte count. No reachable
// package fails with "Error in the cloud - " and the key (error 118); a
// failure of the write itself counts error 39.
Task<int64_t> WriteBookCardToLibraryAsync(std::shared_ptr<ABookCard> card, std::shared_ptr<ALibrary> library);

// The card of the cloud package's "BookMetadata.json", dated remoteTime and
// carrying the card's cloud references; none when the package or its card
// file cannot be found. A file that is not a card fails with
// "BookMetadata.json file is corrupted in the archive " and the key.
Task<std::shared_ptr<ABookCard>> ReadRemoteBookCardAsync(std::shared_ptr<ABookCard> card, DateTime remoteTime);

// Carries out the voice-note actions of a marks merge, in order, between the
// package folder and the card's cloud folder. An action that fails does not
// stop the others; the failed ones are answered so that they can be tried
// again. A download that found no recording in the cloud is among them, and
// also added to notInCloud when given.
Task<std::vector<MarkCollection::VoiceRecordAction>> ApplyVoiceRecordActionsAsync(
    std::vector<MarkCollection::VoiceRecordAction> actions, StorageFolder packageFolder,
    std::shared_ptr<ABookCard> card, std::vector<MarkCollection::VoiceRecordAction>* notInCloud = nullptr);

// Uploads, one after the other, the files of the local folder whose names end
// with the extension (any letter case; every file when none) into the cloud
// folder; sub-folders are passed over. Answers the bytes sent.
Task<int64_t> UploadFilesAsync(std::shared_ptr<ABookCard> card, StorageFolder localFolder, SFolder remoteFolder,
                               std::optional<std::string> extension);

class BookManifest;

// Names the package by the MD5 digest of its source file before an upload:
// renames it (the card follows) or, when a package of that name is there,
// folds its marks into that one and removes it with its card. The package
// folder follows a rename. False when nothing is left to upload.
Task<bool> PrepareUploadAsync(ALibrary& library, std::shared_ptr<ABookCard> card, StorageFolder& package,
                              BookManifest& manifest);

// Copies the local folder into the cloud folder, sub-folders recreated (an
// existing one replaced); answers the bytes sent.
Task<int64_t> UploadFolderAsync(std::shared_ptr<ABookCard> card, StorageFolder localFolder, SFolder remoteFolder);

// The voice-note actions of a book that did not succeed yet, kept in its
// package as "VoiceNotes.pending" until they do. A missing or unreadable file
// holds none.
inline constexpr std::string_view PendingVoiceActionsFileName = "VoiceNotes.pending";
std::vector<MarkCollection::VoiceRecordAction> ReadPendingVoiceActions(const StorageFolder& packageFolder);
// Writes the list (deletes the file when it is empty).
void WritePendingVoiceActions(const StorageFolder& packageFolder,
                              const std::vector<MarkCollection::VoiceRecordAction>& actions);

}  // namespace Folionix
