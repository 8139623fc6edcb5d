/*
 * Checks what happens when books are dragged from one folder of the library tree to another. The
 * tests group cards by a property, take entries out of the resulting folders and ask BookMoves
 * which property changes a drop would make, how they read as a label, or to apply them to the
 * tree. Labels are the fixture's bracketed resource keys, so an expected text shows which key was
 * chosen. The tests find folders by index, which relies on the order of the groups under the root.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "tests/views/library-view/LibraryMenusFixture.h"
#include "views/library-view/BookMoves.h"

namespace Folionix {
namespace {

using Testing::Values;

// Adds a small library grouped by author and keeps its three folders, so that a test can name the
// source and target of a drop.
class BookMovesTest : public Testing::LibraryMenusFixture {
protected:
    // Root grouped by whole authors: [Ann], [Bob], [no author].
    void GroupByAuthors() {
        // "both" has two authors and "none" has none; the others have one each. The tests below
        // move the books with one author or none.
        AddCard("a1", "First", Values({"Ann"}));
        AddCard("a2", "Second", Values({"Ann"}));
        AddCard("b1", "Third", Values({"Bob"}));
        AddCard("both", "Fourth", Values({"Ann", "Bob"}));
        AddCard("none", "Fifth");
        ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
        // The outer brackets are how Read shows a group, the inner ones belong to the fixture's
        // label for the missing author. The check also guards the indexes used next.
        ASSERT_EQ(Read(tree_->Root()), (std::vector<std::string>{"[Ann]", "[Bob]", "[[pr_authors_undef]]"}));
        ann_ = Group(tree_->Root(), 0);
        bob_ = Group(tree_->Root(), 1);
        noAuthor_ = Group(tree_->Root(), 2);
    }
    // Looks the card up by id in the tree's present state, so it can be called again after a move
    // or an undo. The id must belong to a book card, since the result of the cast is dereferenced
    // unchecked.
    std::vector<std::string> Authors(const std::string& id) {
        return Testing::Texts(PropertyRegistry::Authors().Get(*std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(id))));
    }

    std::shared_ptr<CardGroup> ann_, bob_, noAuthor_;
};

// The same drop is computed twice, with the last argument false for a move and true for a copy.
// The move replaces Ann and is described as a change; the copy leaves her and is described as an
// addition of Bob.
TEST_F(BookMovesTest, ABookOfOneAuthorDroppedOnAnotherChangesOrAddsTheAuthor) {
    GroupByAuthors();
    auto book = EntryOf(ann_, "a1");
    auto moves = BookMoves::ComputeMoves(*tree_, {book}, bob_, false);
    ASSERT_TRUE(moves);
    ASSERT_EQ(moves->size(), 1u);
    ASSERT_EQ((*moves)[0].size(), 2u);  // Ann goes, Bob comes
    ActionExplanation text = BookMoves::DescribeMoves(*moves);
    EXPECT_EQ(text.Text(), "[pr_authors_change]: Ann \u279C Bob");
    EXPECT_EQ(text.Action(), CardActionEnum::Move);
    EXPECT_EQ(text.ActionKey(), "lib_actionMove");

    auto copies = BookMoves::ComputeMoves(*tree_, {book}, bob_, true);
    ASSERT_TRUE(copies);
    EXPECT_EQ(BookMoves::DescribeCopies(*copies), "[pr_authors_add]: Bob");
}

TEST_F(BookMovesTest, TwoBooksOfOneAuthorDescribeTheirValuesOnce) {
    GroupByAuthors();
    auto moves = BookMoves::ComputeMoves(*tree_, {EntryOf(ann_, "a1"), EntryOf(ann_, "a2")}, bob_, false);
    ASSERT_TRUE(moves);
    EXPECT_EQ(BookMoves::DescribeMoves(*moves).Text(), "[pr_authors_change]: Ann \u279C Bob");
}

TEST_F(BookMovesTest, ABookWithoutAuthorGainsOneAndABookLeavingForNoAuthorOnlyLosesOne) {
    GroupByAuthors();
    // There is no old value to take away, so the label uses the "_add" key where a book of Ann's
    // would get "_change".
    auto gains = BookMoves::ComputeMoves(*tree_, {EntryOf(noAuthor_, "none")}, bob_, false);
    ASSERT_TRUE(gains);
    EXPECT_EQ(BookMoves::DescribeMoves(*gains).Text(), "[pr_authors_add]: Bob");
    EXPECT_FALSE(BookMoves::ComputeMoves(*tree_, {EntryOf(noAuthor_, "none")}, bob_, true))
        << "a copy needs a value on both sides";

    // The target stands for no author, so Ann goes and nothing replaces her. The drop is still
    // requested as a move, but its description reports Remove.
    auto loses = BookMoves::ComputeMoves(*tree_, {EntryOf(ann_, "a1")}, noAuthor_, false);
    ASSERT_TRUE(loses);
    ActionExplanation text = BookMoves::DescribeMoves(*loses);
    EXPECT_EQ(text.Text(), "[pr_authors_delete]: Ann");
    EXPECT_EQ(text.Action(), CardActionEnum::Remove);
    EXPECT_EQ(text.ActionKey(), "lib_actionRemove");
    EXPECT_EQ(BookMoves::DescribeRemovals(*loses), "[pr_authors_delete]: Ann");
}

TEST_F(BookMovesTest, DropsThatChangeNothingOrCannotBeFiledAreRefused) {
    GroupByAuthors();
    // The book is already in the target.
    EXPECT_FALSE(BookMoves::CanAcceptDrop(*tree_, {EntryOf(bob_, "b1")}, bob_));
    // One book that cannot go makes the whole drop unacceptable.
    EXPECT_FALSE(BookMoves::ComputeMoves(*tree_, {EntryOf(ann_, "a1"), EntryOf(bob_, "b1")}, bob_, false));
    // The same book that was refused together with b1 is accepted alone, which shows that b1
    // caused the refusal.
    EXPECT_TRUE(BookMoves::CanAcceptDrop(*tree_, {EntryOf(ann_, "a1")}, bob_));
    // A drop of no books is refused as well.
    EXPECT_FALSE(BookMoves::CanAcceptDrop(*tree_, {}, bob_));
}

// Groups by author and then by series, so the books lie two levels below the root. Depth decides
// here: a book may move to a folder above its own level but not to one below it.
TEST_F(BookMovesTest, AFolderDeeperThanTheBooksOwnIsRefused) {
    AddCard("x", "Title", Values({"Ann"}));
    AddCard("y", "Title", Values({"Bob"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    ASSERT_TRUE(tree_->ChangeQueryRule(1, PropertyRegistry::Series()));
    tree_->RebuildGroups();
    // The second author's folder, Bob, and its first child.
    auto deeper = Group(Group(tree_->Root(), 1), 0);
    ASSERT_EQ(deeper->Depth(), 2u);
    // A book filed at depth 2 moved onto the first-level folder of another author.
    auto book = EntryOf(Group(Group(tree_->Root(), 0), 0), "x");
    // From depth 2 to Bob's folder at depth 1 is allowed.
    EXPECT_TRUE(BookMoves::ComputeMoves(*tree_, {book}, Group(tree_->Root(), 1), false));
    // A book held one level up dropped two levels down is refused.
    auto shallow = std::make_shared<CardEntry>(*tree_->Root(), book->Card(), GValue());
    // The entry was made by hand with the root as its parent, because the tree files its own books
    // two levels further down. The refused target is at depth 2.
    EXPECT_FALSE(BookMoves::ComputeMove(*tree_, *shallow, deeper, false, false));
}

// Grouping by title gives folders of first letters, here A and Z. Dropping "Apple" on Z is
// refused, since a letter is no complete title that the book could take.
TEST_F(BookMovesTest, FoldersOfFirstLettersNeverAcceptBooksOfAnotherLetter) {
    AddCard("apple", "Apple");
    AddCard("zebra", "Zebra");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    ASSERT_EQ(Read(tree_->Root()), (std::vector<std::string>{"[A]", "[Z]"}));
    EXPECT_FALSE(BookMoves::CanAcceptDrop(*tree_, {EntryOf(Group(tree_->Root(), 0), "apple")}, Group(tree_->Root(), 1)));
}

// A book has one series, so a copy has no room for a second value and is refused, although both
// folders have a value.
TEST_F(BookMovesTest, ASingleValuedPropertyMovesButNeverCopies) {
    auto one = AddCard("one", "T");
    one->SetSeries("Saga");
    auto two = AddCard("two", "T");
    two->SetSeries("Epic");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Series()));
    ASSERT_EQ(Read(tree_->Root()), (std::vector<std::string>{"[Epic]", "[Saga]"}));
    // Groups are sorted by name and not by the order of adding: Epic is at index 0 and Saga, the
    // folder of "one", at index 1.
    auto book = EntryOf(Group(tree_->Root(), 1), "one");
    auto moves = BookMoves::ComputeMoves(*tree_, {book}, Group(tree_->Root(), 0), false);
    ASSERT_TRUE(moves);
    EXPECT_EQ(BookMoves::DescribeMoves(*moves).Text(), "[pr_series_change]: Saga \u279C Epic");
    EXPECT_FALSE(BookMoves::ComputeMoves(*tree_, {book}, Group(tree_->Root(), 0), true));
}

// The values contain markup characters, and the expected label has &lt;, &gt; and &amp; in their
// place. The label's own parts, the key text and the arrow, stay as they are.
TEST_F(BookMovesTest, ValuesFromBooksAreEscapedInTheLabels) {
    AddCard("x", "T", Values({"<b>Ann</b>"}));
    AddCard("y", "T", Values({"Bob & Co"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    auto moves = BookMoves::ComputeMoves(*tree_, {EntryOf(Group(tree_->Root(), 0), "x")}, Group(tree_->Root(), 1), false);
    ASSERT_TRUE(moves);
    EXPECT_EQ(BookMoves::DescribeMoves(*moves).Text(), "[pr_authors_change]: &lt;b&gt;Ann&lt;/b&gt; \u279C Bob &amp; Co");
}

// Moves two books in one call, then undoes and redoes it. The authors are read from the cards each
// time, so the test covers the stored values and not only the undo list.
TEST_F(BookMovesTest, AppliedMovesAreOneUndoGroupThatUndoRestores) {
    GroupByAuthors();
    const size_t before = tree_->Undo().Records().size();
    BookMoves::ApplyMoves(*tree_, {EntryOf(ann_, "a1"), EntryOf(ann_, "a2")}, bob_, false, CardActionEnum::Move);
    EXPECT_EQ(Authors("a1"), std::vector<std::string>{"Bob"});
    EXPECT_EQ(Authors("a2"), std::vector<std::string>{"Bob"});
    // One record more for two books: a single undo step has to bring both back.
    ASSERT_EQ(tree_->Undo().Records().size(), before + 1);
    EXPECT_EQ(tree_->Undo().Records().back()->Kind(), CardActionEnum::Move);
    // Applying the move leaves the user in the folder that was open.
    EXPECT_EQ(tree_->CurrentFolder(), tree_->Root());

    // False undoes and true, further down, redoes.
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(Authors("a1"), std::vector<std::string>{"Ann"});
    EXPECT_EQ(Authors("a2"), std::vector<std::string>{"Ann"});
    ASSERT_TRUE(tree_->UndoRedo(true));
    EXPECT_EQ(Authors("a1"), std::vector<std::string>{"Bob"});
}

// The action passed to ApplyMoves is the kind that the undo record shows, for the copy as well as
// for the removal.
TEST_F(BookMovesTest, ACopyKeepsTheOldValueAndARemovalIsRecordedAsRemove) {
    GroupByAuthors();
    BookMoves::ApplyMoves(*tree_, {EntryOf(ann_, "a1")}, bob_, true, CardActionEnum::Copy);
    // Bob is added after Ann, and the comparison depends on that order.
    EXPECT_EQ(Authors("a1"), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(tree_->Undo().Records().back()->Kind(), CardActionEnum::Copy);

    // A group newly created under the root and given no author stands for a target without a
    // value, so the move takes Ann away and adds nothing.
    auto keyless = tree_->CreateGroup(*tree_->Root());
    // Uses a2, which still has Ann alone; a1 has two authors since the copy above.
    BookMoves::ApplyMoves(*tree_, {EntryOf(ann_, "a2")}, keyless, false, CardActionEnum::Remove);
    EXPECT_TRUE(Authors("a2").empty());
    EXPECT_EQ(tree_->Undo().Records().back()->Kind(), CardActionEnum::Remove);
}

// Needs no tree, hence a plain test without the fixture. Strings that name no action give None.
TEST(BookMovesActionTest, ActionKeysNameTheirActions) {
    EXPECT_EQ(BookMoves::ActionOfKey("lib_actionCopy"), CardActionEnum::Copy);
    EXPECT_EQ(BookMoves::ActionOfKey("lib_actionRemove"), CardActionEnum::Remove);
    EXPECT_EQ(BookMoves::ActionOfKey("lib_actionSetOrder"), CardActionEnum::SetOrder);
    EXPECT_EQ(BookMoves::ActionOfKey("null"), CardActionEnum::None);
    EXPECT_EQ(BookMoves::ActionOfKey(""), CardActionEnum::None);
}

}  // namespace
}  // namespace Folionix
