/*
 * Checks how the library's cards, its recently used list and its active card are written to one
 * JSON text and read back. Reading fills a LibraryState as the text goes by, so the order of the
 * members matters and damage in one place leaves earlier cards in the state. The tests cover a
 * full round trip, bad cards, broken text, recycled cards and unknown members.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/JsonParserException.h"
#include "library/cards/ABookCard.h"
#include "library/cards/LibraryMetadataFile.h"
#include "library/cards/LibraryState.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// Keeps the order of the cards, so comparing the result checks the order as well as the ids.
std::vector<std::string> Ids(const std::vector<std::shared_ptr<ACard>>& cards) {
    std::vector<std::string> ids;
    for (const auto& card : cards) ids.push_back(card->Id());
    return ids;
}

class LibraryMetadataFileTest : public ::testing::Test {
protected:
    void Read(std::string_view text) { ReadLibraryMetadata(state_, nullptr, text); }

    Testing::TestEnvironment env_;
    LibraryState state_;
};

TEST_F(LibraryMetadataFileTest, AnEmptyLibraryWritesTheBareObject) {
    EXPECT_EQ(WriteLibraryMetadataText(state_), R"({"dataItems":{},"mruList":[],"activeDataItemKey":null})");
}

TEST_F(LibraryMetadataFileTest, CardsTheListAndTheActiveCardComeBackAsWritten) {
    for (const char* id : {"k1", "k2", "k3"}) {
        auto card = ABookCard::CreateBookCard(nullptr, id);
        card->SetTitle(std::string("Title ") + id);
        state_.RegisterCard(card);
    }
    state_.Mru().MoveToFront(state_.FindCard("k1"));
    // The last card moved comes first, so the list is k3, k1. Reading has to keep that order;
    // moving each id to the front in turn would reverse it.
    state_.Mru().MoveToFront(state_.FindCard("k3"));
    state_.SetActiveCard(state_.FindCard("k2"));
    const std::string text = WriteLibraryMetadataText(state_);

    LibraryState read;
    ReadLibraryMetadata(read, nullptr, text);
    EXPECT_EQ(Ids(read.Cards()), (std::vector<std::string>{"k1", "k2", "k3"}));
    EXPECT_EQ(Ids(read.Mru().Cards()), (std::vector<std::string>{"k3", "k1"}));
    ASSERT_TRUE(read.ActiveCard());
    EXPECT_EQ(read.ActiveCard()->Id(), "k2");
    // Writing the state that was read must give the same text again, which also covers values not
    // compared one by one above.
    EXPECT_EQ(WriteLibraryMetadataText(read), text);
}

TEST_F(LibraryMetadataFileTest, ABadCardCostsOnlyItself) {
    // The object under "P" spoils the first card. The reader has to skip the rest of that card,
    // nested values included, and go on at the next key. The second card is refused for its key
    // alone. The list then names "bad", which has no card, and that entry is dropped.
    Read(R"({"dataItems":{"bad":{"T":"x","P":{"q":[1,2]},"zz":3},)"
         R"("B12345678901234567x":{"T":"odd key"},"good":{"T":"y"}},)"
         R"("mruList":["good","bad"],"activeDataItemKey":"good"})");
    ASSERT_TRUE(state_.FindCard("good"));
    EXPECT_FALSE(state_.FindCard("bad"));
    EXPECT_FALSE(state_.FindCard("B12345678901234567x"));
    EXPECT_EQ(Ids(state_.Mru().Cards()), std::vector<std::string>{"good"});
    ASSERT_TRUE(state_.ActiveCard());
    EXPECT_EQ(state_.ActiveCard()->Id(), "good");
}

TEST_F(LibraryMetadataFileTest, TextThatIsNotJsonKeepsTheCardsBeforeIt) {
    // The text ends inside card "b". Card "a" was complete by then and already registered, so it
    // stays although the exception reaches the caller.
    EXPECT_THROW(Read(R"({"dataItems":{"a":{"T":"x"},"b":{"T":)"), JsonParserException);
    EXPECT_TRUE(state_.FindCard("a"));
    EXPECT_FALSE(state_.FindCard("b"));
}

TEST_F(LibraryMetadataFileTest, AListBeforeTheCardsNamesNoCard) {
    // Ids in the list are looked up at the moment they are read. Here no card exists yet, so "a"
    // finds nothing, and it is not tried again later.
    Read(R"({"mruList":["a"],"dataItems":{"a":{"T":"x"}},"activeDataItemKey":null})");
    EXPECT_TRUE(state_.FindCard("a"));
    EXPECT_TRUE(state_.Mru().Cards().empty());
    EXPECT_FALSE(state_.ActiveCard());
}

TEST_F(LibraryMetadataFileTest, RecycledCardsGetTheirCategoryOnce) {
    // The counter is shared by the whole process, so the test works with the difference from its
    // value at the start.
    const int64_t countBefore = RecycledCardCount();
    Read(R"({"dataItems":{"a":{"T":"x","R":1414872030000}}})");
    auto card = std::dynamic_pointer_cast<ABookCard>(state_.FindCard("a"));
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->Categories());
    EXPECT_EQ(card->Categories()->size(), 1u);
    EXPECT_EQ(card->Categories()->at(0).value, "!RECYCLED");

    LibraryState again;
    // The written text already contains the category, so the second reading must not add it again.
    ReadLibraryMetadata(again, nullptr, WriteLibraryMetadataText(state_));
    auto reread = std::dynamic_pointer_cast<ABookCard>(again.FindCard("a"));
    ASSERT_TRUE(reread && reread->Categories());
    EXPECT_EQ(reread->Categories()->size(), 1u);
    // The first reading counts one card. The second adds another if the reread card has the
    // WasInRecycleBin flag, so the expected number is taken from that flag.
    EXPECT_EQ(RecycledCardCount(), countBefore + 1 + (reread->HasStatusFlag(ACard::WasInRecycleBin) ? 1 : 0));
}

TEST_F(LibraryMetadataFileTest, UnknownMembersAreCountedAndDebugIsNot) {
    const int64_t before = Testing::ActionCount("e133");
    Read(R"({"debug":"anything","dataItems":{}})");
    EXPECT_EQ(Testing::ActionCount("e133"), before);
    // The unknown "foo" is skipped as a whole: its inner member "x" is not counted, so the count
    // rises by one, and the cards behind it are still read.
    Read(R"({"foo":[1,{"x":2}],"dataItems":{"a":{"T":"x"}}})");
    EXPECT_EQ(Testing::ActionCount("e133"), before + 1);
    EXPECT_TRUE(state_.FindCard("a"));
}

}  // namespace
}  // namespace Folionix
