/*
 * Drives the registry page's static commands and reads their effect from the current registry, the
 * recorded page commands and the app bar's buttons. A test fills the registry with Sources, calls
 * ShowRegistry and picks a row by its element id before it moves, edits or deletes. Saving happens
 * in the background, so the file is read only through SavedOrder, which runs the waiting work
 * first. The selection is static too and carries over from one call to the next within a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "opds/CatalogRegistryPage.h"
#include "opds/OpdsRegistry.h"
#include "platform/FormatException.h"
#include "tests/opds/CatalogPageFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CatalogRegistryPageTest : public Testing::CatalogPageTest {
protected:
    // A registry of the given number of sources titled "1", "2", ...; the
    // first has no logo, the last one's title needs escaping.
    void Sources(int count) {
        // The registry must be loaded before it can be changed. The clear below drops whatever the
        // load brought, so that indexes start at 0 with the first source made here.
        env.Run(LoadOpdsRegistryAsync(StorageFolder(env.LocalFolder())));
        ChangeCurrentOpdsRegistry([count](OpdsRegistry& registry) {
            registry.Sources.clear();
            for (int i = 1; i <= count; ++i) {
                OpdsSource source;
                // Titles count from 1 but indexes and element ids from 0: the row "catalog2" is
                // the source titled "3".
                source.Title = std::to_string(i);
                source.Href = "http://example.org/" + std::to_string(i);
                if (i > 1) source.Logo = "http://example.org/logo.png";
                registry.Sources.push_back(source);
            }
        });
    }
    // Joins the titles without a separator, which is readable only while each title is one digit.
    // Keep the counts given to Sources below 10.
    std::string Order() const {
        std::string order;
        std::optional<OpdsRegistry> registry = CurrentOpdsRegistry();
        for (const OpdsSource& source : registry->Sources) order += source.Title;
        return order;
    }
    // One character for each command, in the order edit, delete, up, down, to begin, to end: '+'
    // is enabled and '-' disabled. "+++-+-" thus means that only moving down and to the end are
    // off.
    std::string Enabled() const {
        std::string enabled;
        for (const char* id : {"cmdEditOpdsSource", "cmdDeleteOpdsSource", "cmdMoveUp", "cmdMoveDown",
                               "cmdBringToBegin", "cmdBringToEnd"})
            enabled += bar->GetCommand(id)->Disabled() ? '-' : '+';
        return enabled;
    }
    // The saved file's order, once the background saves are done.
    std::string SavedOrder() {
        // The save is only queued when a command returns. Without this the file could still hold
        // the previous order.
        env.Scheduler().RunReady();
        std::optional<OpdsRegistry> saved =
            ReadOpdsRegistry(Testing::ReadFileBytes(env.LocalFolder() / std::string(OpdsRegistry::FileName)));
        std::string order;
        if (saved)
            for (const OpdsSource& source : saved->Sources) order += source.Title;
        // An unreadable file gives an empty string, which then fails the caller's comparison.
        return order;
    }
};

TEST_F(CatalogRegistryPageTest, TheListIsDrawnEscapedWithTheDefaultLogo) {
    Sources(2);
    ChangeCurrentOpdsRegistry([](OpdsRegistry& registry) { registry.Sources[1].Title = "<b>Two & more</b>"; });
    OpdsRegistryView::ShowRegistry();
    // LinesOf matches a line's beginning up to a '|', so a filter can name the first argument as
    // well. That leaves out the HTML inserted into other elements.
    EXPECT_THAT(LinesOf({"insertAdjacentHtml|cataloglist", "focus"}),
                ElementsAre("insertAdjacentHtml|cataloglist|innerHtml|"
                            "<div id=\"catalog0\" class=\"cataloginfo \">    <img class=\"logo\" "
                            "src=\"ms-appx-web:///images/catalogs/Books.jpg\" />    <div class=\"href "
                            "win-type-ellipsis\">http://example.org/1</div>    <div class=\"title win-type-ellipsis\">"
                            "1</div></div><div id=\"catalog1\" class=\"cataloginfo \">    <img class=\"logo\" "
                            "src=\"http://example.org/logo.png\" />    <div class=\"href win-type-ellipsis\">"
                            "http://example.org/2</div>    <div class=\"title win-type-ellipsis\">&lt;b&gt;Two &amp; "
                            "more&lt;/b&gt;</div></div>",
                            "focus|cataloglist"));
    EXPECT_EQ(bar->ViewName(), "catalogregistryView");
    EXPECT_TRUE(bar->Sticky());
    EXPECT_FALSE(bar->Hidden());
    // With no row selected, none of the six commands applies.
    EXPECT_EQ(Enabled(), "------");
    EXPECT_EQ(Testing::ActionCount("cr"), 1);
}

TEST_F(CatalogRegistryPageTest, SelectionEnablesTheCommandsThatApply) {
    Sources(3);
    OpdsRegistryView::ShowRegistry();
    recorder.Clear();
    // The last of three rows: it can be edited, deleted and moved towards the start, but not
    // further down.
    OpdsRegistryView::SelectCatalog("catalog2");
    EXPECT_EQ(OpdsRegistryView::SelectedIndex(), 2);
    EXPECT_THAT(LinesOf({"addClass", "removeClass"}), ElementsAre("addClass|catalog2|selected"));
    EXPECT_EQ(Enabled(), "+++-+-");
    // Called directly, past the disabled buttons, both moves must leave the order alone and must
    // not be counted as an action.
    OpdsRegistryView::MoveOpdsSourceDown();
    OpdsRegistryView::BringOpdsSourceToEnd();
    EXPECT_EQ(Order(), "123");
    EXPECT_EQ(Testing::ActionCount("cm"), 0);

    recorder.Clear();
    OpdsRegistryView::SelectCatalog("catalog2");  // again: deselects, the bar stays open
    EXPECT_EQ(OpdsRegistryView::SelectedIndex(), -1);
    EXPECT_THAT(LinesOf({"addClass", "removeClass"}), ElementsAre("removeClass|catalog2|selected"));
    EXPECT_EQ(Enabled(), "------");
    EXPECT_FALSE(bar->Hidden());

    recorder.Clear();
    // Ids that do not start with "catalog" are ignored. "cataloglist" does start with it, but
    // "list" is no number, so that one throws.
    OpdsRegistryView::SelectCatalog("null");
    OpdsRegistryView::SelectCatalog("sourcelist");
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_THROW(OpdsRegistryView::SelectCatalog("cataloglist"), FormatException);
}

TEST_F(CatalogRegistryPageTest, MovesKeepTheMovedSourceSelectedAndAreSaved) {
    Sources(5);
    OpdsRegistryView::ShowRegistry();
    OpdsRegistryView::SelectCatalog("catalog2");
    // The source "3" is followed through every move: from index 2 to 0 (31245), down to 1 (13245),
    // to the end at 4 (12453) and up to 3 (12435). Each command acts on the selection the one
    // before it left, so the steps cannot be reordered.
    OpdsRegistryView::BringOpdsSourceToBegin();
    EXPECT_EQ(Order(), "31245");
    EXPECT_EQ(OpdsRegistryView::SelectedIndex(), 0);
    EXPECT_EQ(SavedOrder(), "31245");
    OpdsRegistryView::MoveOpdsSourceUp();  // already first
    OpdsRegistryView::MoveOpdsSourceDown();
    EXPECT_EQ(Order(), "13245");
    OpdsRegistryView::BringOpdsSourceToEnd();
    EXPECT_EQ(Order(), "12453");
    EXPECT_EQ(OpdsRegistryView::SelectedIndex(), 4);
    OpdsRegistryView::MoveOpdsSourceUp();
    EXPECT_EQ(Order(), "12435");
    // Begin, down, end and up are counted. The move up from the first place changed nothing and is
    // not.
    EXPECT_EQ(Testing::ActionCount("cm"), 4);
    EXPECT_EQ(SavedOrder(), "12435");
    EXPECT_THAT(LinesOf({"scrollIntoView"}).back(), "scrollIntoView|catalog3|auto");
}

TEST_F(CatalogRegistryPageTest, DeletingAsksFirstAndRemovesTheSourceTheDialogNamed) {
    Sources(3);
    OpdsRegistryView::ShowRegistry();
    OpdsRegistryView::SelectCatalog("catalog1");
    recorder.Clear();
    // The dialog carries the index 1 as its button's argument, so the confirmation does not depend
    // on what is selected when it arrives.
    OpdsRegistryView::DeleteOpdsSource();
    EXPECT_THAT(Lines(), ElementsAre("showDialog|catalogregistryview_catalogDeletionWarning|2|true|"
                                     "lib_btn_confirmDeletion|OpdsRegistryView|deleteOpdsSource_OK|1||||"));
    EXPECT_EQ(Order(), "123");
    OpdsRegistryView::SelectCatalog("catalog1");  // the selection moves away meanwhile
    // Arguments that are not numbers are ignored without an exception, unlike a number outside the
    // list, which throws further down.
    OpdsRegistryView::DeleteOpdsSourceOk("null");
    OpdsRegistryView::DeleteOpdsSourceOk("one");
    EXPECT_EQ(Order(), "123");
    OpdsRegistryView::DeleteOpdsSourceOk("1");
    EXPECT_EQ(Order(), "13");
    EXPECT_EQ(OpdsRegistryView::SelectedIndex(), -1);
    EXPECT_EQ(Testing::ActionCount("cd"), 1);
    EXPECT_EQ(SavedOrder(), "13");
    EXPECT_THROW(OpdsRegistryView::DeleteOpdsSourceOk("7"), std::out_of_range);

    // A list that shrank below the remembered selection starts without one.
    OpdsRegistryView::SelectCatalog("catalog1");
    // The sources left are "1" and "3", with index 1 selected. Dropping the last leaves index 0
    // only, so the remembered selection points past the end until the page is shown again.
    ChangeCurrentOpdsRegistry([](OpdsRegistry& registry) { registry.Sources.pop_back(); });
    OpdsRegistryView::ShowRegistry();
    EXPECT_EQ(OpdsRegistryView::SelectedIndex(), -1);
}

TEST_F(CatalogRegistryPageTest, EditAndInsertOpenTheEditorWithTheIndex) {
    Sources(3);
    OpdsRegistryView::ShowRegistry();
    recorder.Clear();
    // Four calls give three navigations: editing needs a selection, while inserting works without
    // one and passes -1.
    OpdsRegistryView::EditOpdsSource();  // nothing selected
    OpdsRegistryView::InsertNewOpdsSource();
    OpdsRegistryView::SelectCatalog("catalog2");
    OpdsRegistryView::EditOpdsSource();
    OpdsRegistryView::InsertNewOpdsSource();
    EXPECT_THAT(LinesOf({"navigate"}),
                ElementsAre("navigate|/views/opdsSourceView/opdsSourceView.html|"
                            "{\"createNewSource\": true, \"currentIndex\": -1}|true",
                            "navigate|/views/opdsSourceView/opdsSourceView.html|"
                            "{\"createNewSource\": false, \"currentIndex\": 2}|true",
                            "navigate|/views/opdsSourceView/opdsSourceView.html|"
                            "{\"createNewSource\": true, \"currentIndex\": 2}|true"));
}

}  // namespace
}  // namespace Folionix
