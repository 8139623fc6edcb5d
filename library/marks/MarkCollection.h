#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/marks/BookLocation.h"
#include "library/marks/MarkCard.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class CardTree;
class JsonParser;
class JsonWriter;

using MarkList = ABookCard::MarkList;

// "Marks.json": {"marksFormatVersion":"1.0","marks":[...]} with every mark,
// tombstones included, in list order.
void WriteMarks(JsonWriter& writer, const MarkList& marks);
std::string WriteMarksText(const MarkList& marks);
// Throws JsonParserException on malformed text.
MarkList ParseMarksJson(JsonParser& parser);

namespace MarkCollection {

// What a merge asks to be done with the voice recordings (".mp3" files named
// from the mark's location).
enum class VoiceRecordActionType { DownloadFromLibrary = 0, UploadToLibrary = 1, DeleteFromLibrary = 2, DeleteFromDevice = 3 };

struct VoiceRecordAction {
    VoiceRecordActionType type;
    std::string reference;  // the mark's location
    bool operator==(const VoiceRecordAction&) const = default;
};

struct MergeResult {
    bool otherChanged = false;  // the other copy lacks something of this one
    bool thisChanged = false;   // this list took something of the other
    std::vector<VoiceRecordAction> actions;
};

// Merges the cloud library's copy (other) into the device's list (mine),
// both ordered by location. No mark of either copy is lost: the last cloud
// marks are taken also when they lie after every device mark. Where two
// different marks lie at one place the list keeps one, and the recording
// actions only ever move the kept mark's recording under its own name, so a
// recording is never overwritten or deleted by the other mark's.
MergeResult Merge(const MarkList& other, MarkList& mine, const SectionList& sections);

// Folds o's note into m (two marks at one place).
void MergeNote(MarkCard& m, const MarkCard& o);

// The marks of "Marks.json" in the package folder (the given file, or the
// folder's own when none is given); none when there is no file. A file that
// cannot be read or parsed counts error 45 and answers none.
Task<std::optional<MarkList>> LoadAsync(StorageFolder packageFolder, std::optional<StorageFile> file);

// The location of the note whose voice is being recorded now, which is never
// deleted; empty for none.
void SetRecordingMark(std::string reference);
std::string RecordingMark();

}  // namespace MarkCollection

// Fills the card's mark list from its package once. An unreadable
// "Marks.json" is set aside (renamed with a ".unreadable" suffix, error 45)
// before the card gets an empty list, so that saving the marks later never
// writes over the marks it held. Fails when the package folder is missing.
Task<void> LoadMarksAsync(StorageFolder libraryFolder, std::shared_ptr<ABookCard> card, SectionList sections);

// Turns the mark into a tombstone, deletes its voice recording and asks for
// the marks to be saved. Nothing happens before the card's marks are loaded.
Task<void> DeleteMarksAsync(std::shared_ptr<CardTree> tree, std::shared_ptr<ABookCard> card,
                            std::shared_ptr<MarkCard> mark);

}  // namespace Folionix
