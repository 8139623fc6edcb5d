/*
 * Drives FolderView on virtual time and checks the page commands, node positions and stored
 * settings that result. A test adds books, calls Load and makes the view; Render only schedules a
 * build, and the build runs once Advance has moved the clock past the delay. A build ends in an
 * updateFolderView command whose operation codes show what was drawn, and a setScroll command may
 * follow it. Tests clear the recorder between steps so that counts cover only what came after.
 */
#include <gtest/gtest.h>

#include "foundation/Settings.h"
#include "library/requests/CloudDownload.h"
#include "library/script/CardTreeMembers.h"
#include "library/tree/CardTreeNodes.h"
#include "tests/support/ConnectionScope.h"
#include "tests/views/library-view/LibraryViewFixture.h"
#include "views/library-view/CardTreeSelection.h"
#include "views/library-view/FlowLayout.h"
#include "views/library-view/FolderViewOperations.h"
#include "views/page/Html.h"

namespace Folionix {
namespace {

using Testing::LibraryViewFixture;
using Testing::PageCommandRecorder;
using Testing::Values;

class FolderViewTest : public LibraryViewFixture {};

// ---- Delayed rendering on virtual time

TEST_F(FolderViewTest, RequestsWithinTheDelayMakeOneBuildWithTheFullOperationList) {
    AddBook("k1", "One");
    Load();
    view_ = FolderView::Create(tree_, 1366, 768);
    recorder_.Clear();

    for (int i = 0; i < 10; ++i) {
        view_->Render();
        Advance(1);
    }
    // Ten requests took 10 ms of virtual time, less than the 30 ms delay, so nothing has been
    // built yet.
    EXPECT_TRUE(Updates().empty());
    Advance(30);

    std::vector<std::vector<ScriptValue>> updates = Updates();
    ASSERT_EQ(updates.size(), 1u);
    // Setup, open main folder, one book tile (9), close main folder, canvas size.
    EXPECT_EQ(Codes(updates[0]), (std::vector<int32_t>{3, 4, 9, 5, 6}));
    // One column of 155-pixel tiles with a 20-pixel gap on either side: 20 + 155 + 20 = 195.
    EXPECT_EQ(Field(updates[0][4], "size").AsInt32(), 195);
    EXPECT_TRUE(Field(updates[0][0], "horizontal").AsBool());
    const PageCommandRecorder::Command* scroll = Last("setScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->Text("elementId"), "FolderView");
    // The scroll target is the first visible tile's left edge less 30 pixels: 20 - 30 = -10.
    EXPECT_EQ(scroll->Field("position").AsInt32(), -10);
    std::vector<std::string> names = Names();
    auto update = std::find(names.begin(), names.end(), "updateFolderView");
    // The search starts at the update, so it succeeds only if the scroll is raised after the
    // operation list.
    EXPECT_NE(std::find(update, names.end(), "setScroll"), names.end());
}

TEST_F(FolderViewTest, TheFirstBuildEmptiesTheCanvasAndLaterUnchangedBuildsSendTheFrame) {
    AddBook("k1", "One");
    Load();
    MakeView();
    Advance(30);
    std::vector<std::string> names = Names();
    auto update = std::find(names.begin(), names.end(), "updateFolderView");
    ASSERT_NE(update, names.end());
    const auto& commands = recorder_.commands;
    auto emptied = std::find_if(commands.begin(), commands.end(), [](const auto& command) {
        return command.name == "insertAdjacentHtml" && command.Text("elementId") == "MainCanvas";
    });
    ASSERT_NE(emptied, commands.end());
    // Emptying has to come before the update; done afterwards it would wipe out the tiles the
    // update had just drawn.
    EXPECT_LT(emptied - commands.begin(), update - names.begin());

    recorder_.Clear();
    view_->Render();
    Advance(30);
    ASSERT_EQ(Updates().size(), 1u);
    // No code 9 this time: the tile is unchanged and still on the page, so only the frame
    // operations are sent.
    EXPECT_EQ(Codes(Updates()[0]), (std::vector<int32_t>{3, 4, 5, 6}));
    EXPECT_EQ(Count("insertAdjacentHtml"), 0u);
}

TEST_F(FolderViewTest, ARequestSoonAfterABuildWaitsThreeSeconds) {
    // A static setting, so it is not tied to this view and stays in force until
    // ResetRenderInterval is called below.
    FolderView::SetMinRenderInterval(1000);
    AddBook("k1", "One");
    Load();
    MakeView();
    Advance(30);
    recorder_.Clear();
    Advance(500);
    // This request comes about 500 ms after the last build, inside the 1000 ms interval, so it is
    // put off by 3000 ms: still nothing at 2999, a build at 3000.
    view_->Render();
    Advance(2999);
    EXPECT_TRUE(Updates().empty());
    Advance(1);
    EXPECT_EQ(Updates().size(), 1u);

    // Once the interval is reset, every request waits 30 ms.
    FolderView::ResetRenderInterval();
    recorder_.Clear();
    view_->Render();
    Advance(30);
    EXPECT_EQ(Updates().size(), 1u);
}

TEST_F(FolderViewTest, ARequestDuringABuildBuildsOnceMoreTwoSecondsLater) {
    AddBook("k1", "One");
    Load();
    MakeView();
    Advance(30);
    recorder_.Clear();
    int requests = 0;
    int64_t token = Html::AddEventHandler("updateFolderView", [&](const ScriptValue&, const ScriptValue&) {
        // Runs while the build is raising its own update. Only the first update asks for another
        // build; without the counter each build would request the next one and the count would
        // never settle at two.
        if (requests++ == 0) view_->Render();
    });
    view_->Render();
    Advance(30);
    EXPECT_EQ(Updates().size(), 1u);
    Advance(1999);
    EXPECT_EQ(Updates().size(), 1u);
    // Passes the two-second mark with some room, as the delay counts from the build and not from
    // the start of the test.
    Advance(40);
    EXPECT_EQ(Updates().size(), 2u);
    // The handler captures locals of this test by reference, so it must be gone before they are.
    Html::RemoveEventHandler("updateFolderView", token);
}

TEST_F(FolderViewTest, AClosedViewDropsItsScheduledBuildAndIgnoresRequests) {
    AddBook("k1", "One");
    Load();
    MakeView();
    // Closing comes before the 30 ms delay has passed, while the first build is still pending.
    view_->Close();
    Advance(100);
    view_->Render();
    Advance(100);
    EXPECT_TRUE(Updates().empty());
    // Closing also gives up the view's place as the current one.
    EXPECT_EQ(FolderView::Current(), nullptr);
}

// A build that finds the tree layout in place when it ends drops its list:
// its operations never reach the tree's.
TEST_F(FolderViewTest, AGridBuildOvertakenByTheTreeLayoutDropsItsOperations) {
    AddBook("k1", "One");
    Load();
    MakeView();
    Advance(30);
    recorder_.Clear();
    bool switched = false;
    int64_t token = Html::AddEventHandler("replaceClass", [&](const ScriptValue&, const ScriptValue& argument) {
        if (switched) return;
        // Replacing the row-count class is a step of the grid build that comes before its list is
        // flushed, so switching the layout here lands in the middle of that build.
        if (Field(argument, "newClasses").AsText().starts_with("row-count-")) {
            // Set before the call, so that a replaceClass raised from inside SetLayoutType cannot
            // switch a second time.
            switched = true;
            view_->SetLayoutType("TreeView");
        }
    });
    view_->Render();
    Advance(30);
    Html::RemoveEventHandler("replaceClass", token);
    EXPECT_TRUE(switched);
    EXPECT_EQ(view_->LayoutType(), "TreeView");
    // The grid codes seen in these tests are single digits, while the tree layout starts at 101
    // and ends at 105, so a limit of 100 tells the two apart.
    for (const auto& update : Updates())
        for (int32_t code : Codes(update)) EXPECT_GT(code, 100) << "a grid operation reached the page";
}

// ---- Geometry

struct TileCase {
    // The canvas height in pixels that the rows have to share.
    int32_t extent;
    int32_t rows;
    int32_t width;
    int32_t height;
};
class TileSizeTest : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileSizeTest, FitsTheRowsWithSinglePrecisionProducts) {
    const TileCase c = GetParam();
    FlowLayout::TileSize size = FlowLayout::ComputeTileSize(c.extent, c.rows);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
}

// The heights fit an even split after 20-pixel gaps above, between and below the rows, rounded
// down: three rows give (768 - 80) / 3 = 229, one row 768 - 40 = 728. Two rows would give 354, but
// the single-precision product falls just short and is cut to 353. An extent of 0 gives an empty
// tile, not a negative one.
INSTANTIATE_TEST_SUITE_P(Canvases, TileSizeTest,
                         ::testing::Values(TileCase{768, 3, 155, 229},  // main canvas
                                           TileCase{768, 2, 240, 353},  // 2.36f * 150 is just under 354
                                           TileCase{768 - 40 - 85, 3, 127, 187},  // a sub-folder
                                           TileCase{768, 1, 495, 728}, TileCase{768, 6, 70, 104},
                                           TileCase{0, 3, 0, 0}));

class FolderLayoutTest : public LibraryViewFixture {
protected:
    // Authors grouped at the first level, books below.
    void GroupByAuthors() {
        // Level 0 is the root's own rule. A failing ASSERT leaves only this helper, and the
        // calling test goes on.
        ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    }
};

TEST_F(FolderLayoutTest, ASubFolderTakesAColumnOfItsOwnAndIsCutAtTheColumnLimit) {
    for (int i = 0; i < 4; ++i) AddBook("a" + std::to_string(i), "A" + std::to_string(i), Values({"Ann"}));
    AddBook("b0", "B0", Values({"Bob"}));
    Load();
    GroupByAuthors();
    // Limits a sub-folder to one visible column, which Ann's four books exceed and Bob's single
    // book does not.
    Settings::SetLong("libraryview_columncount", 1, 9999);
    MakeView();
    Advance(30);

    std::shared_ptr<CardGroup> root = tree_->CurrentFolder();
    ASSERT_EQ(root->Children().size(), 2u);
    std::shared_ptr<ACardTreeNode> ann = root->Children()[0];
    std::shared_ptr<ACardTreeNode> bob = root->Children()[1];
    // Ann's four books need two columns of three: one column shows.
    EXPECT_EQ(ann->Left(), 20);
    EXPECT_EQ(ann->Top(), 20);
    EXPECT_EQ(ann->Width(), 167);  // the cut column's offset: 20 + 127 + 20
    // Ann's left edge, her width and a 20-pixel gap: 207, the value the style text repeats below.
    EXPECT_EQ(bob->Left(), 20 + 167 + 20);
    // Bob's one column needs 20 + 127 + 20 on its own, the same as Ann's after the cut.
    EXPECT_EQ(bob->Width(), 167);
    // The 85 is the 74-pixel header row plus the 11-pixel bottom row of the folder's grid, and the
    // 40 is a 20-pixel gap above and below: 643 in all.
    EXPECT_EQ(bob->Height(), 768 - 85 - 40);

    ASSERT_EQ(Updates().size(), 1u);
    const std::vector<ScriptValue> operations = Updates()[0];
    // Code 7 opens a sub-folder and 8 closes it. Ann's four books lie between the first pair,
    // Bob's one between the second.
    EXPECT_EQ(Codes(operations), (std::vector<int32_t>{3, 4, 7, 9, 9, 9, 9, 8, 7, 9, 8, 5, 6}));
    int hidden = 0;
    // Indexes 3 to 6 are Ann's books. The one past the column limit is still sent, but marked
    // hidden.
    for (size_t i = 3; i <= 6; ++i) hidden += Field(operations[i], "hidden").AsBool();
    EXPECT_EQ(hidden, 1);
    // The closing operation carries the folder's class and styles: index 7 closes Ann, who was
    // cut, and index 10 closes Bob.
    EXPECT_EQ(Field(operations[7], "cssClass").AsText(), "treefolder overflown");
    EXPECT_EQ(Field(operations[10], "cssClass").AsText(), "treefolder");
    EXPECT_EQ(Field(operations[10], "positionStyle").AsText(), "left:207px; top:20px; -ms-grid-rows:74px 1fr 11px;");
    EXPECT_EQ(Field(operations[10], "widthStyle").AsText(), "width:167px;");
    EXPECT_EQ(Field(operations[10], "sizeStyle").AsText(), "width:167px; height:643px;");
    // The canvas ends 20 pixels after Bob's right edge: 207 + 167 + 20 = 394.
    EXPECT_EQ(Field(operations[12], "size").AsInt32(), 207 + 20 + 167);
}

TEST_F(FolderViewTest, BooksThatLeaveTheViewLoseTheirElements) {
    std::shared_ptr<ABookCard> cloudOnly = AddBook("k1", "One");
    AddBook("k2", "Two");
    Load();
    MakeView();
    Advance(30);
    std::shared_ptr<CardEntry> entry = EntryOf(cloudOnly);
    ASSERT_NE(entry, nullptr);
    (void)view_->GetBookItemHtml(entry);
    // Once its HTML has been made, the entry carries an element number. The removal operation has
    // to name exactly this number, so it is kept here before the build resets it.
    const int32_t number = entry->ElementNumber;
    ASSERT_NE(number, 0);
    recorder_.Clear();

    // Without this flag the book exists in the cloud only, so hiding cloud books takes it out of
    // the view. SetShowCloud schedules the build itself; no Render call is needed.
    cloudOnly->SetStatusFlag(ACard::IsAvailableOffLine, false);
    view_->SetShowCloud(false);
    Advance(30);
    ASSERT_EQ(Updates().size(), 1u);
    const std::vector<ScriptValue> operations = Updates()[0];
    std::vector<int32_t> codes = Codes(operations);
    auto removal = std::find(codes.begin(), codes.end(), 2);
    ASSERT_NE(removal, codes.end());
    EXPECT_EQ(Field(operations[static_cast<size_t>(removal - codes.begin())], "elementId").AsText(),
              std::to_string(number));
    // The book that stays keeps its element and is not drawn again.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 9), 0);
    // Zero means the entry has no element on the page.
    EXPECT_EQ(entry->ElementNumber, 0);
}

TEST_F(FolderViewTest, AFolderChangeEmptiesTheCanvasInsteadOfRemovingElements) {
    std::shared_ptr<ABookCard> card = AddBook("k1", "One", Values({"Ann"}));
    Load();
    MakeView();
    Advance(30);
    std::shared_ptr<CardEntry> entry = EntryOf(card);
    (void)view_->GetBookItemHtml(entry);
    ASSERT_NE(entry->ElementNumber, 0);
    recorder_.Clear();

    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    view_->Render();
    Advance(30);
    ASSERT_EQ(Updates().size(), 1u);
    std::vector<int32_t> codes = Codes(Updates()[0]);
    // The entry had an element, yet no removal is sent for it: emptying the canvas once has
    // already taken every element away.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 2), 0);
    // The old tile went with the canvas, so the book is drawn afresh inside its new author folder.
    EXPECT_EQ(codes, (std::vector<int32_t>{3, 4, 7, 9, 8, 5, 6}));
    EXPECT_EQ(Count("insertAdjacentHtml"), 1u);
}

// ---- First visible child

TEST_F(FolderViewTest, ADescendingFolderRestoresTheChildItsScrollStored) {
    for (int i = 0; i < 12; ++i) AddBook("k" + std::to_string(i), "B" + std::to_string(i));
    Load();
    MakeView();
    Advance(30);
    std::shared_ptr<CardGroup> root = tree_->CurrentFolder();
    // The case depends on descending being the order a folder starts with, so that is checked
    // first.
    ASSERT_EQ(root->Rule()->SortOrder(), SortOrderEnum::Descending);
    // Columns of three tiles 175 pixels apart: scrolled past two columns,
    // the seventh tile shown is the first visible one.
    view_->OnScroll(2 * 175 + 10, 0, 0);
    // FirstVisible counts from 0 in the order shown: two full columns of three have been passed,
    // so the next tile is 6.
    EXPECT_EQ(root->FirstVisible, 6);
    recorder_.Clear();
    view_->Render();
    Advance(30);
    const PageCommandRecorder::Command* scroll = Last("setScroll");
    ASSERT_NE(scroll, nullptr);
    // The seventh tile shown starts the third column.
    EXPECT_EQ(scroll->Field("position").AsInt32(), 20 + 2 * 175 - 30);
}

TEST_F(FolderViewTest, AnEmptyFolderAndAViewWithoutArgumentsDoNotFail) {
    Load();
    MakeView();
    Advance(30);
    ASSERT_EQ(Updates().size(), 1u);
    EXPECT_EQ(Codes(Updates()[0]), (std::vector<int32_t>{3, 4, 5, 6}));
    // With no tile to scroll to the position is 0, not the -10 a first tile would give.
    EXPECT_EQ(Last("setScroll")->Field("position").AsInt32(), 0);
    view_->OnScroll(100, 0, 0);

    // A view made without arguments has nothing to build. Each call below has to return without
    // effect, so even the request for the tree layout leaves it a grid with no operations.
    std::shared_ptr<FolderView> empty = FolderView::CreateEmpty();
    empty->Render();
    empty->OnScroll(10, 0, 0);
    empty->SetLayoutType("TreeView");
    empty->ClearSelection();
    EXPECT_TRUE(empty->GetSelectedKeys().empty());
    EXPECT_EQ(empty->LayoutType(), "GridView");
    Advance(100);
    EXPECT_EQ(empty->BuildNow(), std::vector<int32_t>{});
    empty->Close();
}

// ---- Options

TEST_F(FolderViewTest, RowCountIsStoredAsItsTileHeightAndReplacesTheRowClass) {
    Load();
    MakeView();
    Advance(30);
    view_->SetRowCount(6);
    // The setting holds the name of a tile height, not the number of rows.
    EXPECT_EQ(Settings::GetString("libraryview_tileHeight", "none"), "height120");
    Advance(30);
    const PageCommandRecorder::Command* rows = Last("replaceClass");
    ASSERT_NE(rows, nullptr);
    // All six classes are listed as old ones, so the page needs no knowledge of which row count
    // was set before.
    EXPECT_EQ(rows->Text("oldClasses"), "row-count-1 row-count-2 row-count-3 row-count-4 row-count-5 row-count-6");
    EXPECT_EQ(rows->Text("newClasses"), "row-count-6");
    view_->SetRowCount(3);
    // Three rows is the default, so the entry is taken out of the settings and the read falls back
    // to "none".
    EXPECT_EQ(Settings::GetString("libraryview_tileHeight", "none"), "none");
    Advance(30);
    EXPECT_EQ(Last("replaceClass")->Text("newClasses"), "row-count-3");
}

TEST_F(FolderViewTest, BookshelvesBeforeAnySetLeaveTheLayoutButEmptyTheCanvasAndRender) {
    Load();
    MakeView();
    Advance(30);
    recorder_.Clear();
    view_->SetLayoutType("BookshelfView");
    EXPECT_EQ(view_->LayoutType(), "GridView");
    // The refused layout is not stored either, so the read returns its fallback.
    EXPECT_EQ(Settings::GetString("libraryview_layoutType", "unset"), "unset");
    // The canvas is emptied at once, before the clock moves; the build follows after the usual
    // delay.
    EXPECT_EQ(Count("insertAdjacentHtml"), 1u);
    Advance(30);
    EXPECT_EQ(Updates().size(), 1u);
}

TEST_F(FolderViewTest, TheTreeLayoutIsStoredAndGridComesBack) {
    Load();
    MakeView();
    view_->SetLayoutType("TreeView");
    EXPECT_EQ(view_->LayoutType(), "TreeView");
    EXPECT_EQ(Settings::GetString("libraryview_layoutType", "unset"), "TreeView");
    // A name the view does not know means the grid. As the default layout it is stored by removing
    // the setting.
    view_->SetLayoutType("something else");
    EXPECT_EQ(view_->LayoutType(), "GridView");
    EXPECT_EQ(Settings::GetString("libraryview_layoutType", "unset"), "unset");
}


TEST_F(FolderViewTest, TheCardTreeAnswersTheSyncStatusOfTheViewsSelection) {
    // Offline, a book that was uploaded cannot be deleted; one on the device only can.
    Testing::ConnectionScope offline(NetworkLevel::Disconnected);
    auto uploaded = AddBook("k1", "One");
    auto deviceOnly = AddBook("k2", "Two");
    // Turns the second book into one that is on the device only; the first keeps its uploaded
    // flag.
    deviceOnly->SetStatusFlag(ACard::WasUploadedToCloud, false);
    Load();
    MakeView();
    Advance(30);
    const ScriptValue view = ScriptConvert<std::shared_ptr<FolderView>>::To(view_);
    const ScriptObject tree = ScriptConvert<std::shared_ptr<CardTree>>::To(tree_).AsObject();
    auto status = [&](const ScriptValue& argument) {
        return ScriptRegistry::Global().Call(tree, "getSelectionSyncStatus", std::vector{argument});
    };
    EXPECT_EQ(status(view).value.AsInt32(), 0);  // nothing selected

    view_->Selection()->Select(EntryOf(uploaded));
    EXPECT_EQ(status(view).value.AsInt32(), BookSyncStatus::CanRemoveFromDevice | BookSyncStatus::CanStartReading);
    view_->Selection()->Select(EntryOf(deviceOnly));
    // Select adds to the selection, so both books are selected now. CanDelete appears although the
    // uploaded book cannot be deleted: one deletable book is enough.
    EXPECT_EQ(status(view).value.AsInt32(),
              BookSyncStatus::CanRemoveFromDevice | BookSyncStatus::CanStartReading | BookSyncStatus::CanDelete);

    // An argument that is not a view gives a failed result instead of a status.
    EXPECT_FALSE(status(ScriptValue::Text("a view")).IsOk());
}

TEST_F(FolderViewTest, TheDownloadCommandAsksForTheSelectedBooksOrTheOneGivenAndClearsTheSelection) {
    // On a metered connection a download first waits for the user's answer, so the books asked for
    // can be read from the waiting list.
    Testing::ConnectionScope metered(NetworkLevel::Metered);
    auto one = AddBook("k1", "One");
    auto two = AddBook("k2", "Two");
    AddBook("k3", "Three");
    Load();
    MakeView();
    Advance(30);
    view_->Selection()->Select(EntryOf(one));
    view_->Selection()->Select(EntryOf(two));
    recorder_.Clear();

    // The text "null" stands for no key given, so the selected books are used.
    env_.Run(view_->DownloadBooksAsync("null"));
    ASSERT_NE(Last("showDialog"), nullptr);
    EXPECT_EQ(Last("showDialog")->Text("message"), "lib_msg_downloadOnMeteredConnection");
    // The selection is cleared as soon as the question is put, without waiting for the answer.
    EXPECT_TRUE(view_->Selection()->Selected().empty());
    for (const char* key : {"k1", "k2"}) EXPECT_TRUE(IsDownloadAwaitingConfirmation(tree_->Library(), key)) << key;

    // A key of its own replaces the books waiting for the answer.
    env_.Run(view_->DownloadBooksAsync("k3"));
    EXPECT_FALSE(IsDownloadAwaitingConfirmation(tree_->Library(), "k1"));
    EXPECT_TRUE(IsDownloadAwaitingConfirmation(tree_->Library(), "k3"));
}

}  // namespace
}  // namespace Folionix
