/*
 * Checks the layout that puts books on pictures of shelves, from the JSON file of a set to the
 * operations sent to the page. A test writes a set into the local folder, loads it into state
 * shared through static functions of FolderView, fills the tree, makes a view and asks for the
 * layout by name. A set has to be loaded before the layout is chosen, or the view falls back to
 * the grid. Sets that must be refused run through one parameterized test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Settings.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/FileSystem.h"
#include "tests/views/library-view/LibraryViewFixture.h"
#include "views/library-view/BookshelfLayout.h"

namespace Folionix {
namespace {

using Testing::Values;

// One row with one variant: a canvas of 1000 by 500 with a single slot at (0, 100), 300 wide and
// 200 high.
constexpr const char* kOneSlot =
    R"([[{"header":["h.png",100,74,0,0,0,0],"canvas":["c.png",1000,500],"slots":[[0,100,300,200]]}]])";

class BookshelfTest : public Testing::LibraryViewFixture {
protected:
    void WriteSet(const std::string& name, std::string_view json) {
        const std::filesystem::path folder = env_.LocalFolder() / "Bookshelves" / name;
        std::filesystem::create_directories(folder);
        FileSystem::WriteFileAtomic(folder / "BookshelfLayout.json", json);
    }
    // This hides the fixture's own Load, so tests fill the tree through the qualified
    // LibraryViewFixture::Load. An empty optional drops the loaded set.
    bool Load(std::optional<std::string> name) { return env_.Run(FolderView::LoadBookshelvesAsync(std::move(name))); }
};

TEST_F(BookshelfTest, TheMainCanvasRepeatsItsPictureWhenTheSlotsAreFull) {
    WriteSet("wood", kOneSlot);
    ASSERT_TRUE(Load("wood"));
    Settings::SetString("libraryview_tileHeight", "height500", "height250");
    AddBook("k1", "One");
    AddBook("k2", "Two");
    LibraryViewFixture::Load();
    MakeView(500);
    view_->SetLayoutType("BookshelfView");
    ASSERT_EQ(view_->LayoutType(), "BookshelfView");
    Advance(30);

    // The newest book comes first.
    std::vector<std::shared_ptr<ACardTreeNode>> shown = tree_->CurrentFolder()->Children();
    std::reverse(shown.begin(), shown.end());
    EXPECT_EQ(shown[0]->Left(), 0);
    EXPECT_EQ(shown[0]->Top(), 100);
    EXPECT_EQ(shown[0]->Width(), 136);
    EXPECT_EQ(shown[0]->Height(), 200);
    // The slot takes one book here, so the second goes to the same slot in the next copy of the
    // canvas: 0 + 1000. Two copies give the totalWidth of 2000 checked below.
    EXPECT_EQ(shown[1]->Left(), 1000);

    const std::vector<ScriptValue> operations = Updates().back();
    // Two books give two 9s; the single book of the last test gives one. The closing 10 carries
    // the shelf's fields, where the grid ends with 6.
    EXPECT_EQ(Codes(operations), (std::vector<int32_t>{3, 4, 9, 9, 5, 10}));
    const ScriptValue& shelf = operations.back();
    EXPECT_TRUE(Field(shelf, "node").IsNone());
    EXPECT_EQ(Field(shelf, "canvasBackground").AsText(), "url('ms-appdata:///local/bookshelves/c.png')");
    EXPECT_EQ(Field(shelf, "canvasWidth").AsInt32(), 1000);
    EXPECT_EQ(Field(shelf, "canvasHeight").AsInt32(), 500);
    EXPECT_EQ(Field(shelf, "totalWidth").AsInt32(), 2000);
    // The set does name a header picture, but the canvas of the open folder itself is sent without
    // one.
    EXPECT_EQ(Field(shelf, "headerBackground").AsText(), "");
    for (const char* field : {"headerLeft", "headerTop", "headerWidth", "headerHeight"})
        EXPECT_EQ(Field(shelf, field).AsInt32(), 0) << field;
}

// Both variants belong to one row. The slot of a.png is 150 wide and takes one tile of 136, so two
// books need b.png with its slots at 0 and 400. The folder then grows from 400 to 800. The extra
// key x must not stop the set from loading.
TEST_F(BookshelfTest, AFullSubFolderMovesUpAVariantAndPlacesItsBooksAgain) {
    WriteSet("two", R"([[
        {"header":["h.png",100,74,10,20,0,0],"canvas":["a.png",400,500],"slots":[[0,0,150,200]]},
        {"header":["h.png",100,74,10,20,0,0],"canvas":["b.png",800,500],"slots":[[0,0,150,200],[400,0,150,200]],"x":[1]}
    ]])");
    ASSERT_TRUE(Load("two"));
    Settings::SetString("libraryview_tileHeight", "height500", "height250");
    std::shared_ptr<ABookCard> first = AddBook("k1", "One", Values({"Ann"}));
    std::shared_ptr<ABookCard> second = AddBook("k2", "Two", Values({"Ann"}));
    LibraryViewFixture::Load();
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    MakeView(500 + 85);
    view_->SetLayoutType("BookshelfView");
    Advance(30);

    std::shared_ptr<ACardTreeNode> folder = tree_->CurrentFolder()->Children().at(0);
    EXPECT_EQ(folder->Width(), 800);
    EXPECT_EQ(folder->Height(), 500);
    std::vector<int32_t> lefts = {EntryOf(first)->Left(), EntryOf(second)->Left()};
    std::sort(lefts.begin(), lefts.end());
    EXPECT_EQ(lefts, (std::vector<int32_t>{0, 400}));
    const std::vector<ScriptValue> operations = Updates().back();
    std::vector<int32_t> codes = Codes(operations);
    auto properties = std::find(codes.begin(), codes.end(), 10);
    ASSERT_NE(properties, codes.end());
    EXPECT_EQ(*(properties + 1), 8);
    // Codes keeps the order of the operations, so the index of code 10 also finds its operation.
    const ScriptValue& shelf = operations[static_cast<size_t>(properties - codes.begin())];
    EXPECT_EQ(Field(shelf, "canvasBackground").AsText(), "url('ms-appdata:///local/bookshelves/b.png')");
    EXPECT_EQ(Field(shelf, "headerBackground").AsText(), "url('ms-appdata:///local/bookshelves/h.png')");
    EXPECT_EQ(Field(shelf, "headerLeft").AsInt32(), 10);
    EXPECT_EQ(Field(shelf, "headerTop").AsInt32(), 20);
    EXPECT_EQ(Field(shelf, "headerWidth").AsInt32(), 100);
    EXPECT_EQ(Field(shelf, "headerHeight").AsInt32(), 74);
    EXPECT_EQ(Field(shelf, "canvasHeight").AsInt32(), 500);
}

// Sets the layout cannot place books in: each would loop for ever, index
// past the end or divide by zero.
struct RefusedSet {
    // Becomes the last part of the test's name, so it may hold nothing but letters, digits and
    // underscores.
    const char* name;
    const char* json;
};
class RefusedSetTest : public BookshelfTest, public ::testing::WithParamInterface<RefusedSet> {};

TEST_P(RefusedSetTest, IsNotLoadedAndTheViewStaysOnTheGrid) {
    EXPECT_THROW(ParseBookshelfSet(GetParam().json), std::invalid_argument);
    WriteSet("good", kOneSlot);
    ASSERT_TRUE(Load("good"));
    WriteSet("bad", GetParam().json);
    EXPECT_FALSE(Load("bad"));
    ASSERT_NE(FolderView::LoadedBookshelves(), nullptr);
    EXPECT_EQ(FolderView::LoadedBookshelves()->Name, "good");

    // Drops the good set first. With it still loaded, the view could take the bookshelf layout and
    // the fallback to the grid would not be seen.
    ASSERT_TRUE(Load(std::nullopt));
    EXPECT_FALSE(Load("bad"));
    LibraryViewFixture::Load();
    MakeView();
    view_->SetLayoutType("BookshelfView");
    EXPECT_EQ(view_->LayoutType(), "GridView");
}

// In the first case the slot is 200 high and 100 wide, while the first test gets a tile 136 wide
// from a slot of that height, so not even one book fits.
INSTANTIATE_TEST_SUITE_P(
    Sets, RefusedSetTest,
    ::testing::Values(
        RefusedSet{"SlotNarrowerThanATile",
                   R"([[{"header":["h.png",100,74,0,0,0,0],"canvas":["c.png",1000,500],"slots":[[0,0,100,200]]}]])"},
        RefusedSet{"NoSlots", R"([[{"header":["h.png",100,74,0,0,0,0],"canvas":["c.png",1000,500],"slots":[]}]])"},
        RefusedSet{"ZeroCanvasHeight",
                   R"([[{"header":["h.png",100,74,0,0,0,0],"canvas":["c.png",1000,0],"slots":[[0,0,300,200]]}]])"},
        RefusedSet{"ZeroHeaderHeight",
                   R"([[{"header":["h.png",100,0,0,0,0,0],"canvas":["c.png",1000,500],"slots":[[0,0,300,200]]}]])"},
        RefusedSet{"NoVariants", "[[]]"}, RefusedSet{"NoRows", "[]"},
        RefusedSet{"NotJson", "[[{\"header\":"}, RefusedSet{"NegativeSlot",
                   R"([[{"header":["h.png",100,74,0,0,0,0],"canvas":["c.png",1000,500],"slots":[[0,0,-300,200]]}]])"},
        RefusedSet{"ShortCanvas", R"([[{"header":["h.png",100,74,0,0,0,0],"canvas":["c.png"],"slots":[[0,0,300,200]]}]])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BookshelfTest, ASetIsReadOnceAndItsNameNeverLeavesTheBookshelvesFolder) {
    WriteSet("wood", kOneSlot);
    ASSERT_TRUE(Load("wood"));
    // With the folder gone, the second load can succeed only from memory.
    std::filesystem::remove_all(env_.LocalFolder() / "Bookshelves" / "wood");
    EXPECT_TRUE(Load("wood"));
    EXPECT_FALSE(Load("missing"));

    // This is the file the name ".." would reach, as Bookshelves/../BookshelfLayout.json. The load
    // must fail although the file exists, so the name itself has to be refused.
    FileSystem::WriteFileAtomic(env_.LocalFolder() / "BookshelfLayout.json", kOneSlot);
    for (const char* name : {"..", "../Bookshelves/x", "a/b", ""}) EXPECT_FALSE(Load(std::string(name))) << name;
    EXPECT_EQ(FolderView::LoadedBookshelves()->Name, "wood");
}

TEST_F(BookshelfTest, ARowCountWithoutShelvesLaysOutAsTheGrid) {
    WriteSet("wood", kOneSlot);  // shelves for one row only
    ASSERT_TRUE(Load("wood"));
    AddBook("k1", "One");
    LibraryViewFixture::Load();
    MakeView();
    view_->SetLayoutType("BookshelfView");
    Advance(30);
    EXPECT_EQ(Codes(Updates().back()), (std::vector<int32_t>{3, 4, 9, 5, 6}));
}

}  // namespace
}  // namespace Folionix
