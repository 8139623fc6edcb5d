/*
 * Reads and writes the text of a book's marks, merges the cloud's list into the device's, and
 * loads or deletes marks for a card. Merge walks two lists sorted by place, changes the device's
 * list directly and returns change flags and voice recording actions, moving no file itself.
 * Deleting does nothing for a card whose marks are not loaded. The state shared between calls is
 * the reference of the mark being recorded, kept under a mutex; it blocks the deletion of that
 * mark.
 */
#include "library/marks/MarkCollection.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "foundation/Settings.h"
#include "library/package/BookPackage.h"
#include "library/package/PackageFolders.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"

namespace Folionix {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kErrorMarksUnreadable = 45;
constexpr std::string_view kUnreadableSuffix = ".unreadable";

std::mutex recordingMutex;
std::string recordingMark;

}  // namespace

void WriteMarks(JsonWriter& writer, const MarkList& marks) {
    writer.WriteObjectStart();
    writer.WriteKey("marksFormatVersion");
    writer.WriteString("1.0");
    writer.WriteKey("marks");
    writer.WriteArrayStart();
    for (const std::shared_ptr<MarkCard>& mark : marks) {
        writer.WriteItemSeparator();
        mark->WriteJson(writer);
    }
    writer.WriteArrayEnd();
    writer.WriteObjectEnd();
}

std::string WriteMarksText(const MarkList& marks) {
    JsonWriter writer;
    WriteMarks(writer, marks);
    return writer.Text();
}

// Keeps the marks in the order of the text, without sorting them. An exception drops the partly
// filled list, so a caller gets the whole list or none. The version is read past, not compared.
MarkList ParseMarksJson(JsonParser& parser) {
    MarkList marks;
    bool more = parser.ReadObjectStart();
    while (more) {
        std::optional<std::string> key = parser.ReadKey();
        if (key == "marksFormatVersion") {
            parser.ReadString();
        } else if (key == "marks") {
            bool element = parser.ReadArrayStart();
            while (element) {
                std::shared_ptr<MarkCard> mark = MarkCard::CreateEmpty();
                mark->ReadJson(parser);
                marks.push_back(std::move(mark));
                element = parser.ReadNextMember();
                if (element && parser.AtEnd()) throw JsonParserException("JSON: Unexpected end of file.");
            }
            parser.Expect(']');
        } else {
            parser.SkipValue();
        }
        more = parser.ReadNextMember();
        if (more && parser.AtEnd()) throw JsonParserException("JSON: Unexpected end of file.");
    }
    parser.Expect('}');
    return marks;
}

