/*
 * Checks the computations behind the tree layout: the key of a folder, which line stands at an
 * index or a pixel offset, and the markup of lines and folders. The outline keeps no state of its
 * own here; the tests pass in the root and a function that tells which folders are open. Line
 * positions follow from fixed heights, so the expected offsets can be added up by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "tests/views/library-view/LibraryMenusFixture.h"
#include "views/library-view/TreeOutline.h"

namespace Folionix {
namespace {

class TreeOutlineTest : public Testing::LibraryMenusFixture {
protected:
    // Root by authors: [Ann] a2 a1 (newest first), [Bob] b1, [no author] none.
    void SetUp() override { AddAuthorsLibrary(); }
    // The returned function holds its own copy of the set, but the folders in it are bare pointers
    // that the tree must keep alive. The tests list the root too, as it is asked about like other
    // folders.
    TreeOutline::IsOpened Opened(std::set<const CardGroup*> groups) {
        return [groups](const CardGroup& group) { return groups.count(&group) > 0; };
    }
    // A folder gives its display name, a book its id and a missing line "-", so that a mixed
    // outline can be compared as a list of texts.
    std::string Name(const std::shared_ptr<ACardTreeNode>& node) {
        if (!node) return "-";
        if (node->IsGroup()) return static_cast<CardGroup&>(*node).GetDisplayName();
        return static_cast<CardEntry&>(*node).Card()->Id();
    }

};

TEST_F(TreeOutlineTest, FolderKeysNameTheParentPropertyAndTheValue) {
    EXPECT_EQ(TreeOutline::FolderKey(*tree_->Root()), "/");
    EXPECT_EQ(TreeOutline::FolderKey(*ann_), "A=Ann");
    // The key of the folder for books without an author holds a fixed word, while its display name
    // is a localized text. Stored keys therefore survive a change of language.
    EXPECT_EQ(TreeOutline::FolderKey(*undef_), "A=Undefined");
}

TEST_F(TreeOutlineTest, LinesAreCountedInDisplayOrderThroughOpenedFolders) {
    auto opened = Opened({tree_->Root().get(), ann_.get()});
    std::vector<std::string> lines;
    // The loop runs one index past the five lines to see that no line is returned there.
    for (int32_t i = 0; i < 6; ++i) lines.push_back(Name(TreeOutline::LineAt(*tree_->Root(), opened, i)));
    EXPECT_EQ(lines, (std::vector<std::string>{"Ann", "a2", "a1", "Bob", "[pr_authors_undef]", "-"}));

    // With Ann closed its books are no lines.
    EXPECT_EQ(Name(TreeOutline::LineAt(*tree_->Root(), Opened({tree_->Root().get()}), 1)), "Bob");
}

TEST_F(TreeOutlineTest, AnOffsetFindsTheLineBelowItAndAnAnchorItsTop) {
    auto opened = Opened({tree_->Root().get(), ann_.get()});
    // 200 pixels: the root's header (51), Ann's header line, its header (51), two books (80 each).
    TreeOutline::Anchor byOffset = TreeOutline::FindLine(*tree_->Root(), opened, nullptr, 200);
    EXPECT_EQ(Name(byOffset.line), "Bob");
    EXPECT_EQ(byOffset.index, 3);
    // Bob's top is at 51 + 51 + 80 + 80 = 262. The offset is the given position minus that top,
    // -62, and negative because the line starts further down.
    EXPECT_EQ(byOffset.offset, 200 - 51 - 51 - 80 - 80);

    // Given a line, the search stops at that line instead of at a height. The position is 0, so
    // the offset is minus the top of the line.
    TreeOutline::Anchor byNode = TreeOutline::FindLine(*tree_->Root(), opened, bob_.get(), 0);
    EXPECT_EQ(byNode.line, bob_);
    EXPECT_EQ(byNode.index, 3);
    EXPECT_EQ(byNode.offset, -262);

    // Behind the last line there is no node to return. The index is then the number of lines, and
    // the offset is what remains after all heights, 10000 - 392 = 9608, with 65 for either closed
    // folder.
    TreeOutline::Anchor past = TreeOutline::FindLine(*tree_->Root(), opened, nullptr, 10000);
    EXPECT_EQ(past.line, nullptr);
    EXPECT_EQ(past.index, 5);
    EXPECT_EQ(past.offset, 10000 - 51 - 51 - 80 - 80 - 65 - 65);
}

TEST(TreeOutlineIconTest, EachGroupingPropertyHasItsGlyph) {
    // A null property stands for the root, which is not grouped under a property.
    EXPECT_EQ(TreeOutline::FolderIcon(nullptr), "\uE1D3");
    EXPECT_EQ(TreeOutline::FolderIcon(&PropertyRegistry::Authors()), "\uE181");
    EXPECT_EQ(TreeOutline::FolderIcon(&PropertyRegistry::Categories()), "\uE1CB");
    EXPECT_EQ(TreeOutline::FolderIcon(&PropertyRegistry::SeriesNumber()), "\u2116");
    EXPECT_EQ(TreeOutline::FolderIcon(&PropertyRegistry::IsAvailableOffLine()), "\uE28D");
    EXPECT_EQ(TreeOutline::FolderIcon(&PropertyRegistry::Keywords()), "\uE1F3");
}

TEST(TreeOutlineHtmlTest, BookLinesAndFoldersHaveTheirMarkupWithTheTextsEscaped) {
    // The class text goes in as given, double space included. The cover address stands in double
    // quotes, so the style attribute around it uses single ones.
    EXPECT_EQ(TreeOutline::BookLineHtml(7, "treeitem  selected", "ms-appdata:///local/library/k/ExternalCover.jpg",
                                        "Ann <b>", "T & <img src=x onerror=alert(1)>"),
              "<DIV id=\"7\" class=\"treeitem  selected\"><DIV class=\"treeitem-cover\" "
              "style='background-image: url(\"ms-appdata:///local/library/k/ExternalCover.jpg\");'></DIV>"
              "<DIV class=\"treeitem-check\"></DIV><DIV class=\"treeitem-author\">Ann &lt;b&gt;</DIV>"
              "<DIV class=\"treeitem-title\">T &amp; &lt;img src=x onerror=alert(1)&gt;</DIV></DIV>");
    // The icon gets an id of its own, the folder's number followed by "icon". The empty canvas
    // element at the end is separate from the header, so the header can be found without the
    // folder's contents.
    EXPECT_EQ(TreeOutline::FolderHtml(12, "treefolder folderopened", "\uE181", "<i>Ann</i>"),
              "<DIV id=\"12\" class=\"treefolder folderopened\"><DIV class=\"treefolder-header\">"
              "<DIV class=\"treefolder-opener\"></DIV><DIV class=\"treefolder-icon\" id=\"12icon\">\uE181</DIV>"
              "<DIV class=\"treefolder-check\"></DIV><DIV class=\"treefolder-title\">&lt;i&gt;Ann&lt;/i&gt;</DIV>"
              "</DIV><DIV class=\"treefolder-canvas\"></DIV></DIV>");
}

}  // namespace
}  // namespace Folionix
