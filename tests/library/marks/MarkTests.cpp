/*
 * Checks how marks are created, written to and read from "Marks.json", merged between a device
 * list and a cloud list, loaded with a book card and deleted. MarkAt and Tombstone build marks
 * with a fixed place and fixed times, so merge cases can state their results as place numbers,
 * which PlaceId turns back into ids. The merge cases form one table that a single test body runs.
 * Load and delete cases work on a real package folder and look at the files left in it and at
 * action counts, taken as a difference from a count read before the act.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JsonParser.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/marks/MarkCollection.h"
#include "library/tree/CardTree.h"
#include "platform/FileSystem.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using MarkCollection::VoiceRecordAction;
using MarkCollection::VoiceRecordActionType;

constexpr const char* kKey = "B635504400305000000";

std::string PlaceId(int place) {
    return "lmr://Section1.xhtml@/" + std::to_string(place) + ":0-/" + std::to_string(place) + ":5";
}

// A mark at section 1, element path /N, with the given times in seconds
// after a fixed base.
std::shared_ptr<MarkCard> MarkAt(int place, int timeSeconds, int modifiedSeconds, std::optional<std::string> style = "1",
                                 std::optional<std::string> note = std::nullopt, std::string quote = "q") {
    // An empty mark is filled by hand because MarkCard::Create would stamp it with the scheduler's
    // clock and clean its quote.
    auto mark = MarkCard::CreateEmpty();
    mark->SetId(PlaceId(place));
    const DateTime base(2014, 1, 1, 0, 0, 0);
    mark->SetTime(DateTime::FromTicks(base.Ticks() + timeSeconds * DateTime::TicksPerSecond));
    // The modified time is set apart from the creation time, so a case can make one side newer
    // while both still hold the same mark. The setters that follow must not touch it: MarkAt(2, 0,
    // 10) is expected to be written with a "dm" of exactly base plus 10 seconds.
    mark->RestoreDateModified(DateTime::FromTicks(base.Ticks() + modifiedSeconds * DateTime::TicksPerSecond));
    mark->SetQuote(std::move(quote));
    mark->SetStyle(std::move(style));
    mark->SetNote(std::move(note));
    return mark;
}

// A deletion is carried by the quote alone, with no style and no note. The mark stays in its list
// so that a merge can pass the deletion on, and its modified time decides whether it is newer than
// the other side's mark.
std::shared_ptr<MarkCard> Tombstone(int place, int timeSeconds, int modifiedSeconds) {
    return MarkAt(place, timeSeconds, modifiedSeconds, std::nullopt, std::nullopt, std::string(MarkCard::DeletedQuote));
}

std::vector<std::string> Ids(const MarkList& marks) {
    std::vector<std::string> ids;
    for (const auto& mark : marks) ids.push_back(mark->Id());
    return ids;
}

TEST(MarkCardTest, CleansTheQuoteAndTrimsTheNote) {
    Testing::TestEnvironment env;
    // A quote that happens to read like the tombstone's text would make a live mark count as
    // deleted, so it is put in parentheses.
    EXPECT_EQ(MarkCard::CleanQuote("?DELETED?"), "(?DELETED?)");
    // Each line is trimmed and lines left empty are dropped, so the six lines of white space and
    // letters come down to three.
    EXPECT_EQ(MarkCard::CleanQuote("  a\n\n   b\n \n c "), "a\nb\nc");
    // The padded quote shows that Create trims before it compares with the tombstone's text; in
    // the other order " ?DELETED? " would slip through.
    auto mark = MarkCard::Create("lmr://k@root:0", "2", std::string(" ?DELETED? "), std::string("  note "));
    EXPECT_EQ(mark->Quote(), "(?DELETED?)");
    EXPECT_FALSE(mark->IsDeleted());
    EXPECT_EQ(mark->Note(), "note");
    // The file stores whole milliseconds, so a finer time would change on its first trip through
    // it.
    EXPECT_EQ(mark->DateModified(), env.Scheduler().Now().TruncatedToMilliseconds());
}

TEST(MarkCardTest, MarksMadeWithinTwoSecondsGetDistinctTimes) {
    // Far after any other test's clock: the stamp is the process's.
    Testing::TestEnvironment::Options options;
    options.start = DateTime(2090, 1, 1, 12, 0, 0);
    Testing::TestEnvironment env(options);
    const DateTime t = env.Scheduler().Now();
    auto first = MarkCard::Create("lmr://k@root:0", "1", std::string("a"), std::nullopt);
    env.Scheduler().AdvanceBy(500ms);
    auto second = MarkCard::Create("lmr://k@root:1", "1", std::string("b"), std::nullopt);
    EXPECT_EQ(first->Time(), t);
    // Half a second is already distinct at the file's grain, so the second mark takes the clock's
    // time with no shift.
    EXPECT_EQ(second->Time(), t + 500ms);
}

// Marks made in a quick run keep the order they were made in, at the
// millisecond grain of "Marks.json", and stay within a millisecond of the
// clock while they come no faster than one a millisecond.
TEST(MarkCardTest, MarksMadeInAQuickRunGetIncreasingTimesNearTheClock) {
    Testing::TestEnvironment::Options options;
    options.start = DateTime(2091, 1, 1, 12, 0, 0);
    Testing::TestEnvironment env(options);
    const DateTime t = env.Scheduler().Now();
    std::vector<std::shared_ptr<MarkCard>> marks;
    std::vector<DateTime> clock;
    // The steps add up, so the clock stands at 0, 300, 1000, 2500, 4600 and 9600 microseconds. The
    // first two marks fall in one millisecond, so the second must move to 1 ms. That pushes the
    // third to 2 ms and the fourth to 3 ms, the only whole milliseconds that are later than the
    // mark before and at most 1 ms ahead of the clock.
    for (auto step : {0us, 300us, 700us, 1500us, 2100us, 5000us}) {
        env.Scheduler().AdvanceBy(step);
        clock.push_back(env.Scheduler().Now());
        marks.push_back(MarkCard::Create("lmr://k@root:" + std::to_string(marks.size()), "1", std::string("q"),
                                         std::nullopt));
    }
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i]->Time(), marks[i]->Time().TruncatedToMilliseconds()) << i;
        EXPECT_LE(marks[i]->Time(), clock[i] + 1ms) << i;
        if (i > 0) {
            EXPECT_GT(marks[i]->Time(), marks[i - 1]->Time()) << i;
        }
    }
    EXPECT_EQ(marks.front()->Time(), t);
    // By the last mark the clock has overtaken the shifts, so the time is the clock's own again:
    // 9600 microseconds give 9 ms.
    EXPECT_EQ(marks.back()->Time(), clock.back().TruncatedToMilliseconds());

    // Written and read back, the times stay distinct and in order.
    const std::string text = WriteMarksText(marks);
    JsonParser parser(text);
    MarkList read = ParseMarksJson(parser);
    ASSERT_EQ(read.size(), marks.size());
    for (size_t i = 1; i < read.size(); ++i) EXPECT_GT(read[i]->Time(), read[i - 1]->Time()) << i;
}

// The last time given out outlives the first environment and still stands in 2092 when the second
// one starts in 2015. Keeping times increasing at any price would stamp the new mark in 2092 as
// well, so a clock set far back has to win over the order.
TEST(MarkCardTest, AClockSetBackStartsTheMarksAtItsTime) {
    DateTime later;
    {
        Testing::TestEnvironment::Options options;
        options.start = DateTime(2092, 1, 1, 12, 0, 0);
        Testing::TestEnvironment env(options);
        later = MarkCard::Create("lmr://k@root:0", "1", std::string("a"), std::nullopt)->Time();
    }
    Testing::TestEnvironment::Options options;
    options.start = DateTime(2015, 6, 1, 8, 0, 0);
    Testing::TestEnvironment env(options);
    auto mark = MarkCard::Create("lmr://k@root:1", "1", std::string("b"), std::nullopt);
    EXPECT_LT(mark->Time(), later);
    EXPECT_EQ(mark->Time(), DateTime(2015, 6, 1, 8, 0, 0));
}

TEST(MarksFileTest, WritesTheExactForm) {
    auto bookmark = MarkAt(2, 0, 10, std::nullopt, std::nullopt, " quote ");
    auto note = MarkAt(4, 20, 30, "3", "a \"note\"");
    auto deleted = Tombstone(6, 40, 50);
    const std::string text = WriteMarksText({bookmark, note, deleted});
    // Milliseconds counted from 1969-12-31 16:00:00.
    const int64_t base = (DateTime(2014, 1, 1, 0, 0, 0).Ticks() - JsonParser::Epoch().Ticks()) / 10'000;
    auto ms = [&](int seconds) { return std::to_string(base + seconds * 1000); };
    EXPECT_EQ(text, R"({"marksFormatVersion":"1.0","marks":[{"time":)" + ms(0) + R"(,"dm":)" + ms(10) +
                        R"(,"bookref":"lmr://Section1.xhtml@/2:0-/2:5","quote":"quote"},{"time":)" + ms(20) +
                        R"(,"dm":)" + ms(30) + R"(,"bookref":"lmr://Section1.xhtml@/4:0-/4:5","quote":"q","style":"3","note":"a \"note\""},{"time":)" +
                        ms(40) + R"(,"dm":)" + ms(50) + R"(,"bookref":"lmr://Section1.xhtml@/6:0-/6:5","quote":"?DELETED?"}]})");

    JsonParser parser(text);
    MarkList read = ParseMarksJson(parser);
    ASSERT_EQ(read.size(), 3u);
    // Writing what was read gives the same text, so loading and saving alone never alters the
    // file.
    EXPECT_EQ(WriteMarksText(read), text);
    // The kind of a mark is not stored. The bookmark and the tombstone both lack style and note,
    // and only the quote tells them apart.
    EXPECT_TRUE(read[0]->IsBookmark());
    EXPECT_TRUE(read[2]->IsDeleted());
    EXPECT_EQ(read[1]->Note(), "a \"note\"");
}

// Old files hold the time as a date string where newer ones hold a number. The text also puts the
// version after the marks and gives the mark an unknown field with an array in it; neither may
// stop the reading.
TEST(MarksFileTest, ReadsOldDatesKeepsModifiedNotBeforeTimeAndFailsOnCutText) {
    const std::string text =
        R"({"marks":[{"time":"2014/05/07:10:00:00","dm":1000,"bookref":"lmr://k@root:0","quote":" ?DELETED? ","x":[1]}],)"
        R"("marksFormatVersion":"1.0"})";
    JsonParser parser(text);
    MarkList read = ParseMarksJson(parser);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->Time(), DateTime(2014, 5, 7, 10, 0, 0));
    // A "dm" of 1000 is one second after the epoch, long before the mark's own time, so it is
    // raised to that time.
    EXPECT_EQ(read[0]->DateModified(), read[0]->Time());
    // Read as stored: the quote is a tombstone's.
    EXPECT_TRUE(read[0]->IsDeleted());

    // Cut text must throw and not return the marks read so far, since a caller would take a
    // partial list for the whole one.
    JsonParser cut(R"({"marks":[{"time":1,)");
    EXPECT_THROW(ParseMarksJson(cut), JsonParserException);
}

// One row of the merge table. The flags are independent: a mark taken from the cloud sets
// thisChanged, and a device mark the cloud lacks sets otherChanged.
struct MergeCase {
    std::string name;
    std::vector<std::shared_ptr<MarkCard>> mine;
    std::vector<std::shared_ptr<MarkCard>> other;
    std::vector<int> expectedPlaces;  // of the device's list after the merge
    bool otherChanged;
    bool thisChanged;
    // Steps for voice recordings, compared in order. In these cases they arise only where a note
    // is involved, so plain highlights give none.
    std::vector<std::pair<VoiceRecordActionType, int>> actions;  // type, place
};

// GoogleTest finds this by the argument's type; without it a failure would print the raw bytes of
// the case.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MarkMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MarkMergeTest, Merges) {
    const MergeCase& c = GetParam();
    // Merge changes the device list in place and the parameter is const, so it gets a copy. The
    // copy points to the same mark objects as the case.
    MarkList mine = c.mine;
    // The cloud's list goes first, the device's second. PlaceId puts every mark in one section, so
    // no section order is passed.
    MarkCollection::MergeResult result = MarkCollection::Merge(c.other, mine, SectionList());
    std::vector<std::string> expected;
    for (int place : c.expectedPlaces) expected.push_back(PlaceId(place));
    // The comparison is by position, so the merged list must also come out in place order.
    EXPECT_EQ(Ids(mine), expected);
    EXPECT_EQ(result.otherChanged, c.otherChanged);
    EXPECT_EQ(result.thisChanged, c.thisChanged);
    std::vector<VoiceRecordAction> actions;
    for (auto [type, place] : c.actions) actions.push_back({type, PlaceId(place)});
    EXPECT_EQ(result.actions, actions);
}

using T = VoiceRecordActionType;

// Marks at one place with equal creation times count as the same mark, and the later modified time
// wins: a tombstone at (0, 9) beats a note at (0, 0). In CloudMarkAfterTheLast each side lacks the
// other's mark, so both flags are set, but only place 2 has a note and so only its recording is
// fetched. A device highlight that takes a cloud note changes both sides, while a bookmark simply
// gives way to the cloud's mark and leaves the cloud as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkMergeTest,
    ::testing::Values(
        // The cloud mark after every device mark is taken, not lost.
        MergeCase{"CloudMarkAfterTheLast", {MarkAt(1, 0, 0)}, {MarkAt(2, 5, 5, "1", "n")}, {1, 2}, true, true,
                  {{T::DownloadFromLibrary, 2}}},
        MergeCase{"IntoAnEmptyList", {}, {MarkAt(1, 0, 0), MarkAt(2, 1, 1)}, {1, 2}, false, true, {}},
        MergeCase{"DeviceMarkBeforeTheFirst", {MarkAt(1, 0, 0, "1", "n"), MarkAt(3, 1, 1)}, {MarkAt(3, 1, 1)}, {1, 3},
                  true, false, {{T::UploadToLibrary, 1}}},
        MergeCase{"DeviceMarksBeyondTheCloud", {MarkAt(1, 0, 0), MarkAt(3, 1, 1)}, {MarkAt(1, 0, 0)}, {1, 3}, true,
                  false, {}},
        MergeCase{"NewerCloudTombstone", {MarkAt(1, 0, 0, "1", "n")}, {Tombstone(1, 0, 9)}, {1}, false, true,
                  {{T::DeleteFromDevice, 1}}},
        MergeCase{"NewerDeviceTombstone", {Tombstone(1, 0, 9)}, {MarkAt(1, 0, 0, "1", "n")}, {1}, true, false,
                  {{T::DeleteFromLibrary, 1}}},
        MergeCase{"SameMarkUnchanged", {MarkAt(1, 0, 3)}, {MarkAt(1, 0, 3)}, {1}, false, false, {}},
        // Two notes at one place with one recording name: the kept mark's
        // recording goes to the cloud, the cloud's never overwrites it.
        MergeCase{"TwoNotesAtOnePlace", {MarkAt(1, 0, 0, "1", "A")}, {MarkAt(1, 5, 5, "1", "B")}, {1}, true, true,
                  {{T::UploadToLibrary, 1}}},
        // A newer cloud tombstone at the place of a different device note
        // does not delete the device note's recording.
        MergeCase{"CloudTombstoneOverADifferentNote", {MarkAt(1, 0, 0, "1", "A")}, {Tombstone(1, 5, 5)}, {1}, false,
                  false, {}},
        // The device highlight takes the older cloud note: its recording
        // comes from the cloud.
        MergeCase{"HighlightTakesAnOlderCloudNote", {MarkAt(1, 5, 5, "1")}, {MarkAt(1, 0, 0, "1", "B")}, {1}, true,
                  true, {{T::DownloadFromLibrary, 1}}},
        MergeCase{"CloudNoteReplacesABookmark", {MarkAt(1, 5, 5, std::nullopt)}, {MarkAt(1, 0, 0, "1", "B")}, {1},
                  false, true, {{T::DownloadFromLibrary, 1}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(MarkMergeNoteTest, JoinsNotesAndUndeletes) {
    Testing::TestEnvironment env;
    MarkList mine{MarkAt(1, 0, 0, "1", "A")};
    MarkCollection::Merge({MarkAt(1, 5, 5, "2", "B")}, mine, SectionList());
    // Neither text is dropped when two different notes meet at one place; the device's comes first
    // here.
    EXPECT_EQ(mine[0]->Note(), "A\n-- MERGED --\nB");

    Settings::SetString("readingview_highlightStyle", "4", "0");
    auto deleted = Tombstone(1, 0, 0);
    // The first mark is changed in place. Its quote must be replaced, or it would still read as
    // deleted, and its style comes from the setting, "4", not from the other mark's "2".
    MarkCollection::MergeNote(*deleted, *MarkAt(1, 5, 5, "2", "B"));
    EXPECT_EQ(deleted->Quote(), "UNDELETED");
    EXPECT_EQ(deleted->Style(), "4");
    EXPECT_EQ(deleted->Note(), "B");
}

class MarkLoadTest : public ::testing::Test {
protected:
    MarkLoadTest() : library_(env_.LocalFolder() / "library"), package_(library_ / kKey) {
        fs::create_directories(package_);
    }
    // Runs what is still ready on the scheduler while env_ exists; the members are destroyed only
    // after this body.
    ~MarkLoadTest() override { env_.Scheduler().RunReady(); }

    // Null text leaves the package folder as it is, so a file from an earlier call stays and is
    // read again.
    std::shared_ptr<ABookCard> Load(const std::string* marksText) {
        if (marksText) FileSystem::WriteFileAtomic(package_ / "Marks.json", *marksText);
        auto card = ABookCard::CreateBookCard(nullptr, kKey);
        env_.Run(LoadMarksAsync(StorageFolder(library_), card, std::vector<std::string>{"Section1.xhtml"}));
        return card;
    }

    // Must stay the first member, because library_ is built from it and package_ from library_.
    Testing::TestEnvironment env_;
    fs::path library_;
    fs::path package_;
};

TEST_F(MarkLoadTest, LoadsTheFileOrAnEmptyList) {
    const std::string text = WriteMarksText({MarkAt(1, 0, 0), MarkAt(2, 1, 1)});
    auto card = Load(&text);
    ASSERT_TRUE(card->Marks());
    EXPECT_EQ(card->Marks()->size(), 2u);
    EXPECT_EQ(card->MarkSections(), std::vector<std::string>{"Section1.xhtml"});

    // A package without the file counts as a book with no marks: the list is present and empty.
    fs::remove(package_ / "Marks.json");
    auto none = Load(nullptr);
    ASSERT_TRUE(none->Marks());
    EXPECT_TRUE(none->Marks()->empty());
}

// The text is moved aside byte for byte under another name, so the next save of "Marks.json"
// cannot overwrite marks that might still be recovered. The card gets an empty list and the load
// itself succeeds.
TEST_F(MarkLoadTest, AnUnreadableFileIsSetAsideNotLost) {
    const std::string broken = R"({"marks":[{"time":1,"bookref":"lmr://k@root:0")";
    const int64_t errors = Testing::ActionCount("e45");
    auto card = Load(&broken);
    ASSERT_TRUE(card->Marks());
    EXPECT_TRUE(card->Marks()->empty());
    EXPECT_EQ(Testing::ActionCount("e45"), errors + 1);
    EXPECT_FALSE(fs::exists(package_ / "Marks.json"));
    EXPECT_EQ(FileSystem::ReadFile(package_ / "Marks.json.unreadable"), broken);
}

TEST_F(MarkLoadTest, AMissingPackageFails) {
    // The fixture creates a folder for kKey only. A missing file is normal, but a missing package
    // is an error that reaches the caller.
    auto card = ABookCard::CreateBookCard(nullptr, "B1");
    EXPECT_THROW(env_.Run(LoadMarksAsync(StorageFolder(library_), card, SectionList())), std::exception);
}

TEST_F(MarkLoadTest, DeletingLogsTheKindAndRemovesTheRecording) {
    auto tree = CardTree::Create(StorageFolder(library_));
    auto card = Load(nullptr);
    auto note = MarkAt(1, 0, 0, "1", "n");
    auto bookmark = MarkAt(2, 1, 1, std::nullopt);
    auto noRecording = MarkAt(3, 2, 2, "1", "m");
    card->Marks()->assign({note, bookmark, noRecording});
    // Only the first note gets a recording. Its file name comes from the mark's id, which deletion
    // leaves unchanged, so the same name can be checked afterwards.
    FileSystem::WriteFileAtomic(package_ / GetVoiceNoteFileName(note->Id()), "mp3");

    const int64_t nod = Testing::ActionCount("nod"), vnd = Testing::ActionCount("vnd"),
                  bmd = Testing::ActionCount("bmd");
    env_.Run(DeleteMarksAsync(tree, card, note));
    EXPECT_TRUE(note->IsDeleted());
    EXPECT_FALSE(note->Note());
    EXPECT_FALSE(fs::exists(package_ / GetVoiceNoteFileName(note->Id())));
    EXPECT_EQ(Testing::ActionCount("vnd"), vnd + 1);

    env_.Run(DeleteMarksAsync(tree, card, noRecording));
    EXPECT_TRUE(noRecording->IsDeleted());
    // Both notes count under "nod", but "vnd" rises only for the one whose recording was removed.
    EXPECT_EQ(Testing::ActionCount("nod"), nod + 2);
    EXPECT_EQ(Testing::ActionCount("vnd"), vnd + 1);

    // The mark being recorded is left alone without an error. That state is held outside the card,
    // so it must be cleared before the same call can delete the bookmark, and "bmd" rises once for
    // the two calls.
    MarkCollection::SetRecordingMark(bookmark->Id());
    env_.Run(DeleteMarksAsync(tree, card, bookmark));
    EXPECT_FALSE(bookmark->IsDeleted());
    MarkCollection::SetRecordingMark("");
    env_.Run(DeleteMarksAsync(tree, card, bookmark));
    EXPECT_TRUE(bookmark->IsDeleted());
    EXPECT_EQ(Testing::ActionCount("bmd"), bmd + 1);
}

}  // namespace
}  // namespace Folionix