namespace MarkCollection {

namespace {

void Add(MergeResult& result, VoiceRecordActionType type, std::string reference) {
    result.actions.push_back({type, std::move(reference)});
}

// A cloud mark the device lacks goes into the list at i.
void TakeOther(MarkList& mine, size_t& i, const std::shared_ptr<MarkCard>& o, MergeResult& result) {
    // The list now shares the mark object with the cloud's list, so a change through one shows in
    // the other. Tombstones go in as well, which keeps the deletion known on this device.
    mine.insert(mine.begin() + static_cast<std::ptrdiff_t>(i), o);
    ++i;
    result.thisChanged = true;
    if (!o->IsDeleted() && o->HasNote()) Add(result, VoiceRecordActionType::DownloadFromLibrary, o->Id());
}

// Two different marks (different times) at one place: the list keeps one.
void MergeTwoMarks(MarkList& mine, size_t i, const std::shared_ptr<MarkCard>& o, MergeResult& result) {
    std::shared_ptr<MarkCard> m = mine[i];
    // Read before MergeNote runs, which can give m a note; the choices below depend on whether the
    // device had one of its own.
    const bool mHadNote = m->HasNote();
    bool keptOther = false;
    if (!(m->IsBookmark() && o->IsBookmark())) {
        // A bookmark gives way to any other kind of mark, a tombstone included, since IsBookmark
        // is false for one. Otherwise the device's mark stays, and at most the cloud's note is
        // merged into it.
        if (m->IsBookmark()) {
            mine[i] = o;
            keptOther = true;
            result.thisChanged = true;
        } else if (o->HasNote() && o->Note() != m->Note()) {
            MergeNote(*m, *o);
            result.thisChanged = true;
            result.otherChanged = true;
        }
    }
    if (keptOther) {
        // The bookmark replaced had no recording; only the cloud mark's counts.
        if (o->IsDeleted()) {
            if (o->Time() > m->Time()) Add(result, VoiceRecordActionType::DeleteFromDevice, o->Id());
        } else if (o->HasNote()) {
            Add(result, VoiceRecordActionType::DownloadFromLibrary, o->Id());
        }
        return;
    }
    // Marks with equal ids share one recording file name, so only one recording can stay. When the
    // cloud mark has a note, both branches below then upload the device's recording if its mark
    // had a note, else download the cloud's; the creation times matter only for different ids.
    const bool sameName = o->Id() == m->Id();
    if (o->Time() > m->Time()) {
        if (o->IsDeleted() && !m->IsDeleted()) {
            // The recording of that name is the kept mark's.
            if (!sameName) Add(result, VoiceRecordActionType::DeleteFromDevice, o->Id());
        } else if (o->HasNote()) {
            if (sameName && mHadNote)
                Add(result, VoiceRecordActionType::UploadToLibrary, m->Id());
            else
                Add(result, VoiceRecordActionType::DownloadFromLibrary, o->Id());
        }
    } else if (o->Time() < m->Time()) {
        if (m->IsDeleted() && !o->IsDeleted()) {
            Add(result, VoiceRecordActionType::DeleteFromLibrary, m->Id());
        } else if (o->HasNote()) {
            if (sameName && !mHadNote)
                Add(result, VoiceRecordActionType::DownloadFromLibrary, o->Id());
            else
                Add(result, VoiceRecordActionType::UploadToLibrary, m->Id());
        }
    }
}

}  // namespace

// Both lists must be sorted by place, since i only moves forward. With device marks at offsets
// 10-20 and 40-50 and cloud marks at 30-35 and 40-50, the first cloud mark passes 10-20 and goes
// in at index 1, which makes i 2; the second meets the device's 40-50 there, and i ends at 3.
MergeResult Merge(const MarkList& other, MarkList& mine, const SectionList& sections) {
    MergeResult result;
    size_t i = 0;
    for (const std::shared_ptr<MarkCard>& o : other) {
        while (true) {
            if (i == mine.size()) {
                TakeOther(mine, i, o, result);
                break;
            }
            // A copy of the pointer, not a reference into the list: m is still used after mine[i]
            // has been replaced.
            const std::shared_ptr<MarkCard> m = mine[i];
            const int32_t order = CompareMarkReferences(o->Id(), m->Id(), sections);
            if (order < 0) {
                TakeOther(mine, i, o, result);
                break;
            }
            if (order > 0) {
                ++i;
                result.otherChanged = true;
                if (!m->IsDeleted() && m->HasNote()) Add(result, VoiceRecordActionType::UploadToLibrary, m->Id());
                continue;
            }
            // Equal creation times at overlapping places mean one mark known to both sides, so the
            // later modification wins whole, a deletion included. Equal modification times change
            // nothing.
            if (o->Time() == m->Time()) {
                if (o->DateModified() > m->DateModified()) {
                    mine[i] = o;
                    result.thisChanged = true;
                    if (o->IsDeleted())
                        Add(result, VoiceRecordActionType::DeleteFromDevice, m->Id());
                    else if (o->HasNote())
                        Add(result, VoiceRecordActionType::DownloadFromLibrary, m->Id());
                } else if (o->DateModified() < m->DateModified()) {
                    result.otherChanged = true;
                    if (m->IsDeleted())
                        Add(result, VoiceRecordActionType::DeleteFromLibrary, m->Id());
                    else if (m->HasNote())
                        Add(result, VoiceRecordActionType::UploadToLibrary, m->Id());
                }
            } else {
                MergeTwoMarks(mine, i, o, result);
            }
            ++i;
            break;
        }
    }
    if (i < mine.size()) result.otherChanged = true;
    return result;
}

// Expects o to have a note. Notes "A" and "B" become "A", a line "-- MERGED --" and "B"; a
// highlight without a note takes the note of o; a tombstone becomes a live mark again, with a
// substitute quote because its own was overwritten on deletion.
void MergeNote(MarkCard& m, const MarkCard& o) {
    if (m.IsDeleted()) {
        m.SetQuote(std::string("UNDELETED"));
    } else if (m.HasNote()) {
        m.SetNote(m.Note().value_or(std::string()) + "\n-- MERGED --\n" + o.Note().value_or(std::string()));
        return;
    }
    // A live mark without a style counts as a bookmark, which a later merge may replace together
    // with its note, so a style is set here.
    if (!m.Style() || m.Style()->empty()) m.SetStyle(Settings::GetString("readingview_highlightStyle", "0"));
    m.SetNote(o.Note());
}

// A missing file and an unreadable one both give none, but only the second logs error 45;
// LoadMarksAsync checks for the file first to tell them apart. The folder is used only when no
// file is given.
Task<std::optional<MarkList>> LoadAsync(StorageFolder packageFolder, std::optional<StorageFile> file) {
    try {
        if (!file) {
            fs::path path = packageFolder.Path() / BookPackage::MarksFileName;
            std::error_code error;
            if (!fs::is_regular_file(path, error)) co_return std::nullopt;
            file = StorageFile(path);
        }
        std::string text = FileSystem::ReadFile(file->Path());
        JsonParser parser(text);
        co_return ParseMarksJson(parser);
    } catch (const std::exception&) {
        Analytics::LogError(kErrorMarksUnreadable);
    }
    co_return std::nullopt;
}

void SetRecordingMark(std::string reference) {
    std::lock_guard lock(recordingMutex);
    recordingMark = std::move(reference);
}

std::string RecordingMark() {
    std::lock_guard lock(recordingMutex);
    return recordingMark;
}

}  // namespace MarkCollection

