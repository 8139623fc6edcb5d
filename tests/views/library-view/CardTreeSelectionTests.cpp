/*
 * Feeds pointer events to the selection of a folder view and checks what comes out: commands
 * recorded for the page, the selected nodes, counted actions and changes to the books. A press
 * starts a gesture that ends as a tap, a hold, a pull or a drag, and a drag may end in a menu
 * whose commands edit the books. The fixture gives its nodes fixed element numbers, by which the
 * expected commands name them. Time moves when a test advances the scheduler, so holds need no
 * real waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/views/library-view/LibraryMenusFixture.h"
#include "views/library-view/CardTreeSelection.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/OpenBook.h"

namespace Folionix {
namespace {

using Testing::Values;

// A view of the root grouped by whole authors, shown as tiles: the folders
// [Ann] (a1, a2), [Bob] (b1) and [no author] (none), each node with its
// element number.
class SelectionTest : public Testing::LibraryMenusFixture {
protected:
    void SetUp() override {
        AddAuthorsLibrary();
        // A fatal assertion in the helper returns from the helper alone, so SetUp has to stop by
        // itself before it uses folders that may be missing.
        if (HasFatalFailure()) return;
        a1_ = EntryOf(ann_, "a1");
        a2_ = EntryOf(ann_, "a2");
        b1_ = EntryOf(bob_, "b1");
        // The numbers follow the list below: 11 is [Ann], 12 is [Bob], 13 is [no author], 14 is
        // a1, 15 is a2 and 16 is b1. The expectations in the tests rely on this order.
        int32_t number = 10;
        for (const auto& node : std::vector<std::shared_ptr<ACardTreeNode>>{ann_, bob_, undef_, a1_, a2_, b1_})
            node->ElementNumber = ++number;
        view_ = FolderView::Create(tree_, 1366, 768);
        selection_ = view_->Selection();
        // Building the library and the view may already have counted actions and sent commands, so
        // both records start empty for the test.
        Analytics::Reset();
        commands_.Clear();
    }
    void TearDown() override {
        // The view is still null when SetUp stopped early.
        if (view_) view_->Close();
    }
    // The books the taps opened, from the navigations to the reading view.
    std::vector<std::string> Opened() {
        std::vector<std::string> states;
        for (const auto* command : Named("navigate")) states.push_back(command->Text("state"));
        return states;
    }

    // The caller names the node under the pointer, so the coordinates need not match where that
    // node is laid out. The default id keeps the events of a test on one pointer.
    FolderViewPointer At(const std::shared_ptr<ACardTreeNode>& node, int32_t x, int32_t y, int32_t id = 1) {
        FolderViewPointer pointer;
        pointer.PointerId = id;
        pointer.Node = node;
        pointer.X = x;
        pointer.Y = y;
        pointer.ViewRect = PointerRect{0, 0, 1366, 768};
        pointer.CanvasRect = PointerRect{0, 100, 1366, 768};
        return pointer;
    }
    // Presses the node at (600, 300), pulls it across the scroll direction
    // and drags it to the node under (x, y).
    void Drag(const std::shared_ptr<ACardTreeNode>& pressed, const std::shared_ptr<ACardTreeNode>& over, int32_t x,
              int32_t y) {
        // No release is sent, so the gesture is still open afterwards and the caller chooses where
        // it ends.
        selection_->OnPointerDown(At(pressed, 600, 300));
        selection_->OnPointerMove(At(pressed, 600, 350));
        selection_->OnPointerMove(At(over, x, y));
    }
    std::vector<std::string> Selected() {
        std::vector<std::string> names;
        for (const auto& node : selection_->Selected()) names.push_back(std::to_string(node->ElementNumber));
        return names;
    }
    std::vector<std::string> Authors(const std::string& id) {
        // The id has to belong to a book in the tree, because the result of the cast is
        // dereferenced at once.
        return Testing::Texts(
            PropertyRegistry::Authors().Get(*std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(id))));
    }
    void CallOwner(const std::string& method) {
        // Goes through the script registry by method name, the way a call from the page arrives,
        // so the registration of the method is tested along with its effect.
        auto owner = ScriptConvert<std::shared_ptr<CardTreeSelection>>::To(selection_);
        ScriptResult result = ScriptRegistry::Global().Call(owner.AsObject(), method, {});
        ASSERT_TRUE(result.IsOk()) << method;
    }

    // These nodes belong to the grouping made in SetUp. Tests that regroup the tree look up their
    // nodes again and number them where commands must name them.
    std::shared_ptr<CardEntry> a1_, a2_, b1_;
    std::shared_ptr<FolderView> view_;
    std::shared_ptr<CardTreeSelection> selection_;
};

// ---- Taps, holds and pulls as tables of input events

struct PointerStep {
    // Wait advances the scheduler by x milliseconds and ignores y. The other kinds use x and y as
    // the pointer's position.
    enum Kind { Down, Move, Up, Wait } kind;
    int32_t x = 0;
    int32_t y = 0;
};

struct GestureCase {
    const char* name;
    std::vector<PointerStep> steps;
    // When opens and selects are both false, the press has to end without any effect on the book.
    bool opens;
    bool selects;
    std::vector<std::string> shifts;  // "elementNumber:shift" of each shiftSelectedElement
};

class GestureTableTest : public SelectionTest, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(GestureTableTest, APressOnABookEndsAsTheTableSays) {
    for (const PointerStep& step : GetParam().steps) {
        switch (step.kind) {
            case PointerStep::Down:
                selection_->OnPointerDown(At(a1_, step.x, step.y));
                break;
            case PointerStep::Move:
                selection_->OnPointerMove(At(a1_, step.x, step.y));
                break;
            case PointerStep::Up:
                selection_->OnPointerUp(At(a1_, step.x, step.y));
                break;
            case PointerStep::Wait:
                env_.Scheduler().AdvanceBy(std::chrono::milliseconds(step.x));
                break;
        }
    }
    EXPECT_EQ(Opened().size(), GetParam().opens ? 1u : 0u);
    if (GetParam().opens) {
        EXPECT_EQ(Opened(), std::vector<std::string>{ReadingViewState("a1")});
    }
    EXPECT_EQ(selection_->IsSelected(*a1_), GetParam().selects);
    std::vector<std::string> shifts;
    for (const auto* command : Named("shiftSelectedElement"))
        shifts.push_back(std::to_string(command->Field("elementNumber").AsInt32()) + ":" +
                         std::to_string(command->Field("shift").AsInt32()));
    EXPECT_EQ(shifts, GetParam().shifts);
    // Each row ends with a release, and no outcome may leave a gesture behind that would swallow
    // the next press.
    EXPECT_FALSE(selection_->HasGesture());
}

using S = PointerStep;
// Moving by 5 and 3 still counts as a tap, while 5 and 5 neither opens nor selects. A pull along y
// selects the book, even when it comes back to 10 before the release. The book follows with some
// lag: an offset of 45 sends a shift of 40, 40 sends 36 and 10 sends 10. The first move of 20 in
// ShortPull sends nothing yet.
INSTANTIATE_TEST_SUITE_P(
    Presses, GestureTableTest,
    ::testing::Values(
        GestureCase{"Tap", {{S::Down, 100, 100}, {S::Up, 100, 100}}, true, false, {}},
        GestureCase{"TapThatWanderedAlongOneAxis",
                    {{S::Down, 100, 100}, {S::Move, 105, 103}, {S::Up, 105, 103}}, true, false, {}},
        GestureCase{"PressThatMovedFivePixelsBothWays",
                    {{S::Down, 100, 100}, {S::Move, 105, 105}, {S::Up, 105, 105}}, false, false, {}},
        GestureCase{"HoldForASecond", {{S::Down, 100, 100}, {S::Wait, 1000}, {S::Up, 100, 100}}, false, true, {}},
        GestureCase{"HoldThatMovedFirst",
                    {{S::Down, 100, 100}, {S::Move, 106, 106}, {S::Wait, 1000}, {S::Up, 106, 106}}, false, false,
                    {}},
        GestureCase{"ShortPull",
                    {{S::Down, 100, 100}, {S::Move, 100, 120}, {S::Move, 100, 145}, {S::Up, 100, 145}}, false, true,
                    {"14:40"}},
        GestureCase{"PullThatComesBack",
                    {{S::Down, 100, 100}, {S::Move, 100, 140}, {S::Move, 100, 110}, {S::Up, 100, 110}}, false, true,
                    {"14:36", "14:10"}}),
    [](const ::testing::TestParamInfo<GestureCase>& info) { return info.param.name; });

TEST_F(SelectionTest, ATapOnAFolderOpensItInTheGrid) {
    selection_->OnPointerDown(At(bob_, 10, 10));
    selection_->OnPointerUp(At(bob_, 10, 10));
    EXPECT_EQ(tree_->CurrentFolder(), bob_);
    EXPECT_EQ(Testing::ActionCount("g"), 1);
}

TEST_F(SelectionTest, WithASelectionATapTogglesAndAPressOfTheOtherKindStartsNothing) {
    // With a folder selected, a press on a book must not even start a gesture. A tap on another
    // folder adds it to the selection instead of opening it, which gives 11 and 12.
    selection_->ToggleSelection(ann_);
    selection_->OnPointerDown(At(a1_, 10, 10));
    EXPECT_FALSE(selection_->HasGesture());

    selection_->OnPointerDown(At(bob_, 10, 10));
    selection_->OnPointerUp(At(bob_, 10, 10));
    EXPECT_EQ(Selected(), (std::vector<std::string>{"11", "12"}));
    EXPECT_TRUE(Opened().empty());
}

// ---- The selection

TEST_F(SelectionTest, SelectingAFolderMarksItsAncestorsAndRefusesItsDescendants) {
    AddCard("c1", "Fifth", Values({"Cy"}));
    // The second rule puts a series level below the authors, so [Ann] now holds a folder for books
    // without a series. That gives a selected folder two ancestors to mark.
    ASSERT_TRUE(tree_->ChangeQueryRule(1, PropertyRegistry::Series()));
    auto annNoSeries = Group(Group(tree_->Root(), 0), 0);
    auto ann = Group(tree_->Root(), 0);
    ann->ElementNumber = 31;
    annNoSeries->ElementNumber = 32;
    tree_->Root()->ElementNumber = 30;

    selection_->ToggleSelection(annNoSeries);
    EXPECT_EQ(Selected(), std::vector<std::string>{"32"});
    EXPECT_EQ(Testing::ActionCount("sf"), 1);
    std::vector<std::string> marked;
    for (const auto* command : Named("addClass"))
        if (command->Text("className") == "unselectable") marked.push_back(command->Text("elementId"));
    // The marks go upwards from the selected folder: its parent 31 first, then the root 30.
    EXPECT_EQ(marked, (std::vector<std::string>{"31", "30"}));

    selection_->ToggleSelection(ann);  // an ancestor of a selected folder
    EXPECT_EQ(Selected(), std::vector<std::string>{"32"});
    // The action is counted for the refused attempt as well, so the count is 2 while one folder is
    // selected.
    EXPECT_EQ(Testing::ActionCount("sf"), 2);

    selection_->ToggleSelection(annNoSeries);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(Testing::ActionCount("usf"), 1);
}

TEST_F(SelectionTest, BooksAndFoldersAreNeverSelectedTogetherNorANodeTwice) {
    selection_->Select(a1_);
    selection_->Select(a1_);
    selection_->Select(bob_);
    EXPECT_EQ(Selected(), std::vector<std::string>{"14"});
    // Three calls give two events: one for the first selection of a1, one for its repeat and none
    // for the refused folder.
    EXPECT_EQ(Named("selectionChanged").size(), 2u);  // raised for the repeat too
    selection_->ClearSelection();
    EXPECT_TRUE(Selected().empty());
    EXPECT_FALSE(commands_.commands.empty());
    EXPECT_EQ(commands_.commands.back().name, "removeClass");
}

TEST_F(SelectionTest, SelectedKeysNameEveryBookBelowTheFoldersOnce) {
    auto both = AddCard("both", "Sixth", Values({"Ann", "Bob"}));
    // The new book has two authors and gets an entry in both folders once the groups are rebuilt.
    // The folders are fetched again so that the selection works on the rebuilt nodes.
    tree_->RebuildGroups();
    ann_ = Group(tree_->Root(), 0);
    bob_ = Group(tree_->Root(), 1);
    selection_->ToggleSelection(ann_);
    selection_->ToggleSelection(bob_);
    std::vector<std::string> keys = selection_->GetSelectedKeys();
    std::sort(keys.begin(), keys.end());
    // [Ann] holds a1, a2 and both, and [Bob] holds b1 and both. That makes five entries but four
    // keys, since the shared book is named once.
    EXPECT_EQ(keys, (std::vector<std::string>{"a1", "a2", "b1", "both"}));
    // The items are the selected folders themselves, not the books below them.
    EXPECT_EQ(selection_->GetSelectedItems().size(), 2u);
}

TEST_F(SelectionTest, TheViewElementsClassesFollowTheSelection) {
    selection_->EnterSelectionMode();
    selection_->Select(a1_);
    ASSERT_TRUE(selection_->StartMoveTarget());
    std::vector<std::string> changes;
    for (const auto& command : commands_.commands) {
        if (command.name == "replaceClass" && command.Text("elementId") == "FolderView")
            changes.push_back(command.Text("oldClasses") + ">" + command.Text("newClasses"));
    }
    // An empty selection may still become either kind, so both selection classes are set at first.
    // Choosing a book takes folder-selection away, and the move target mode then adds its class
    // beside item-selection.
    EXPECT_EQ(changes, (std::vector<std::string>{"move-target>item-selection folder-selection",
                                                 "folder-selection move-target>item-selection",
                                                 "folder-selection>item-selection move-target"}));
    EXPECT_TRUE(selection_->IsMoveTargetMode());
    EXPECT_EQ(Testing::ActionCount("mt"), 1);
    // Removing the last selected book also has to end the move target mode, as nothing is left to
    // move.
    selection_->Deselect(a1_);
    EXPECT_FALSE(selection_->IsMoveTargetMode());
}

// ---- Dragging

TEST_F(SelectionTest, DraggedBooksFanOutAndAFolderThatAcceptsThemBecomesTheTarget) {
    for (const auto& book : {a1_, a2_}) selection_->Select(book);
    Drag(a1_, bob_, 600, 520);
    ASSERT_TRUE(selection_->HasGesture());
    EXPECT_EQ(selection_->Gesture()->Stage, CardTreeSelection::DraggingStage::Dragging);
    auto fixed = Named("fixElementPosition");
    ASSERT_EQ(fixed.size(), 2u);
    // The pressed book comes first among the dragged ones.
    EXPECT_EQ(fixed[0]->Text("elementId"), "14");
    auto placed = Named("dragElement");
    ASSERT_EQ(placed.size(), 2u);
    // With the pointer at (600, 520), the second book is sent 100 further right and 33 further
    // down, so that it shows from behind the first.
    EXPECT_EQ(placed[1]->Field("x").AsInt32(), 700);
    EXPECT_EQ(placed[1]->Field("y").AsInt32(), 553);
    EXPECT_EQ(placed[0]->Field("zIndex").AsInt32(), 2004);
    EXPECT_EQ(selection_->DropTarget(), bob_);
    // An empty value removes the inline display style. The area is shown when the pointer is at y
    // 720, as in the test of throwing a book away.
    EXPECT_EQ(commands_.StyleAndEvents().back(), "setStyleProperty ThrowAwayArea display ");
    bool marked = false;
    for (const auto* command : Named("addClass"))
        marked |= command->Text("elementId") == "12" && command->Text("className") == "drop-target";
    EXPECT_TRUE(marked);

    // Its own folder accepts nothing; near an edge the view scrolls.
    selection_->OnPointerMove(At(ann_, 100, 520));
    EXPECT_EQ(selection_->DropTarget(), nullptr);
    auto scrolls = Named("scrollFolderView");
    // One scroll in all means that the earlier moves at x 600 sent none. At x 100 the pointer is
    // near the left edge and the view scrolls back by 20.
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0]->Field("delta").AsInt32(), -20);
}

TEST_F(SelectionTest, DroppingOnAFolderOffersAMoveAndACopyThatActOnTheDraggedBook) {
    Drag(a1_, bob_, 600, 520);
    commands_.Clear();
    selection_->OnPointerUp(At(bob_, 600, 520));
    // The move replaces the author Ann with Bob, while the copy adds Bob and keeps Ann. The
    // heading is a disabled item, so the move is at index 1.
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"|[lib_moveMenuHeading]|disabled",
                                                     "onMove|[pr_authors_change]: Ann \u279C Bob",
                                                     "onCopy|[pr_authors_add]: Bob", "onCancel|[btn_cancel]"}));
    auto shown = Named("showMenu");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->Text("method"), "afterMoveOrCopy");
    EXPECT_EQ(shown[0]->Text("anchorId"), "14");
    EXPECT_EQ(shown[0]->Text("alignment"), "center");
    EXPECT_EQ(shown[0]->Text("placement"), "top");
    auto move = Named("addMenuItem")[1];
    EXPECT_EQ(move->Field("argument3").AsText(), "lib_actionMove");
    EXPECT_TRUE(selection_->HasGesture()) << "the gesture lives while the menu is open";

    // The page may close the menu before it calls the chosen command.
    CallOwner("afterMoveOrCopy");
    EXPECT_FALSE(selection_->HasGesture());
    // The gesture has already ended here, so the command must still know its book and target
    // without it.
    Choose("onMove");
    EXPECT_EQ(Authors("a1"), std::vector<std::string>{"Bob"});
    EXPECT_EQ(tree_->Undo().Records().back()->Kind(), CardActionEnum::Move);
    EXPECT_EQ(Testing::ActionCount("drm"), 1);
    EXPECT_EQ(commands_.commands.back().name, "updateAppBar");
    // Passing false undoes the move, which brings the old author back.
    ASSERT_TRUE(tree_->UndoRedo(false));
    EXPECT_EQ(Authors("a1"), std::vector<std::string>{"Ann"});
}

TEST_F(SelectionTest, ADropThatChangesNothingShowsNoMenu) {
    // The letters of titles: no book can be moved between them.
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    // Changing the rule regroups the tree by title, so the nodes numbered in SetUp no longer
    // serve. The new folders and the entry of a1 get numbers of their own.
    auto f = Group(tree_->Root(), 0);
    auto s = Group(tree_->Root(), 1);
    f->ElementNumber = 40;
    s->ElementNumber = 41;
    auto first = EntryOf(f, "a1");
    first->ElementNumber = 42;
    Drag(first, s, 600, 520);
    EXPECT_EQ(selection_->DropTarget(), nullptr);
    // Without a drop target the release just ends the gesture. No menu opens that would have to
    // close first.
    selection_->OnPointerUp(At(s, 600, 520));
    EXPECT_TRUE(Named("showMenu").empty());
    EXPECT_FALSE(selection_->HasGesture());
}

TEST_F(SelectionTest, ThrowingABookAwayOffersToRemoveItsValueOrDeleteIt) {
    // The view is 768 high, so a pointer at y 720 is close to its lower edge. There the menu
    // offers removal and deletion instead of a move to the folder under the pointer.
    Drag(a1_, undef_, 600, 720);
    EXPECT_EQ(commands_.StyleAndEvents().back(), "setStyleProperty ThrowAwayArea display block");
    commands_.Clear();
    selection_->OnPointerUp(At(undef_, 600, 720));
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"onRemoveFromFolder|[pr_authors_delete]: Ann",
                                                     "onDeletePermanently|[bi_btn_deleteSelected]",
                                                     "onCancel|[btn_cancel]"}));
    auto shown = Named("showMenu");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->Text("method"), "afterRemoveOrDelete");
    EXPECT_EQ(shown[0]->Text("placement"), "bottom");

    Choose("onRemoveFromFolder");
    // Removing takes the author from the book, and the book itself is kept. The change is recorded
    // so that it can be undone.
    EXPECT_TRUE(Authors("a1").empty());
    EXPECT_EQ(tree_->Undo().Records().back()->Kind(), CardActionEnum::Remove);
    EXPECT_EQ(Testing::ActionCount("drr"), 1);
}

TEST_F(SelectionTest, DeletingAThrownBookNamesItEvenAfterTheMenuClosed) {
    Drag(a1_, undef_, 600, 720);
    selection_->OnPointerUp(At(undef_, 600, 720));
    CallOwner("afterRemoveOrDelete");
    Choose("onDeletePermanently");
    // Deletion is handed to the page as a command with the book's key. The key must survive the
    // closing of the menu, which ends the gesture first.
    auto deletes = Named("deleteItems");
    ASSERT_EQ(deletes.size(), 1u);
    auto keys = deletes[0]->Field("keys");
    ASSERT_EQ(keys.AsArray().size(), 1u);
    EXPECT_EQ(keys.AsArray()[0].AsText(), "a1");
}

TEST_F(SelectionTest, InTheMoveTargetModeAReleaseOnAFolderOffersTheMove) {
    selection_->Select(a1_);
    selection_->Select(a2_);
    ASSERT_TRUE(selection_->StartMoveTarget());
    bool refused = false;
    for (const auto* command : Named("addClass"))
        refused |= command->Text("elementId") == "11" && command->Text("className") == "cannot-accept-drops";
    EXPECT_TRUE(refused) << "their own folder cannot take them";
    commands_.Clear();
    // No press comes before this release. In the move target mode the release on a folder is
    // enough, and the selected books are the ones to move.
    selection_->OnPointerUp(At(bob_, 10, 10));
    // One item more than after a drag: at index 3 the user can give up the whole mode.
    EXPECT_EQ(MenuItems().size(), 5u);
    EXPECT_EQ(MenuItems()[3], "onCancelMoveTargetPrompt|[lib_btn_unselectall]");
    // The menu is anchored to the target folder 12. After a drag it is anchored to the pressed
    // book.
    EXPECT_EQ(Named("showMenu")[0]->Text("anchorId"), "12");
    Choose("onCopy");
    EXPECT_EQ(Authors("a1"), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(Authors("a2"), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(tree_->Undo().Records().back()->Kind(), CardActionEnum::Copy);
    // A finished copy clears the selection.
    EXPECT_TRUE(Selected().empty());
}

}  // namespace
}  // namespace Folionix
