/*
 * Checks the HTML and styles FolderView makes for book and folder tiles, and the sync class it
 * derives from a card's flags. A tile's markup contains its size and position, so the view must
 * have been built once before the markup is asked for; LaidOut does this by loading the tree,
 * making the view and advancing the clock. Whole strings are compared where the exact markup
 * matters, fragments where only the escaping or a single block does.
 */
#include <gtest/gtest.h>

#include "foundation/Settings.h"
#include "library/tree/CardTreeNodes.h"
#include "tests/views/library-view/LibraryViewFixture.h"

namespace Folionix {
namespace {

using Testing::Values;

class LibraryTilesTest : public Testing::LibraryViewFixture {
protected:
    // A 32-character key; it also names the book's directory in the cover address.
    const std::string key_ = std::string("0123456789abcdef") + "0123456789abcdef";

    // The card has to be added before this runs, because Load comes first. The entry is returned
    // with its layout already computed.
    std::shared_ptr<CardEntry> LaidOut(const std::shared_ptr<ABookCard>& card) {
        Load();
        MakeView();
        Advance(30);
        return EntryOf(card);
    }
};

TEST_F(LibraryTilesTest, ABookWithACoverOnTheDeviceIsItsCoverAlone) {
    std::shared_ptr<CardEntry> entry = LaidOut(AddBook(key_, "Title", Values({"Ann"}), "CoverImage.png"));
    ASSERT_NE(entry, nullptr);
    const std::string html = view_->GetBookItemHtml(entry);
    const std::string id = std::to_string(entry->ElementNumber);
    // The size and position are those of the first of three rows in a 768-pixel canvas: 155 by 229
    // at 20, 20. With a cover there is no book-information block.
    EXPECT_EQ(html, "<DIV id=\"" + id +
                        "\" class=\"treeitem \" style=\"background-image: url('ms-appdata:///local/library/" + key_ +
                        "/CoverImage.png'); width:155px; height:229px; left:20px; top:20px;\"><DIV "
                        "class=\"treeitem-check\"></DIV></DIV>");
    // The element number stays the node's.
    EXPECT_EQ(view_->GetBookItemHtml(entry), html);
}

TEST_F(LibraryTilesTest, ABookWithoutACoverShowsItsEscapedAuthorAndTitleInItsColour) {
    std::shared_ptr<CardEntry> entry =
        LaidOut(AddBook(key_, "<img src=x onerror=alert(1)>", Values({"Ann & <b>Bob</b>"})));
    ASSERT_NE(entry, nullptr);
    const std::string html = view_->GetBookItemHtml(entry);
    EXPECT_NE(html.find("<DIV class=\"book-information\" style=\"background:RosyBrown\"><DIV class=\"book-author\">"
                        "Ann &amp; &lt;b&gt;Bob&lt;/b&gt;</DIV><DIV class=\"book-title\">"
                        "&lt;img src=x onerror=alert(1)&gt;</DIV></DIV></DIV>"),
              std::string::npos)
        << html;
    // A raw tag anywhere in the tile would mean the title had become an element instead of text.
    EXPECT_EQ(html.find("<img"), std::string::npos);
}

TEST_F(LibraryTilesTest, DetailsShowTheInformationBlockOverTheCover) {
    Settings::SetBool("libraryview_showDetails", true, false);
    std::shared_ptr<CardEntry> entry = LaidOut(AddBook(key_, "Title", Values({"Ann"}), "CoverImage.png"));
    // The same book shows its cover alone by default; the setting adds the block.
    EXPECT_NE(view_->GetBookItemHtml(entry).find("book-information"), std::string::npos);
}

TEST_F(LibraryTilesTest, ACoverAddressCannotLeaveTheStyle) {
    std::shared_ptr<CardEntry> entry = LaidOut(AddBook("k1", "T", std::nullopt, "it's (1)\".png"));
    const std::string style = view_->GetBookTileStyle(entry);
    // Searching backwards from position 0 makes this a test of the beginning. The apostrophe must
    // be encoded, as it would otherwise close the quoted address.
    EXPECT_EQ(style.rfind("background-image: url('ms-appdata:///local/library/k1/it%27s%20", 0), 0u) << style;
    EXPECT_NE(style.find("%281%29%22.png')"), std::string::npos) << style;
}

TEST_F(LibraryTilesTest, FolderTilesEscapeTheirTitleAndSpaceItsSlashes) {
    AddBook("k1", "T", Values({"<b>A/B</b>"}));
    Load();
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    MakeView();
    Advance(30);
    std::shared_ptr<ACardTreeNode> folder = tree_->CurrentFolder()->Children().at(0);
    ASSERT_TRUE(folder->IsGroup());
    const std::string html = view_->GetFolderHtml(folder);
    const std::string id = std::to_string(folder->ElementNumber);
    // A space follows each slash of the title, also the one in its closing tag, which becomes
    // "&lt;/ b&gt;". Unlike a book tile, the folder's markup carries no size or position.
    EXPECT_EQ(html, "<DIV id=\"" + id +
                        "\" class=\"treefolder\" style=\"-ms-grid-rows:74px 1fr 11px;\"><DIV class=\"treefolder-header\">"
                        "<SPAN class=\"treefolder-check\"></SPAN>&lt;b&gt;A/ B&lt;/ b&gt;</DIV><DIV "
                        "class=\"treefolder-canvas\"></DIV></DIV>");
    // A folder's element is made anew every time.
    (void)view_->GetFolderHtml(folder);
    EXPECT_EQ(folder->ElementNumber, std::stoi(id) + 1);
    EXPECT_EQ(view_->GetFolderClass(folder, false), "treefolder");
    EXPECT_EQ(view_->GetFolderClass(folder, true), "treefolder overflown");
}

// One combination of card flags and cloud state, with the class expected for it; an empty class
// means no sync mark.
struct SyncCase {
    uint32_t flags;
    bool cloudAttached;
    const char* syncClass;
};
class SyncClassTest : public Testing::LibraryViewFixture, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncClassTest, FollowsTheFirstFlagThatApplies) {
    const SyncCase c = GetParam();
    auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), "k");
    // Clears every flag first, so that those a new card starts with cannot affect the case.
    card->SetStatusFlag(0xFFFFFFFF, false);
    card->SetStatusFlag(c.flags, true);
    EXPECT_EQ(FolderView::SyncClassOf(*card, c.cloudAttached), c.syncClass);
}