Task<void> LoadMarksAsync(StorageFolder libraryFolder, std::shared_ptr<ABookCard> card, SectionList sections) {
    // Marks already loaded stay, so a second call does not replace changes made to them since.
    if (card->Marks()) co_return;
    std::optional<StorageFolder> package = co_await FindPackageFolderAsync(libraryFolder, card->Id());
    if (!package) throw fs::filesystem_error("no package folder", libraryFolder.Path() / card->Id(),
                                              std::make_error_code(std::errc::no_such_file_or_directory));
    const fs::path path = package->Path() / BookPackage::MarksFileName;
    std::optional<MarkList> list;
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        list = co_await MarkCollection::LoadAsync(*package, StorageFile(path));
        if (!list) {
            // Keeps the marks the file may still hold out of the way of the
            // next save, which writes the list given here.
            fs::path aside = path;
            aside += kUnreadableSuffix;
            FileSystem::Rename(path, aside);
        }
    }
    card->SetMarks(std::make_shared<MarkList>(list ? std::move(*list) : MarkList()), std::move(sections));
}

Task<void> DeleteMarksAsync(std::shared_ptr<CardTree> tree, std::shared_ptr<ABookCard> card,
                            std::shared_ptr<MarkCard> mark) {
    if (!card->Marks()) co_return;
    const std::string reference = mark->Id();
    if (!reference.empty() && reference == MarkCollection::RecordingMark()) co_return;
    // The kind of the mark must be settled and its recording removed before MakeTombstone, which
    // clears the style and note that these tests read.
    if (mark->IsBookmark()) {
        Analytics::LogAction("bmd");
    } else if (!mark->HasNote()) {
        Analytics::LogAction("hid");
    } else {
        Analytics::LogAction("nod");
        try {
            std::optional<StorageFolder> package = co_await FindPackageFolderAsync(tree->LibraryFolder(), card->Id());
            if (package) {
                const fs::path recording = package->Path() / GetVoiceNoteFileName(reference);
                if (fs::remove(recording)) Analytics::LogAction("vnd");
            }
        } catch (const std::exception&) {
            // The mark is deleted all the same; the recording stays behind.
        }
    }
    // The mark stays in the list as a tombstone instead of being erased: Merge would take a
    // missing mark back from the cloud, while the later modification time lets the deletion win
    // there.
    mark->MakeTombstone(AppEnvironment::Current().Clock().Now());
    (void)tree->Library().EnqueueSaveMarks(card->Id(), true, false);
}

}  // namespace Folionix
