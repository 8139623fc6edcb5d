/*
 * Checks the tree layout of the folder view as a whole, from opening folders to the commands sent
 * to the page. Render asks for a build after a short delay, while BuildNow builds at once and
 * returns the operation codes it sent. Opened folders are kept in the tree as keys, so the outline
 * can find them again at the next build. The scroll position is tied to a line, the anchor, and is
 * worked out anew when something above that line changes height. Most tests share the three
 * folders made by GroupByAuthors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "tests/support/ActionCounts.h"
#include "tests/views/library-view/LibraryMenusFixture.h"
#include "views/library-view/CardTreeSelection.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/TreeView.h"

namespace Folionix {
namespace {

using Testing::Values;

class TreeViewTest : public Testing::LibraryMenusFixture {
protected:
    void TearDown() override {
        if (view_) view_->Close();
    }
    // The view in the tree layout over the books added so far.
    void Show() {
        view_ = FolderView::Create(tree_, 1366, 768);
        view_->SetLayoutType(FolderView::TreeLayout);
        // Asked for after the layout is set, since the tree view belongs to that layout.
        tree_view_ = view_->Tree();
        ASSERT_TRUE(tree_view_);
        // Drops what creating the view and changing the layout have sent, so the counts in the
        // tests start from zero.
        commands_.Clear();
    }
    // Joins the codes of every update since the last Clear. After several builds the list holds
    // them one behind the other.
    std::vector<int32_t> UpdateCodes() {
        std::vector<int32_t> codes;
        for (const auto* command : Named("updateFolderView"))
            for (const ScriptValue& operation : command->argument.AsArray()) {
                ScriptResult code = ScriptRegistry::Global().Get(operation.AsObject(), "operationCode");
                codes.push_back(code.value.AsInt32());
            }
        return codes;
    }
    std::vector<int32_t> SetScrolls() {
        std::vector<int32_t> positions;
        for (const auto* command : Named("setScroll")) positions.push_back(command->Field("position").AsInt32());
        return positions;
    }
    // The folders come out as 0 for Ann with two books, 1 for Bob with one and 2 for the book
    // without an author. The tests use these indexes and build their heights on them.
    void GroupByAuthors() {
        AddCard("a1", "First", Values({"Ann"}));
        AddCard("a2", "Second", Values({"Ann"}));
        AddCard("b1", "Third", Values({"Bob"}));
        AddCard("none", "Fourth");
        ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    }

    std::shared_ptr<FolderView> view_;
    std::shared_ptr<TreeView> tree_view_;
};

TEST_F(TreeViewTest, AnOpenedFolderInTheOpenedRootListsItsBooksBetweenItsOperations) {
    AddCard("a1", "First", Values({"Ann"}));
    AddCard("a2", "Second", Values({"Ann"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    Show();
    tree_view_->SetOpened(Group(tree_->Root(), 0), true);
    // The opened state is stored under the folder's key and not its pointer, so it does not depend
    // on the folder object.
    EXPECT_EQ(tree_->OpenedKeys(), std::set<std::string>{"A=Ann"});

    // 102 and 103 come in pairs, one pair for the root and one for Ann, and 104 stands once for
    // either book. 101 and 105 frame the whole update.
    const std::vector<int32_t> expected{101, 102, 102, 104, 104, 103, 103, 105};
    EXPECT_EQ(tree_view_->BuildNow(), expected);
    EXPECT_EQ(UpdateCodes(), expected);
    ASSERT_FALSE(Named("insertAdjacentHtml").empty()) << "a new view empties the canvas";
    EXPECT_EQ(Named("insertAdjacentHtml")[0]->Text("elementId"), "MainCanvas");

    commands_.Clear();
    // The second build sends the same operations but does not empty the canvas again; just the
    // first build of a view does that.
    EXPECT_EQ(tree_view_->BuildNow(), expected);
    EXPECT_TRUE(Named("insertAdjacentHtml").empty());
}

TEST_F(TreeViewTest, AnEmptyLibraryIsAnOpenedRootWithoutLines) {
    Show();
    EXPECT_EQ(tree_view_->BuildNow(), (std::vector<int32_t>{101, 102, 103, 105}));
    EXPECT_NE(tree_view_->GetFolderHtml(tree_->Root()).find("[lib_btn_gotolibraryview]"), std::string::npos);
}

TEST_F(TreeViewTest, RequestsWithinTheDelayCauseOneBuild) {
    GroupByAuthors();
    Show();
    // Five requests fall into one delay of 30 milliseconds. At 29 nothing has been sent, at 30 a
    // single build runs.
    for (int i = 0; i < 5; ++i) tree_view_->Render(false);
    env_.Scheduler().AdvanceBy(std::chrono::milliseconds(29));
    EXPECT_TRUE(Named("updateFolderView").empty());
    env_.Scheduler().AdvanceBy(std::chrono::milliseconds(1));
    EXPECT_EQ(Named("updateFolderView").size(), 1u);
    // After Close a new request starts no build, however long the test waits.
    tree_view_->Close();
    tree_view_->Render(false);
    env_.Scheduler().AdvanceBy(std::chrono::milliseconds(100));
    EXPECT_EQ(Named("updateFolderView").size(), 1u);
}

TEST_F(TreeViewTest, AFolderWhoseBooksAllLeftIsRemovedFromTheOutline) {
    GroupByAuthors();
    Show();
    // This pointer keeps the folder alive after it has left the tree, so its empty list of
    // children can still be read at the end.
    auto ann = Group(tree_->Root(), 0);
    tree_view_->SetOpened(ann, true);
    tree_view_->BuildNow();
    // The page draws the lines it was told of.
    tree_view_->GetFolderHtml(ann);
    for (const auto& child : ann->Children()) tree_view_->GetBookItemHtml(child);
    for (const char* id : {"a1", "a2"}) {
        auto card = std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(id));
        // Both books move from Ann to Bob. UpdateCard files them again, which leaves Ann's folder
        // empty.
        card->SetAuthors(Values({"Bob"}));
        tree_->UpdateCard(card, true);
    }
    commands_.Clear();
    std::vector<int32_t> codes = tree_view_->BuildNow();
    // The code 2 is counted three times: once for a1, once for a2 and once for the folder. All
    // three had been drawn, so the page has to take them away.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 2), 3) << "two lines and their folder";
    EXPECT_EQ(ann->Children().size(), 0u);
    EXPECT_EQ(Read(tree_->Root()).front(), "[Bob]");
}

TEST_F(TreeViewTest, LinesAndFoldersHaveTheirClassesIconsAndEscapedTexts) {
    AddCard("a1", "<b>First</b>", Values({"Ann & Co"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    Show();
    auto ann = Group(tree_->Root(), 0);
    auto book = EntryOf(ann, "a1");
    // The selection shows as a class of the line, so it has to be made before the markup is
    // fetched.
    view_->Selection()->Select(book);
    const std::string line = tree_view_->GetBookItemHtml(book);
    EXPECT_EQ(line, "<DIV id=\"" + std::to_string(book->ElementNumber) +
                        "\" class=\"treeitem  selected\"><DIV class=\"treeitem-cover\" "
                        "style='background-image: url(\"ms-appx-web:///images/Stub.jpg\");'></DIV>"
                        "<DIV class=\"treeitem-check\"></DIV><DIV class=\"treeitem-author\">Ann &amp; Co</DIV>"
                        "<DIV class=\"treeitem-title\">&lt;b&gt;First&lt;/b&gt;</DIV></DIV>");
    const int32_t first = book->ElementNumber;
    // The text up to the number takes 9 characters, so the first 12 reach into the number itself.
    // The check below compares the full number.
    EXPECT_EQ(tree_view_->GetBookItemHtml(book).substr(0, 12), line.substr(0, 12)) << "a line keeps its number";
    EXPECT_EQ(book->ElementNumber, first);

    const std::string folder = tree_view_->GetFolderHtml(ann);
    EXPECT_NE(folder.find("class=\"treefolder\""), std::string::npos);
    EXPECT_NE(folder.find("icon\">\uE181</DIV>"), std::string::npos);
    EXPECT_NE(folder.find("<DIV class=\"treefolder-title\">Ann &amp; Co</DIV>"), std::string::npos);
    // Unlike a book line, a folder is numbered anew with every call for its markup, so a number
    // kept from an earlier drawing no longer matches.
    const int32_t number = ann->ElementNumber;
    tree_view_->GetFolderHtml(ann);
    EXPECT_NE(ann->ElementNumber, number) << "a folder gets a new number every time";

    tree_view_->SetOpened(ann, true);
    EXPECT_EQ(tree_view_->GetFolderClass(ann), "treefolder folderopened");
    EXPECT_NE(tree_view_->GetFolderHtml(tree_->Root()).find("\uE1D3"), std::string::npos);
}

TEST_F(TreeViewTest, OpeningAFolderKeepsItWhereItWasOnTheScreen) {
    GroupByAuthors();
    Show();
    auto bob = Group(tree_->Root(), 1);
    tree_view_->BuildNow();
    commands_.Clear();
    tree_view_->ToggleFolder(bob, 100);
    EXPECT_TRUE(tree_view_->IsOpened(*bob));
    EXPECT_EQ(Testing::ActionCount("fo"), 1);
    EXPECT_EQ(tree_->CurrentFolder()->FirstVisible, 1);
    tree_view_->BuildNow();
    // Opening Bob adds height below its header. Its top stays at 51 + 65 = 116, so the position
    // does not move.
    EXPECT_EQ(SetScrolls(), std::vector<int32_t>{100});
}

TEST_F(TreeViewTest, TheScrollFollowsItsLineWhenAFolderAboveItOpens) {
    GroupByAuthors();
    Show();
    tree_view_->BuildNow();
    // 120 pixels down: past the root's header and the closed Ann and Bob.
    tree_view_->OnScroll(120);
    ASSERT_TRUE(tree_view_->ScrollAnchor());
    EXPECT_EQ(tree_view_->ScrollAnchor(), Group(tree_->Root(), 2));
    // The third folder has its top at 51 + 65 + 65 = 181, which is 61 pixels below the scroll
    // position of 120. This distance is what the next build keeps.
    EXPECT_EQ(tree_view_->AnchorOffset(), 61);
    EXPECT_EQ(tree_->CurrentFolder()->FirstVisible, 2);
    commands_.Clear();
    tree_view_->SetOpened(Group(tree_->Root(), 0), true);  // two books and a header more above it
    tree_view_->BuildNow();
    // Ann grows from 65 to 51 + 2 * 80 = 211 pixels, that is by 146. The anchor's top moves to
    // 327, and keeping the distance of 61 gives a position of 266.
    EXPECT_EQ(SetScrolls(), std::vector<int32_t>{120 + 51 + 2 * 80 - 65});
}

TEST_F(TreeViewTest, TheOpenedKeysArePurgedOfLostFoldersOnceInThirtyDays) {
    GroupByAuthors();
    Show();
    // No folder has the key "A=Gone". No purge time is stored yet, so the first build purges and
    // writes the time down.
    tree_->SetOpenedKeys({"A=Ann", "A=Gone"});
    tree_view_->BuildNow();
    EXPECT_EQ(tree_->OpenedKeys(), std::set<std::string>{"A=Ann"});
    EXPECT_NE(Settings::GetLong(TreeView::PurgeTimeSetting, 0), 0);

    tree_->SetOpenedKeys({"A=Ann", "A=Gone"});
    // After 29 days the lost key may stay. Two more days of virtual time make 31, past the limit,
    // and the next build purges again.
    env_.Scheduler().AdvanceBy(std::chrono::hours(24 * 29));
    tree_view_->BuildNow();
    EXPECT_EQ(tree_->OpenedKeys().size(), 2u);
    env_.Scheduler().AdvanceBy(std::chrono::hours(24 * 2));
    tree_view_->BuildNow();
    EXPECT_EQ(tree_->OpenedKeys(), std::set<std::string>{"A=Ann"});
}

TEST_F(TreeViewTest, AReleaseOnAnOpenerTogglesTheFolderAndATapOnAFolderLineToo) {
    GroupByAuthors();
    Show();
    auto ann = Group(tree_->Root(), 0);
    FolderViewPointer pointer;
    pointer.TargetClass = "treefolder-opener";
    pointer.Node = ann;
    // On the opener the release is enough; no press went before it.
    view_->OnPointerUp(pointer);
    EXPECT_TRUE(tree_view_->IsOpened(*ann));

    pointer.TargetClass = "treefolder-title";
    // On the title a press and a release at the same place make a tap. The folder is open from the
    // step before, so the tap closes it.
    view_->OnPointerDown(pointer);
    view_->OnPointerUp(pointer);
    EXPECT_FALSE(tree_view_->IsOpened(*ann));
    // Toggling is not navigating: the current folder is still the root.
    EXPECT_EQ(tree_->CurrentFolder(), tree_->Root());
}

}  // namespace
}  // namespace Folionix
