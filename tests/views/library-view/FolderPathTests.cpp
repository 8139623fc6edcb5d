/*
 * Checks the bar that shows where the user is in the grouped library and the menus its elements
 * open. Refresh compares what the bar would show with what was last sent and sends a clear, the
 * elements and a completion when something differs. Clicks on elements open menus of sibling
 * folders or of groupings, and the chosen items come back through the script registry to change
 * the current folder or the query rules. The tests read the recorded commands, so they clear them
 * after their preparations.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/InterfaceLanguage.h"
#include "foundation/Settings.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "tests/support/ActionCounts.h"
#include "tests/views/library-view/LibraryMenusFixture.h"
#include "views/library-view/FolderPath.h"
#include "views/library-view/FolderView.h"

namespace Folionix {
namespace {

using Testing::Values;

// The root grouped by whole authors: [<Ann>], [Bob], [no author].
class FolderPathTest : public Testing::LibraryMenusFixture {
protected:
    void SetUp() override {
        // The angle brackets in the name let the tests see where text is escaped for the page. The
        // third book has no author and so creates the [no author] folder.
        AddCard("a1", "First", Values({"<Ann>"}));
        AddCard("b1", "Second", Values({"Bob"}));
        AddCard("none", "Third");
        ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
        view_ = FolderView::Create(tree_, 1366, 768);
        path_ = view_->Path();
        // Makes the next Refresh send the bar even if creating the view has already sent it.
        path_->Invalidate();
        commands_.Clear();
    }
    void TearDown() override {
        if (view_) view_->Close();
    }
    // The bar's elements as "class|key|value|text" lines.
    std::vector<std::string> Elements() {
        std::vector<std::string> lines;
        for (const auto* element : Named("addFolderPathElement"))
            lines.push_back(element->Text("cssClass") + "|" + element->Text("propertyKey") + "|" +
                            element->Text("value") + "|" + element->Text("text"));
        return lines;
    }
    ScriptResult CallPath(const std::string& member, std::vector<ScriptValue> arguments) {
        // Calls a registered member by name, as the page does, and returns the result so that a
        // test can expect a failure too.
        auto owner = ScriptConvert<std::shared_ptr<FolderPathBar>>::To(path_);
        return ScriptRegistry::Global().Call(owner.AsObject(), member, arguments);
    }

    std::shared_ptr<FolderView> view_;
    std::shared_ptr<FolderPathBar> path_;
};

TEST_F(FolderPathTest, TheBarIsSentOnceUntilSomethingItShowsChanges) {
    path_->Refresh();
    EXPECT_EQ(CommandNames(),
              (std::vector<std::string>{"clearFolderPath", "addFolderPathElement", "completeFolderPath"}));
    EXPECT_EQ(Elements(), std::vector<std::string>{"path-current-property-name|A||[pr_authors_by]"});
    path_->Refresh();
    // The count is still 3, so the second Refresh sent nothing.
    EXPECT_EQ(CommandNames().size(), 3u);

    // The labels depend on the language, so a change of it alone must make the bar go out again.
    Settings::SetString(Localization::LanguageKey, "de-DE", "system");
    path_->Refresh();
    EXPECT_EQ(Named("clearFolderPath").size(), 2u);
}

TEST_F(FolderPathTest, AFolderShowsItsValueAndPropertyEscapedAfterTheCurrentLevel) {
    tree_->OpenFolder(Group(tree_->Root(), 0));
    commands_.Clear();
    path_->Refresh();
    // The first element is the grouping inside the opened folder, followed by the folder's own
    // value and property. The value field keeps <Ann> as it is, since it is a key, while the text
    // for display is escaped.
    EXPECT_EQ(Elements(), (std::vector<std::string>{"path-current-property-name|d||[pr_timeLoaded_by]",
                                                    "path-property-value|A|<Ann>|&lt;Ann&gt;",
                                                    "path-property-name|A|<Ann>|[pr_authors]"}));
}

TEST_F(FolderPathTest, TheTreeLayoutDescribesEveryLevelDeepestFirst) {
    ASSERT_TRUE(tree_->ChangeQueryRule(1, PropertyRegistry::Series()));
    view_->SetLayoutType(FolderView::TreeLayout);
    commands_.Clear();
    path_->Invalidate();
    path_->Refresh();
    // In the grid the root shows one grouping, by author. The tree layout shows the groupings of
    // all three levels, from the load time at the bottom up to the authors.
    EXPECT_EQ(Elements(), (std::vector<std::string>{"path-current-property-name|d||[pr_timeLoaded_by]",
                                                    "path-current-property-name|S||[pr_series_by]",
                                                    "path-current-property-name|A||[pr_authors_by]"}));
}

TEST_F(FolderPathTest, AValueMenuListsTheLevelsFoldersAndGoesToTheOneChosen) {
    auto ann = Group(tree_->Root(), 0);
    tree_->OpenFolder(ann);
    commands_.Clear();
    path_->OnPathElementClick("e1", "A", ann, "path-property-value");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"onSelectLevel|[pr_authors_all]", "||disabled",
                                                     "onSelectValue|[pr_authors]: &lt;Ann&gt;",
                                                     "onSelectValue|[pr_authors]: Bob",
                                                     "onSelectValue|[pr_authors]: [pr_authors_undef]"}));
    // Index 2 is <Ann>, after the item for the whole level and the separator. The folder that was
    // clicked is the one marked as selected.
    EXPECT_TRUE(Named("addMenuItem")[2]->Field("selected").AsBool());
    EXPECT_EQ(Named("showMenu")[0]->Text("anchorId"), "e1");
    EXPECT_EQ(Testing::ActionCount("pvm"), 1);
    // Three items share this method, so the label is needed to pick one.
    Choose("onSelectValue", "[pr_authors]: Bob");
    EXPECT_EQ(tree_->CurrentFolder(), Group(tree_->Root(), 1));
    EXPECT_EQ(Testing::ActionCount("pvmgh"), 1);
}

TEST_F(FolderPathTest, ThePropertyMenuOffersTheGroupingsOfTheLevel) {
    // There is no folder to pass, because the element describes the grouping of the root.
    path_->OnPathElementClick("e2", "A", nullptr, "path-current-property-name");
    const std::vector<std::string> items = MenuItems();
    auto has = [&](const std::string& line) { return std::find(items.begin(), items.end(), line) != items.end(); };
    EXPECT_TRUE(has("onSelectProperty|[pr_authors_by]"));
    EXPECT_TRUE(has("onSelectProperty|[pr_genres_by]"));
    EXPECT_FALSE(has("onSelectProperty|[pr_series_by]")) << "series group below their authors";
    EXPECT_FALSE(has("onSelectProperty|[pr_availableOffLine_by]")) << "no cloud library is attached";
    EXPECT_TRUE(has("onToggleGroup|[fp_group_disabled]"));
    EXPECT_TRUE(has("onToggleGroup|[fp_group_alpha_999999]"));
    EXPECT_TRUE(has("onToggleGroup|[fp_group_alpha_1]"));
    EXPECT_FALSE(has("onToggleSort|[fp_ascending]")) << "authors sort one way only";
    EXPECT_EQ(Testing::ActionCount("prm"), 1);

    for (const auto* item : Named("addMenuItem")) {
        if (item->Text("label") != "[fp_group_alpha_1]") continue;
        // Sends back the four arguments stored in the menu item, so the test covers both what the
        // menu offers and what the handler makes of it.
        ScriptResult chosen = CallPath("onToggleGroup", {item->Field("argument1"), item->Field("argument2"),
                                                         item->Field("argument3"), item->Field("argument4")});
        ASSERT_TRUE(chosen.IsOk());
    }
    EXPECT_EQ(tree_->CurrentQuery().Rules[0]->CombineKind(), CombineKindEnum::Level1);
}

TEST_F(FolderPathTest, AnUnknownPropertyIsIgnoredWhenChosenButFailsAGrouping) {
    const size_t before = tree_->CurrentQuery().Rules.size();
    // An unknown key in onSelectProperty is a successful call that changes nothing. The same key
    // makes onToggleGroup return an error, so the two handlers must not be given one shared check.
    EXPECT_TRUE(CallPath("onSelectProperty", {ScriptValue::Text("nope"), ScriptValue::Int32(0)}).IsOk());
    EXPECT_EQ(tree_->CurrentQuery().Rules.size(), before);
    EXPECT_FALSE(CallPath("onToggleGroup", {ScriptValue::Text("nope"), ScriptValue::Bool(true), ScriptValue::Int32(1),
                                            ScriptValue::Int32(0)})
                     .IsOk());

    // The menu does not offer the series at this level, but the command accepts it and replaces
    // the first rule. The comparison is by address, since the registry hands out one object for a
    // property.
    EXPECT_TRUE(CallPath("onSelectProperty", {ScriptValue::Text("S"), ScriptValue::Int32(0)}).IsOk());
    EXPECT_EQ(&tree_->CurrentQuery().Rules[0]->Property(), &PropertyRegistry::Series());
}

TEST_F(FolderPathTest, AClickOnAFolderNoLongerOnThePathSendsTheBarAgain) {
    auto bob = Group(tree_->Root(), 1);
    // Sends the bar once so that it is up to date. The clearFolderPath counted below can then come
    // only from the click.
    path_->Refresh();
    commands_.Clear();
    // The root is still the open folder, so [Bob] is not on the path. The click is taken as coming
    // from an outdated bar, which is sent again instead of opening a menu.
    path_->OnPathElementClick("e3", "A", bob, "path-property-value");
    EXPECT_EQ(Named("clearFolderPath").size(), 1u);
    EXPECT_TRUE(Named("showMenu").empty());
}

}  // namespace
}  // namespace Folionix
