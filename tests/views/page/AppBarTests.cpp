/*
 * Checks the bar of commands at the edge of the page: the markup made for a view, showing and
 * hiding, and the state of single commands. Initialize takes the commands of the named view from a
 * fixed table, writes the whole bar as HTML and then has the page activate it. Later changes go
 * out as single style or attribute commands, and just where the state differs from what the page
 * already has. One bar may exist at a time, so the fixture resets the statics before creating it
 * and again afterwards. The expected texts depend on the order of commands.
 */
#include <gtest/gtest.h>

#include "platform/EdgeGesture.h"
#include "tests/support/TestResources.h"
#include "tests/views/page/PageCommandRecorder.h"
#include "views/page/AppBar.h"
#include "views/page/Flyout.h"

namespace Folionix {
namespace {

using Testing::PageCommandRecorder;

// Every label key of the bars, localized as "[key]".
Testing::TestResources::Texts BracketedLabels() {
    // The keys come from the same table that the bar is built from, so a command added there gets
    // its text here too. A label used in several views is simply written again.
    Testing::TestResources::Texts texts;
    for (auto view : {AppBar::LibraryView, AppBar::DownloadView, AppBar::ReadingView, AppBar::BookinfoView,
                      AppBar::CatalogView, AppBar::CataloginfoView, AppBar::CatalogregistryView})
        for (const auto& command : AppBar::CommandsOf(view))
            texts[std::string(command.Label)] = "[" + std::string(command.Label) + "]";
    return texts;
}

class AppBarTest : public ::testing::Test {
protected:
    // The texts are in place before the bar exists, as resources_ is declared first. Create throws
    // while another bar is registered, so the statics are cleared ahead of it.
    AppBarTest() : resources_({{"en-US", BracketedLabels()}}) {
        AppBar::ResetStatics();
        bar = AppBar::Create();
    }
    ~AppBarTest() override { AppBar::ResetStatics(); }

    // The HTML of the one insertAdjacentHtml raised by Initialize.
    std::string BarHtml(std::string_view view) {
        // A recorder hears what is raised during its own life, so this local one holds just the
        // commands of this Initialize.
        PageCommandRecorder recorder;
        bar->Initialize(view);
        EXPECT_EQ(recorder.commands.size(), 2u);
        // EXPECT does not stop the test. With a command missing, at() throws instead of reading
        // beyond the end of the list.
        EXPECT_EQ(recorder.commands.at(0).Text("elementId"), "AppBar");
        EXPECT_EQ(recorder.commands.at(0).Text("position"), "innerHtml");
        // The activation works on the elements just inserted, so it has to come second.
        EXPECT_EQ(recorder.commands.at(1).name, "activateAppBar");
        return recorder.commands.at(0).Text("html");
    }

