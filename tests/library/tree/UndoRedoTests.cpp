/*
 * Puts a card tree through edits, query changes, folder moves and failures, then steps through its
 * undo list and checks what comes back. UndoRedo(false) steps back and UndoRedo(true) steps
 * forward, while GetActionExplanation takes the same flag and names the action such a step would
 * meet. The tests look both at the visible result (properties, rule keys, the tree as read) and at
 * the record list, because a step must change the first without adding to the second. The tree and
 * the last event seen come from the shared fixture.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "library/cards/PropertyRegistry.h"
#include "library/tree/UndoRedo.h"
#include "tests/library/tree/CardTreeFixture.h"

namespace Folionix {
namespace {

using Testing::Texts;
using Testing::Values;

class UndoRedoTest : public Testing::CardTreeFixture {
protected:
    std::vector<std::string> Categories(const std::shared_ptr<ABookCard>& card) {
        return Texts(PropertyRegistry::Categories().Get(*card));
    }
    std::vector<std::string> Authors(const std::shared_ptr<ABookCard>& card) {
        return Texts(PropertyRegistry::Authors().Get(*card));
    }
};

TEST_F(UndoRedoTest, CategoriesOfOneBookAreOneUnitOfThreeAGroupUndoneTogether) {
    auto a = AddCard("a", "A");
    auto b = AddCard("b", "B");
    auto c = AddCard("c", "C");
    // A change to one card is stored as a bare unit, not as a group of one. The value is trimmed
    // on the way in, so " Old " is read back as "Old".
    ASSERT_TRUE(tree_->SetPropertyValue(std::vector<std::string>{"a"}, std::vector<std::string>{" Old "}));
    ASSERT_EQ(tree_->Undo().Records().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<PropertyChangeUndoUnit>(tree_->Undo().Records()[0]));
    EXPECT_EQ(Categories(a), std::vector<std::string>{"Old"});

    // "missing" names no card and is passed over without failing the call, so four ids give a
    // group of three units.
    ASSERT_TRUE(tree_->SetPropertyValue(std::vector<std::string>{"a", "b", "missing", "c"},
                                        std::vector<std::string>{"New"}));
    ASSERT_EQ(tree_->Undo().Records().size(), 2u);
    auto group = std::dynamic_pointer_cast<UndoGroup>(tree_->Undo().Records()[1]);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Records.size(), 3u);
    EXPECT_EQ(tree_->GetActionExplanation(false), "lib_actionEditing");

    // One step undoes the whole group, yet each card gets its own earlier value: a returns to
    // "Old", while b, which had none, becomes empty again.
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(Categories(a), std::vector<std::string>{"Old"});
    EXPECT_TRUE(Categories(b).empty());
    // ChangedCards can be absent, so it is asserted before it is dereferenced. It has one entry
    // per card that the step touched.
    ASSERT_TRUE(lastEvent_ && lastEvent_->ChangedCards);
    EXPECT_EQ(lastEvent_->EventName, "afterUndoRedo");
    EXPECT_EQ(lastEvent_->ChangedCards->size(), 3u);
    EXPECT_EQ(lastEvent_->ChangedCards->at(c), std::vector<std::string>{"C"});

    ASSERT_TRUE(tree_->UndoRedo(true));
    EXPECT_EQ(Categories(c), std::vector<std::string>{"New"});
    EXPECT_FALSE(tree_->UndoRedo(true));  // nothing left to redo
}

TEST_F(UndoRedoTest, AnEditOfTitleAndAuthorsIsOneRecordAndANewActionDropsTheRedo) {
    auto card = AddCard("a", "Old title", Values({"Doe, John"}));
    // Both properties travel in one call, so they share one record and a single undo restores
    // title and authors together.
    tree_->ApplyPropertyChanges(card, {{&PropertyRegistry::Title(), GValue("New title")},
                                       {&PropertyRegistry::Authors(), GValue(Values({"Lee, Ann"}))}});
    EXPECT_EQ(card->Title(), "New title");
    ASSERT_EQ(tree_->Undo().Records().size(), 1u);
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(card->Title(), "Old title");
    EXPECT_EQ(Authors(card), std::vector<std::string>{"Doe, John"});
    EXPECT_EQ(tree_->GetActionExplanation(true), "lib_actionEditing");

    // The only record has been undone at this point. The new edit discards it and adds its own, so
    // the size stays 1 and nothing is left to redo.
    tree_->ApplyPropertyChanges(card, {{&PropertyRegistry::Title(), GValue("Third")}});
    EXPECT_EQ(tree_->GetActionExplanation(true), "");
    EXPECT_EQ(tree_->Undo().Records().size(), 1u);
}

TEST_F(UndoRedoTest, UndoingAPropertyChangeOfALevelRestoresTheWholeQuery) {
    AddCard("a", "Alpha", Values({"Doe, John"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    ASSERT_TRUE(tree_->ChangeQueryRule(1, PropertyRegistry::Title()));
    ASSERT_EQ(RuleKeys(), (std::vector<std::string>{"A", "T", "d"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::DatePublished()));
    // The new keys are captured for the redo check. The ASSERT_NE matters: had the change done
    // nothing, the undo comparison below would pass without proving anything.
    const std::vector<std::string> changed = RuleKeys();
    ASSERT_NE(changed, (std::vector<std::string>{"A", "T", "d"}));
    EXPECT_EQ(tree_->GetActionExplanation(false), "lib_actionSortByProperty");

    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(RuleKeys(), (std::vector<std::string>{"A", "T", "d"}));
    EXPECT_EQ(Read(tree_->Root()), std::vector<std::string>{"[Doe, John]"});
    ASSERT_TRUE(tree_->UndoRedo(true));
    EXPECT_EQ(RuleKeys(), changed);
    EXPECT_EQ(tree_->Undo().Records().size(), 3u);  // the steps recorded nothing
}

TEST_F(UndoRedoTest, GroupingAndSortOrderChangesAreUndoneInTurn) {
    AddCard("a", "Alpha");
    AddCard("b", "Beta");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    // Title groups by first letter at first, and disabling the grouping lists the cards directly
    // at that level. The undo steps then run in reverse order: the sort goes back to a, b, and
    // after it the groups [A] and [B] return.
    ASSERT_TRUE(tree_->SetGroupingCore(0, GroupingKindEnum::Disabled, std::nullopt));
    ASSERT_TRUE(tree_->SetSortOrder(0, SortOrderEnum::Descending));
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(tree_->GetActionExplanation(false), "lib_actionSort");
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tree_->GetActionExplanation(false), "lib_actionGrouping");
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"[A]", "[B]"}));
}

TEST_F(UndoRedoTest, FolderChangesStepBackAndForthWithoutNewRecords) {
    AddCard("a", "A", Values({"Doe, John"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    // The group is kept so that the redo can be checked to lead back to this same folder object,
    // not merely to one with the same name.
    auto folder = ChildGroup(tree_->Root(), 0);
    tree_->OpenFolder(folder);
    EXPECT_EQ(tree_->GetActionExplanation(false), "lib_actionGoto");
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(tree_->CurrentFolder(), tree_->Root());
    ASSERT_TRUE(tree_->UndoRedo(true));
    EXPECT_EQ(tree_->CurrentFolder(), folder);
    // One record is the query change and the other the opened folder. Neither step added a third.
    EXPECT_EQ(tree_->Undo().Records().size(), 2u);
}

TEST_F(UndoRedoTest, MovingAGroupsBooksReplacesTheValueAndUndoGivesBackTheExactLists) {
    auto john = AddCard("john", "T1", Values({"Doe, John"}));
    // This book already has the target author, so after the move it must list "Lee, Ann" once.
    // Turning that name back into "Doe, John" would lose the second author, which is why undo
    // needs the complete earlier list.
    auto both = AddCard("both", "T2", Values({"Doe, John", "Lee, Ann"}));
    AddCard("lee", "T3", Values({"Lee, Ann"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    auto doe = ChildGroup(tree_->Root(), 0);
    ASSERT_EQ(doe->GetDisplayName(), "Doe, John");
    // Counted after the query change, which adds a record of its own, so that the move alone
    // accounts for the one extra record.
    const size_t before = tree_->Undo().Records().size();

    // Both books of the group move while the group's own list is refiled.
    tree_->SetNodePropertyValue({doe}, "Lee, Ann");
    EXPECT_EQ(Authors(john), std::vector<std::string>{"Lee, Ann"});
    EXPECT_EQ(Authors(both), std::vector<std::string>{"Lee, Ann"});
    EXPECT_EQ(Read(tree_->Root()), std::vector<std::string>{"[Lee, Ann]"});
    ASSERT_EQ(tree_->Undo().Records().size(), before + 1);
    EXPECT_EQ(tree_->GetActionExplanation(false), "lib_actionMove");

    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(Authors(john), std::vector<std::string>{"Doe, John"});
    EXPECT_EQ(Authors(both), (std::vector<std::string>{"Doe, John", "Lee, Ann"}));
    ASSERT_TRUE(tree_->UndoRedo(true));
    EXPECT_EQ(Authors(both), std::vector<std::string>{"Lee, Ann"});
}

TEST_F(UndoRedoTest, GroupsOfADifferentOrCoarseRuleAreLeftAlone) {
    AddCard("a", "Alpha");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));  // first letters
    const size_t before = tree_->Undo().Records().size();
    // The group A stands for every title with that letter, not for one value that could be
    // replaced, and the root has no rule value at all. Both calls must leave the title and the
    // record list as they were.
    tree_->SetNodePropertyValue({ChildGroup(tree_->Root(), 0)}, "Beta");
    tree_->SetNodePropertyValue({tree_->Root()}, "Beta");
    EXPECT_EQ(tree_->State().EnumerateBookCards()[0]->Title(), "Alpha");
    EXPECT_EQ(tree_->Undo().Records().size(), before);
}

TEST_F(UndoRedoTest, AFailedOperationClosesItsGroupSoLaterRecordsStayTheirOwn) {
    AddCard("a", "A");
    AddCard("b", "B");
    bool fail = true;
    // The exception leaves the listener in the middle of the operation, and SetPropertyValue turns
    // it into a false result. The listener reads the flag by reference, so clearing it later lets
    // the next edit through.
    tree_->Events().AddEventListener("datachange", "fails", [&](const std::any&, const std::any&) {
        if (fail) throw std::runtime_error("handler failed");
    });
    EXPECT_FALSE(tree_->SetPropertyValue(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"X"}));
    // A group left open would swallow the next edit: the record count would not grow and the last
    // record would not be a bare unit, which is what the checks below look for.
    EXPECT_FALSE(tree_->Undo().OpenGroup());
    fail = false;
    // Taken after the failure, so the test does not depend on what the failed operation left in
    // the list.
    const size_t before = tree_->Undo().Records().size();
    ASSERT_TRUE(tree_->SetPropertyValue(std::vector<std::string>{"b"}, std::vector<std::string>{"Y"}));
    EXPECT_EQ(tree_->Undo().Records().size(), before + 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<PropertyChangeUndoUnit>(tree_->Undo().Records().back()));
}

TEST_F(UndoRedoTest, AStepThatFailsMovesPastItsRecordAndStopsApplying) {
    struct Failing : AUndoRecord {
        Failing() : AUndoRecord(CardActionEnum::Editing) {}
        void Apply(CardTree&, bool, ChangedCards&) override { throw std::runtime_error("broken"); }
    };
    tree_->Undo().Add(std::make_shared<Failing>());
    // The exception reaches the caller, but the position still moves from 1 to 0. The broken
    // record therefore does not block the next undo and is now offered as a redo, and the applying
    // flag is cleared despite the throw.
    EXPECT_THROW(tree_->UndoRedo(false), std::runtime_error);
    EXPECT_FALSE(tree_->Undo().Applying());
    EXPECT_EQ(tree_->Undo().Position(), 0u);
    EXPECT_EQ(tree_->GetActionExplanation(true), "lib_actionEditing");
}

}  // namespace
}  // namespace Folionix
