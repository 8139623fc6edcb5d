/*
 * Checks how a CardWrap over a book card reads and changes the book's list of marks, and how a
 * wrap over a single mark changes its style and note. The fixture puts one card in a tree, and
 * Give hands that card a ready list, since AddMark answers null while the book has none. What a
 * change did is then read back from the card's list, from the action counters and from the
 * library's SaveMarks queue. Wraps of marks are given the book's wrap and the tree with each
 * change.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "library/marks/MarkCard.h"
#include "library/marks/MarkCollection.h"
#include "library/requests/ALibrary.h"
#include "library/script/CardWrap.h"
#include "platform/FileSystem.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One key serves as the card's id, as the name of its folder below the library folder and as the
// key of its queued save request.
constexpr const char* kKey = "B635504400305000000";

// Element /place, characters from..to of section 1.
std::string Ref(int place, int from = 0, int to = 5) {
    return "lmr://Section1.xhtml@/" + std::to_string(place) + ":" + std::to_string(from) + "-/" +
           std::to_string(place) + ":" + std::to_string(to);
}

// The reference becomes the mark's id, which is what ListKeys and Key answer. Every mark made here
// has the same time, so a test that looks marks up by time adds them through AddMark instead.
std::shared_ptr<MarkCard> Stored(const std::string& reference, std::optional<std::string> style,
                                 std::optional<std::string> note = std::nullopt, std::string quote = "q") {
    auto mark = MarkCard::CreateEmpty();
    mark->SetId(reference);
    mark->SetTime(DateTime(2014, 1, 1));
    mark->SetQuote(std::move(quote));
    mark->SetStyle(std::move(style));
    mark->SetNote(std::move(note));
    return mark;
}

// The quote alone tells a deleted mark from a bookmark, as neither has a style or a note. Such a
// tombstone stays in the list and is counted, but look-ups by range, place or text pass over it.
std::shared_ptr<MarkCard> Deleted(const std::string& reference) {
    return Stored(reference, std::nullopt, std::nullopt, std::string(MarkCard::DeletedQuote));
}

// No answer and an empty answer both come out as an empty list, so tests that expect no answer
// check the optional itself.
std::vector<std::string> Keys(const std::optional<CardWrap::Wraps>& wraps) {
    std::vector<std::string> keys;
    if (wraps)
        for (const auto& wrap : *wraps) keys.push_back(wrap->Key());
    return keys;
}

class CardWrapMarksTest : public Testing::CardTreeFixture {
protected:
    // The base builds tree_ before this runs, and book_ is declared above wrap_, so each is ready
    // when the next one needs it.
    CardWrapMarksTest() : book_(AddCard(kKey, "Title")), wrap_(book_->Wrap()) {}

    void Give(std::vector<std::shared_ptr<MarkCard>> marks) {
        // Sets the list on the card directly, without queuing a save, so SavesQueued still starts
        // from 0 after it.
        book_->SetMarks(std::make_shared<ABookCard::MarkList>(std::move(marks)),
                        std::vector<std::string>{"Section1.xhtml"});
    }
    std::vector<std::string> ListKeys() {
        std::vector<std::string> keys;
        // Marks() is dereferenced unchecked, so a list must have been given first.
        for (const auto& mark : *book_->Marks()) keys.push_back(mark->Id());
        return keys;
    }
    size_t SavesQueued() { return tree_->Library().Queue(RequestKind::SaveMarks).Count(); }

    std::shared_ptr<ABookCard> book_;
    std::shared_ptr<CardWrap> wrap_;
};

TEST_F(CardWrapMarksTest, AddMarkKeepsTheListInOrderAndReplacesAMarkAtTheSameReference) {
    EXPECT_EQ(wrap_->AddMark(*tree_, Ref(1), "1", "q", std::nullopt), nullptr);  // not loaded
    EXPECT_EQ(SavesQueued(), 0u);

    Give({Deleted(Ref(4))});
    // The counts are compared by their growth, so whatever was counted earlier in the process does
    // not matter.
    const int64_t bma = Testing::ActionCount("bma"), hia = Testing::ActionCount("hia"),
                  noa = Testing::ActionCount("noa");
    // Each add raises just one counter: a style alone raises hia, neither style nor note raises
    // bma, and a note raises noa even though that mark also has a style.
    wrap_->AddMark(*tree_, Ref(3), "1", "three", std::nullopt);
    wrap_->AddMark(*tree_, Ref(1, 2, 9), std::nullopt, "one long", std::nullopt);
    wrap_->AddMark(*tree_, Ref(1, 2, 4), "2", "one short", "note");
    // Both marks in element 1 start at offset 2, so the end decides and 2-4 comes before 2-9. The
    // tombstone keeps its place at the end.
    EXPECT_EQ(ListKeys(), (std::vector<std::string>{Ref(1, 2, 4), Ref(1, 2, 9), Ref(3), Ref(4)}));
    EXPECT_EQ(Testing::ActionCount("bma"), bma + 1);
    EXPECT_EQ(Testing::ActionCount("hia"), hia + 1);
    EXPECT_EQ(Testing::ActionCount("noa"), noa + 1);
    // Three adds leave one request, as the queue holds a single save for the book's key.
    EXPECT_EQ(SavesQueued(), 1u);
    EXPECT_EQ(tree_->Library().Queue(RequestKind::SaveMarks).Requests().at(0)->Key(), kKey);

    // Even the tombstone at a reference gives way to a new mark there.
    auto again = wrap_->AddMark(*tree_, Ref(4), "3", "four", std::nullopt);
    ASSERT_TRUE(again);
    // Still 4, because the mark at /4 was replaced and not put beside the old one.
    EXPECT_EQ(book_->Marks()->size(), 4u);
    EXPECT_EQ(book_->Marks()->back()->Quote(), "four");
    EXPECT_FALSE(again->IsDeleted());
    EXPECT_TRUE(again->IsHighlight());
    EXPECT_EQ(again->Key(), Ref(4));
}

TEST_F(CardWrapMarksTest, AChangeOfTheListLeavesAListReadBeforeWhole) {
    Give({Stored(Ref(2), "1")});
    // A reader may hold the list while it changes. Were the new mark inserted in place, held would
    // grow to 2 as well, so AddMark has to put a new list on the card.
    const std::shared_ptr<ABookCard::MarkList> held = book_->Marks();
    wrap_->AddMark(*tree_, Ref(1), "1", "q", std::nullopt);
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(book_->Marks()->size(), 2u);
}

TEST_F(CardWrapMarksTest, AReferenceThatCannotBeParsedChangesNothing) {
    Give({Stored(Ref(2), "1")});
    const int64_t bma = Testing::ActionCount("bma");
    // The first reference has no place at all, the second has an element that is not a number.
    // Parsing must come before any change, or the list, the counter or the queue would show a
    // trace of the failed call.
    EXPECT_THROW(wrap_->AddMark(*tree_, "lmr://Section1.xhtml", std::nullopt, "q", std::nullopt),
                 std::invalid_argument);
    EXPECT_THROW(wrap_->AddMark(*tree_, "lmr://Section1.xhtml@/x:0", std::nullopt, "q", std::nullopt),
                 std::exception);
    EXPECT_THROW(wrap_->GetNextMark("no place", false), std::invalid_argument);
    EXPECT_EQ(ListKeys(), std::vector<std::string>{Ref(2)});
    EXPECT_EQ(Testing::ActionCount("bma"), bma);
    EXPECT_EQ(SavesQueued(), 0u);
}

TEST_F(CardWrapMarksTest, NoteAndStyleOfADeletedMark) {
    auto tombstone = Deleted(Ref(1));
    Give({tombstone});
    auto mark = tombstone->Wrap();
    const DateTime before = tombstone->DateModified();
    // Moves the clock on, so that a date set by either call below would differ from the one read
    // before.
    env_.Scheduler().AdvanceBy(5s);
    mark->SetNote("typed", *wrap_, *tree_);
    EXPECT_EQ(mark->Note(), "");
    EXPECT_EQ(tombstone->DateModified(), before);
    EXPECT_EQ(SavesQueued(), 0u);

    // Unlike a note, a style is accepted on a tombstone: it is stored, dates the mark anew and
    // queues a save.
    mark->SetStyle("2", *wrap_, *tree_);
    EXPECT_EQ(mark->Style(), "2");
    EXPECT_GT(tombstone->DateModified(), before);
    EXPECT_EQ(SavesQueued(), 1u);
}

TEST_F(CardWrapMarksTest, NoteAndStyleChangeTheKind) {
    auto stored = Stored(Ref(1), std::nullopt);
    Give({stored});
    auto mark = stored->Wrap();
    // The kind follows from style and note: no style makes a bookmark, a style without a note
    // makes a highlight. A note ends the highlight but not the bookmark, so the last state is both
    // a bookmark and a mark with a note.
    EXPECT_TRUE(mark->IsBookmark());
    mark->SetStyle("3", *wrap_, *tree_);
    EXPECT_TRUE(mark->IsHighlight());
    mark->SetNote("n", *wrap_, *tree_);
    EXPECT_TRUE(mark->HasNote());
    EXPECT_FALSE(mark->IsHighlight());
    mark->SetStyle(std::nullopt, *wrap_, *tree_);
    EXPECT_TRUE(mark->IsBookmark());
    EXPECT_TRUE(mark->HasNote());
    EXPECT_EQ(mark->Style(), "");
}

TEST_F(CardWrapMarksTest, RangeAndPlaceLookUps) {
    Give({Stored(Ref(1), std::nullopt), Stored(Ref(2), "1"), Deleted(Ref(3)), Stored(Ref(4), "2", "n"),
          Stored(Ref(6), std::nullopt)});
    const std::string range = "lmr://Section1.xhtml@/2:0-/5:0";
    // Places 2, 3 and 4 lie in the range, and 3 drops out as deleted. With true only bookmarks
    // count, and as those lie at 1 and 6 there is no answer.
    EXPECT_EQ(Keys(wrap_->GetMarksInRange(range, false)), (std::vector<std::string>{Ref(2), Ref(4)}));
    EXPECT_FALSE(wrap_->GetMarksInRange(range, true));
    EXPECT_EQ(Keys(wrap_->GetMarksInRange("lmr://Section1.xhtml@/0:0-/9:0", true)),
              (std::vector<std::string>{Ref(1), Ref(6)}));
    EXPECT_FALSE(wrap_->GetMarksInRange("lmr://Section1.xhtml@/2:0", false));  // a point

    EXPECT_EQ(wrap_->GetStyledMarkAt("lmr://Section1.xhtml@/2:3-/2:4")->Key(), Ref(2));
    EXPECT_EQ(wrap_->GetStyledMarkAt("lmr://Section1.xhtml@/3:0-/3:4"), nullptr);  // only the tombstone
    EXPECT_EQ(wrap_->GetStyledMarkAt("lmr://Section1.xhtml@/1:1-/1:2"), nullptr);  // only a bookmark

    EXPECT_EQ(wrap_->GetNextMark("lmr://Section1.xhtml@/1:6-/1:7", false)->Key(), Ref(2));
    EXPECT_EQ(wrap_->GetNextMark("lmr://Section1.xhtml@/3:0-/3:1", false)->Key(), Ref(4));
    // Past the last candidate the answer is that candidate, not null.
    EXPECT_EQ(wrap_->GetNextMark("lmr://Section1.xhtml@/5:0-/5:1", true)->Key(), Ref(4));
    EXPECT_EQ(wrap_->GetNextMark("lmr://Section1.xhtml@/7:0-/7:1", false)->Key(), Ref(6));
    EXPECT_EQ(wrap_->GetNextMark("lmr://Section1.xhtml@/7:0-/7:1", true)->Key(), Ref(4));

    // A piece of the reference is enough to find a mark.
    EXPECT_EQ(Keys(wrap_->FindMarks("/4:")), std::vector<std::string>{Ref(4)});
    EXPECT_FALSE(wrap_->FindMarks("/3:"));  // deleted
    EXPECT_THROW(wrap_->FindMarks(std::nullopt), std::invalid_argument);
}

TEST_F(CardWrapMarksTest, CountsIndexAndTimeKeys) {
    EXPECT_EQ(wrap_->MarkCount(), 0);
    EXPECT_FALSE(wrap_->HasMarks());
    // std::out_of_range derives from std::logic_error, so this check would accept either, while
    // the index checks below accept only the narrower type.
    EXPECT_THROW(wrap_->GetMark(0), std::logic_error);
    EXPECT_FALSE(wrap_->GetNextMark(Ref(1), false));

    Give({Deleted(Ref(1))});
    EXPECT_EQ(wrap_->MarkCount(), 1);
    // MarkCount includes tombstones, HasMarks does not.
    EXPECT_FALSE(wrap_->HasMarks());
    EXPECT_EQ(wrap_->GetMark(0)->Key(), Ref(1));
    EXPECT_THROW(wrap_->GetMark(1), std::out_of_range);
    EXPECT_THROW(wrap_->GetMark(-1), std::out_of_range);

    // Two marks made at one instant still have keys of their own.
    auto first = wrap_->AddMark(*tree_, Ref(2), "1", "a", std::nullopt);
    auto second = wrap_->AddMark(*tree_, Ref(3), "1", "b", std::nullopt);
    EXPECT_TRUE(wrap_->HasMarks());
    EXPECT_NE(first->Time(), second->Time());
    // The clock does not move between the two adds, so the times must be made to differ, or one
    // mark would hide the other in this look-up.
    EXPECT_EQ(wrap_->GetMarkByTime(first->Time()), first);
    EXPECT_EQ(wrap_->GetMarkByTime(second->Time()), second);
    EXPECT_EQ(wrap_->GetMarkByTime(12345), nullptr);
}

TEST(CardWrapTimeKeyTest, IsTheLow32BitsOfTheMilliseconds) {
    const DateTime time(2014, 1, 1, 12, 0, 0);
    // A tick is 100 nanoseconds, so 10,000 of them make a millisecond.
    const int64_t milliseconds = time.Ticks() / 10'000;
    EXPECT_EQ(CardWrap::TimeKey(time), static_cast<int64_t>(static_cast<int32_t>(milliseconds & 0xFFFFFFFF)));
    // Bit 31 becomes the sign: 0x80000000 turns into INT32_MIN. In 0x1FFFFFFFF the bit above is
    // dropped and 32 ones remain, which is -1.
    EXPECT_EQ(CardWrap::TimeKey(DateTime::FromTicks(0x80000000LL * 10'000)), INT32_MIN);
    EXPECT_EQ(CardWrap::TimeKey(DateTime::FromTicks(0x1FFFFFFFFLL * 10'000)), -1);
}

TEST_F(CardWrapMarksTest, MarkMembersOnABookAndBookMembersOnAMark) {
    EXPECT_FALSE(wrap_->IsHighlight() || wrap_->IsBookmark() || wrap_->HasNote() || wrap_->IsDeleted());
    EXPECT_EQ(wrap_->Style() + wrap_->Note() + wrap_->Quote() + wrap_->BookRef(), "");
    EXPECT_EQ(wrap_->Time(), 0);
    EXPECT_EQ(wrap_->Key(), kKey);

    // The temporary pointer to the mark ends with this statement, so the wrap has to keep what its
    // later calls read.
    auto mark = Stored(Ref(1), "1")->Wrap();
    EXPECT_THROW(mark->MarkCount(), std::bad_cast);
    EXPECT_THROW(mark->AddMark(*tree_, Ref(2), "1", "q", std::nullopt), std::bad_cast);
    EXPECT_THROW(mark->CoverUrl(), std::bad_cast);
    EXPECT_EQ(mark->Key(), Ref(1));
    EXPECT_EQ(mark->BookRef(), Ref(1));
}

TEST_F(CardWrapMarksTest, BookFlagsAndCover) {
    EXPECT_TRUE(wrap_->IsAvailableOffLine());
    EXPECT_TRUE(wrap_->HasPlaceholderCover());  // no cover image
    book_->SetCoverPageImage("cover.jpg");
    EXPECT_FALSE(wrap_->HasPlaceholderCover());
    // A cover image is not enough: once the book is off the device the placeholder counts again.
    book_->SetStatusFlag(ACard::IsAvailableOffLine, false);
    EXPECT_TRUE(wrap_->HasPlaceholderCover());
    EXPECT_EQ(wrap_->CoverUrl(), book_->GetCoverUrl());
    EXPECT_FALSE(wrap_->HasSyncErrors());
    book_->SetStatusFlag(ACard::SyncError_SyncMarks, true);
    EXPECT_TRUE(wrap_->HasSyncErrors());
    book_->SetStatusFlag(ACard::UnauthorizedBook | ACard::WasUploadedToCloud, true);
    EXPECT_TRUE(wrap_->IsUnauthorizedBook());
    EXPECT_TRUE(wrap_->WasUploadedToCloud());
}

TEST_F(CardWrapMarksTest, LoadsTheMarksFileOnce) {
    const fs::path package = tree_->LibraryFolder().Path() / kKey;
    fs::create_directories(package);
    FileSystem::WriteFileAtomic(package / "Marks.json", WriteMarksText({Stored(Ref(1), "1"), Stored(Ref(2), "2")}));
    env_.Run(wrap_->LoadMarksAsync(*tree_, std::vector<std::string>{"Section1.xhtml"}));
    EXPECT_EQ(wrap_->MarkCount(), 2);
    EXPECT_EQ(book_->MarkSections(), std::vector<std::string>{"Section1.xhtml"});
    wrap_->AddMark(*tree_, Ref(3), "1", "q", std::nullopt);
    // A second load must leave the list alone. Reading the file again would bring back its 2 marks
    // and lose the third.
    env_.Run(wrap_->LoadMarksAsync(*tree_, std::nullopt));
    EXPECT_EQ(wrap_->MarkCount(), 3);

    auto mark = wrap_->GetMark(0);
    // Deleting turns the mark into a tombstone in its place, so the count stays 3.
    env_.Run(wrap_->DeleteMarkAsync(*tree_, *mark));
    EXPECT_TRUE(mark->IsDeleted());
    EXPECT_EQ(wrap_->MarkCount(), 3);
}

}  // namespace
}  // namespace Folionix