    Testing::TestResources resources_;
    std::shared_ptr<AppBar> bar;
};

TEST_F(AppBarTest, TheTableHasItsCommandsPerView) {
    EXPECT_EQ(AppBar::CommandsOf(AppBar::LibraryView).size(), 16u);
    EXPECT_EQ(AppBar::CommandsOf(AppBar::DownloadView).size(), 1u);
    // The twelve entries include the separator, which has an id but is drawn as a line and not as
    // a button.
    EXPECT_EQ(AppBar::CommandsOf(AppBar::ReadingView).size(), 12u);
    EXPECT_EQ(AppBar::CommandsOf(AppBar::BookinfoView).size(), 4u);
    EXPECT_EQ(AppBar::CommandsOf(AppBar::CatalogView).size(), 3u);
    EXPECT_EQ(AppBar::CommandsOf(AppBar::CataloginfoView).size(), 2u);
    EXPECT_EQ(AppBar::CommandsOf(AppBar::CatalogregistryView).size(), 8u);
}

TEST_F(AppBarTest, TheDownloadViewBarIsExactly) {
    // The whole text is compared, spaces included. The two spaces before onclick are the place
    // where a command that starts disabled has its attribute. The escapes are the UTF-8 bytes of
    // one icon character each.
    EXPECT_EQ(BarHtml(AppBar::DownloadView),
              "<DIV id=\"AppBarOpener\" class=\"downloadView\"><SPAN>\xEE\x84\x8C</SPAN></DIV>"
              "<BUTTON class=\"lmz-command\" style=\"float:left; \" id=\"cmdGotoLibraryView\"  "
              "onclick=\"Application.navigator.gotoLibraryView()\"><DIV class=\"lmz-commandicon lmz-commandring\" "
              "style=\"margin:0px 14px;\"><SPAN class=\"lmz-commandimage\">\xEE\x87\x93</SPAN></DIV>"
              "<DIV id=\"cmdGotoLibraryViewLabel\" class=\"lmz-label\" style=\"height:2.8em;\">"
              "[lib_btn_gotolibraryview]</DIV></BUTTON>");
}

// Elements floated to the right are placed from the edge inwards. To look right on the screen,
// that side has to be written backwards, starting with the outermost command.
TEST_F(AppBarTest, TheReadingViewBarPutsTheRightSideInReverse) {
    std::string html = BarHtml(AppBar::ReadingView);
    std::vector<std::string> order = {"id=\"AppBarOpener\"", "<button id=\"MainReadingProgress\" class=\"win-command\"></button>",
                                      "id=\"cmdGotoLibraryView\"", "id=\"cmdEditBook\"", "id=\"cmdTableOfContents\"",
                                      "id=\"cmdMarks\"", "id=\"cmdGoForward\"", "id=\"cmdGoBack\"", "id=\"cmdSearch\"",
                                      "<HR class=\"lmz-command\" style=\"float:right; \" id=\"cmdPageNavSeparator\" />",
                                      "id=\"cmdSpeech\"", "id=\"cmdZoom\"", "id=\"cmdPageSettings\"",
                                      "id=\"cmdTextSettings\""};
    size_t at = 0;
    for (const std::string& part : order) {
        // Each search starts where the part before it ended. The parts must therefore follow one
        // another in this order, while other markup may lie between them.
        size_t found = html.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << " in " << html;
        at = found + part.size();
    }
    // A command that starts hidden is in the markup from the beginning with display:none, so it
    // can be shown later without building the bar again.
    EXPECT_NE(html.find("style=\"float:left;  display:none;\" id=\"cmdEditBook\""), std::string::npos);
}

TEST_F(AppBarTest, StartsDisabledCommandsDisabled) {
    std::string html = BarHtml(AppBar::CataloginfoView);
    // The state is written into the markup itself, so no separate command is needed to disable the
    // button after Initialize.
    EXPECT_NE(html.find("id=\"cmdSaveOpdsSource\"  disabled=\"disabled\" onclick="), std::string::npos) << html;
}

TEST_F(AppBarTest, LabelsNeverBecomeMarkup) {
    // These texts replace the bracketed ones of the fixture while the object lives. They hold a
    // tag, a closing tag, a quote and an ampersand.
    Testing::TestResources hostile({{"en-US",
                                     {{"lib_btn_gotolibraryview", "<img src=x onerror=alert(1)>"},
                                      {"lib_btn_editbook", "</style>\"&"}}}});
    std::string html = BarHtml(AppBar::ReadingView);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;/style&gt;&quot;&amp;"), std::string::npos);

    PageCommandRecorder recorder;
    // SetLabel renews the texts in a bar that is already drawn, with one command for each of the
    // twelve entries. This second way into the page has to escape the labels as well.
    bar->SetLabel();
    ASSERT_EQ(recorder.commands.size(), 12u);
    EXPECT_EQ(recorder.commands[0].Text("elementId"), "cmdGotoLibraryViewLabel");
    EXPECT_EQ(recorder.commands[0].Text("html"), "&lt;img src=x onerror=alert(1)&gt;");
}

TEST_F(AppBarTest, AnUnknownViewFailsBeforeAnythingChanges) {
    bar->Initialize(AppBar::LibraryView);
    // Created after the first Initialize, so an empty list means that the failing call sent
    // nothing.
    PageCommandRecorder recorder;
    try {
        bar->Initialize("x");
        // Reached when nothing was thrown; it fails the test and leaves it.
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unknown viewName in AppBar initialization");
    }
    EXPECT_TRUE(recorder.commands.empty());
    // The name is checked before it is stored, so the bar still belongs to the library view.
    EXPECT_EQ(bar->ViewName(), AppBar::LibraryView);
}

TEST_F(AppBarTest, ThereIsOneAppBar) {
    // The fixture's bar is still registered, so a second one is refused and Current keeps
    // returning the first.
    EXPECT_THROW(AppBar::Create(), std::logic_error);
    EXPECT_EQ(AppBar::Current(), bar);
}

TEST_F(AppBarTest, ShowsOnceThenHides) {
    std::vector<std::string> events;
    for (auto name : {AppBar::BeforeShow, AppBar::AfterShow, AppBar::BeforeHide, AppBar::AfterHide})
        bar->Events().AddEventListener(name, "handler", [&events, name, this](const std::any& sender, const std::any&) {
            // The sender is passed as a plain AppBar pointer. The cast needs exactly that type and
            // throws on another.
            EXPECT_EQ(std::any_cast<AppBar*>(sender), bar.get());
            events.emplace_back(name);
        });
    PageCommandRecorder recorder;
    bar->Show();
    // The bar is shown already, so this call raises neither events nor page commands. Otherwise
    // both lists below would hold their entries twice.
    bar->Show();
    EXPECT_FALSE(bar->Hidden());
    EXPECT_EQ(recorder.StyleAndEvents(),
              (std::vector<std::string>{"setStyleProperty ClickEater display block", "setStyleProperty AppBar top auto",
                                        "setStyleProperty AppBar bottom 0px", "setStyleProperty AppBarOpener top 0px"}));
    EXPECT_EQ(events, (std::vector<std::string>{"beforeshow", "aftershow"}));
    recorder.Clear();
    bar->Hide();
    bar->Hide();
    EXPECT_EQ(recorder.StyleAndEvents(),
              (std::vector<std::string>{"setStyleProperty ClickEater display none", "setStyleProperty AppBar top 100%",
                                        "setStyleProperty AppBar bottom auto",
                                        "setStyleProperty AppBarOpener top -21px"}));
    // Hide mirrors Show: the second call adds nothing, and the last event is the one sent after
    // hiding.
    EXPECT_EQ(events.back(), "afterhide");
    EXPECT_TRUE(bar->Hidden());
}

TEST_F(AppBarTest, TheEdgeGestureOpensTheBar) {
    // No method of the bar is called here. The bar has been listening for the gesture since it was
    // created.
    EdgeGesture::GetForCurrentView().RaiseCompleted();
    EXPECT_FALSE(bar->Hidden());
}

TEST_F(AppBarTest, StickyLeavesTheClickEaterAlone) {
    PageCommandRecorder recorder;
    // The bar is still hidden, so this is remembered and nothing is sent.
    bar->SetSticky(true);
    EXPECT_TRUE(recorder.commands.empty());
    bar->Show();
    // A bar that is not sticky would put the click eater first. Here the list begins with the bar
    // itself.
    EXPECT_EQ(recorder.StyleAndEvents().front(), "setStyleProperty AppBar top auto");
    recorder.Clear();
    // The bar is open at this moment, so the click eater it had left out appears at once and not
    // at the next Show.
    bar->SetSticky(false);
    EXPECT_EQ(recorder.StyleAndEvents(), (std::vector<std::string>{"setStyleProperty ClickEater display block"}));
}

TEST_F(AppBarTest, CommandStatesSendOnlyChanges) {
    bar->Initialize(AppBar::LibraryView);
    PageCommandRecorder recorder;
    // Enabling a list of commands also shows those that were hidden, as cmdEditBook was. An id
    // that the view does not have is skipped.
    bar->SetCommandsEnabled(true, {"cmdEditBook", "cmdNoSuch"});
    EXPECT_EQ(recorder.StyleAndEvents(), (std::vector<std::string>{"setStyleProperty cmdEditBook display block"}));
    EXPECT_FALSE(bar->GetCommand("cmdEditBook")->Hidden());
    recorder.Clear();
    bar->SetCommandsEnabled(false, {"cmdEditBook"});
    // The id is given twice, but the second time the command is hidden already, so one change is
    // sent.
    bar->SetCommandsHidden(true, {"cmdEditBook", "cmdEditBook"});
    bar->ShowCommands({"cmdUndo"});
    EXPECT_EQ(recorder.StyleAndEvents(),
              (std::vector<std::string>{"setAttribute cmdEditBook disabled disabled",
                                        "setStyleProperty cmdEditBook display none",
                                        "setStyleProperty cmdUndo display block"}));
    recorder.Clear();
    auto command = bar->GetCommand("cmdEditBook");
    // Enabling a single command leaves its visibility alone, unlike SetCommandsEnabled above, so
    // it stays hidden.
    command->SetDisabled(false);
    EXPECT_TRUE(command->Hidden());
    EXPECT_EQ(recorder.StyleAndEvents(), (std::vector<std::string>{"removeAttribute cmdEditBook disabled"}));
    EXPECT_EQ(bar->GetCommand("cmdNoSuch"), nullptr);
}

TEST_F(AppBarTest, ShowOnlyCommandsChangesWhatDiffers) {
    bar->Initialize(AppBar::BookinfoView);
    PageCommandRecorder recorder;
    // cmdBookStartReading is visible already and sends nothing. The download command was visible
    // and goes, the delete command was hidden and comes.
    bar->ShowOnlyCommands(std::vector<std::string>{"cmdBookDelete", "cmdBookStartReading"});
    EXPECT_EQ(recorder.StyleAndEvents(),
              (std::vector<std::string>{"setStyleProperty cmdBookDownload display none",
                                        "setStyleProperty cmdBookDelete display block"}));
    // A missing list is refused with an exception instead of being taken as a wish to hide or show
    // something.
    EXPECT_THROW(bar->ShowOnlyCommands(std::nullopt), std::invalid_argument);
}

TEST_F(AppBarTest, InitializingClosesTheBar) {
    bar->Show();
    bar->Initialize(AppBar::DownloadView);
    // The bar was open for the old view. After the new markup is in place it counts as hidden, so
    // the next Show sends its styles again.
    EXPECT_TRUE(bar->Hidden());
}

}  // namespace
}  // namespace Folionix