// The cases fix the precedence: an unauthorized book wins over an upload error, and an upload
// error over being available offline. With no cloud attached, a sync error gives the empty class,
// though a card without any flag is cloud-only either way. Not being uploaded shows only while a
// cloud is attached.
INSTANTIATE_TEST_SUITE_P(
    Flags, SyncClassTest,
    ::testing::Values(SyncCase{ACard::IsAvailableOffLine | ACard::WasUploadedToCloud, true, ""},
                      SyncCase{ACard::IsAvailableOffLine, true, "sync-not-uploaded"},
                      SyncCase{ACard::IsAvailableOffLine, false, ""},
                      SyncCase{0, true, "sync-cloud-only"}, SyncCase{0, false, "sync-cloud-only"},
                      SyncCase{ACard::IsAvailableOffLine | ACard::SyncError_UploadBook, true, "sync-not-synced"},
                      SyncCase{ACard::SyncError_SyncMarks, false, ""},
                      SyncCase{ACard::UnauthorizedBook | ACard::SyncError_UploadBook, true, "sync-unauthorizedBook"}));

// A changed card, or a changed sync class, is drawn again at the next build.
TEST_F(LibraryTilesTest, AChangedCardIsDrawnAgain) {
    std::shared_ptr<ABookCard> card = AddBook("k1", "T");
    AddBook("k2", "U");
    Load();
    MakeView();
    Advance(30);
    recorder_.Clear();
    card->SetTitle("V");
    card->SetDateModified(DateTime(2015, 1, 1));
    // Passes the changed card to the tree before the next build is requested.
    tree_->AcceptCardChange(card);
    view_->Render();
    Advance(30);
    ASSERT_EQ(Updates().size(), 1u);
    const std::vector<ScriptValue> operations = Updates()[0];
    // A single code 9 for two books: only the changed card is drawn again, the other keeps its
    // element.
    EXPECT_EQ(Codes(operations), (std::vector<int32_t>{3, 4, 9, 5, 6}));
}

}  // namespace
}  // namespace Folionix
