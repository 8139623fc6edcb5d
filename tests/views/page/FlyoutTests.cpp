/*
 * Checks where menus and flyouts are placed and how they open and close together with the app bar.
 * A table drives the pure position calculation, and the fixture tests then follow the commands
 * sent to the page, the events of each panel and the shown panel that AppBar remembers. That
 * memory is static, so the fixture clears it before and after each test. A recorder sees only what
 * is sent while it exists, so where a test creates it decides which commands are compared.
 */
#include <gtest/gtest.h>

#include "tests/views/page/PageCommandRecorder.h"
#include "views/page/AppBar.h"
#include "views/page/Flyout.h"

namespace Folionix {
namespace {

using Testing::PageCommandRecorder;

// One row of the placement table. The name becomes the suffix of the test name, so it must be
// unique and hold only letters, digits and underscores.
struct PositionCase {
    const char* name;
    // Filled by position in the order given above the table: panel width and height, the anchor's
    // left, right, top and bottom, then window width and height. Swapping two numbers still
    // compiles.
    PanelPlacementInput input;
    // Left, then top. A value of -1 means pinned to the right or bottom edge instead of a
    // coordinate. BelowAlignedRight gives 540 - 200 = 340 and the anchor's bottom, 80.
    // BelowTooLowIsPinned would end at 600 + 300 = 900, past 768, so its top is -1.
    PanelPosition expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the row.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

// A fit must leave room to spare at the right: 1300 + 66 = 1366 equals the window width and still
// pins. A position that would fall below zero becomes 0, as with 50 - 100 for a panel left of its
// anchor.
class PanelPositionTest : public ::testing::TestWithParam<PositionCase> {};

// Centring uses the middle of the anchor. For a width of 100 and an anchor from 500 to 540, the
// left is 520 - 50 = 470. Beside an anchor from 100 to 200, a height of 40 gives a top of 150 - 20
// = 130.
TEST_P(PanelPositionTest, Places) {
    // With "auto", a panel 500 high is not put below an anchor ending at 140, although 640 is less
    // than 768. When the sides are too narrow as well, it is pinned to the bottom for that high
    // anchor, and gets top 0 for the anchor at 500.
    EXPECT_EQ(ComputePanelPosition(GetParam().input), GetParam().expected);
}

// placement, alignment, W, H, AL, AR, AT, AB, WW, WH
INSTANTIATE_TEST_SUITE_P(
    Table, PanelPositionTest,
    ::testing::Values(
        PositionCase{"BelowAlignedRight", {"bottom", "right", 200, 300, 500, 540, 40, 80, 1366, 768}, {340, 80}},
        PositionCase{"BelowTooLowIsPinned", {"bottom", "right", 200, 300, 500, 540, 40, 600, 1366, 768}, {340, -1}},
        PositionCase{"AutoGoesBelowWhenAboveDoesNotFit",
                     {"auto", "center", 100, 300, 500, 540, 10, 40, 1366, 768},
                     {470, 40}},
        PositionCase{"AutoGoesAboveWhenItFits", {"auto", "left", 100, 300, 500, 540, 400, 440, 1366, 768}, {500, 100}},
        PositionCase{"AutoBesideWhenNeitherHalfIsTallEnough",
                     {"auto", "center", 100, 500, 500, 540, 300, 340, 1366, 768},
                     {400, 70}},
        PositionCase{"AutoToTheRightWhenLeftDoesNotFit",
                     {"auto", "center", 100, 500, 50, 90, 300, 340, 1366, 768},
                     {90, 70}},
        PositionCase{"AutoNowhereFitsLowAnchor", {"auto", "center", 700, 500, 50, 90, 500, 540, 760, 768}, {0, 0}},
        PositionCase{"AutoNowhereFitsHighAnchor", {"auto", "left", 700, 500, 50, 90, 100, 140, 760, 768}, {50, -1}},
        PositionCase{"RightIsCentredLikeLeft", {"right", "center", 100, 40, 500, 540, 100, 200, 1366, 768}, {540, 130}},
        PositionCase{"LeftIsCentred", {"left", "center", 100, 40, 500, 540, 100, 200, 1366, 768}, {400, 130}},
        PositionCase{"LeftDoesNotFit", {"left", "center", 100, 40, 50, 90, 100, 200, 1366, 768}, {0, 130}},
        PositionCase{"RightDoesNotFit", {"right", "center", 100, 40, 1300, 1340, 100, 200, 1366, 768}, {-1, 130}},
        PositionCase{"TopFits", {"top", "left", 100, 40, 500, 540, 100, 200, 1366, 768}, {500, 60}},
        PositionCase{"TopDoesNotFit", {"top", "left", 100, 140, 500, 540, 100, 200, 1366, 768}, {500, 0}},
        PositionCase{"CentreBelowZeroBecomesZero", {"bottom", "center", 100, 40, 0, 20, 0, 20, 1366, 768}, {0, 20}},
        PositionCase{"RightEdgePins", {"bottom", "left", 100, 40, 1300, 1340, 0, 20, 1366, 768}, {-1, 20}},
        PositionCase{"ExactlyTheWindowWidthPins", {"bottom", "left", 66, 40, 1300, 1340, 0, 20, 1366, 768}, {-1, 20}},
        PositionCase{"UnknownAlignmentPins", {"bottom", "middle", 100, 40, 500, 540, 0, 20, 1366, 768}, {-1, 20}},
        PositionCase{"HalvingTruncatesTowardZero", {"bottom", "center", 101, 40, 0, 41, 0, 20, 1366, 768}, {0, 20}},
        PositionCase{"HalvingOddWidths", {"bottom", "center", 11, 40, 100, 103, 0, 20, 1366, 768}, {96, 20}},
        PositionCase{"UnknownPlacement", {"under", "left", 100, 40, 500, 540, 0, 20, 1366, 768}, {-1, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Clears the static record of shown panels on both sides of a test, since a panel left open by one
// test would be closed by the next Show and add commands to its log.
class PanelTest : public ::testing::Test {
protected:
    PanelTest() { AppBar::ResetStatics(); }
    ~PanelTest() override { AppBar::ResetStatics(); }

    // The same numbers as the first table row, so the panel lands at left 340 and top 80 without
    // pinning.
    static void Open(Menu& menu) { menu.Show("bottom", "right", 200, 300, 500, 540, 40, 80, 1366, 768); }
    static void Open(Flyout& flyout) { flyout.Show("bottom", "right", 200, 300, 500, 540, 40, 80, 1366, 768); }

    // Adds each event of the panel to the log as "<element> <event>".
    template <typename Panel>
    void Follow(Panel& panel, std::vector<std::string>& log) {
        // The handlers keep references to the log and the panel, so both must outlive any event
        // raised later, including a close caused by another panel.
        for (auto name : {AppBar::BeforeShow, AppBar::AfterShow, AppBar::BeforeHide, AppBar::AfterHide})
            panel.Events().AddEventListener(name, "handler", [&log, name, &panel](const std::any& sender, const std::any&) {
                // The sender is a raw pointer of the exact panel type. Any other type in the
                // std::any would make the cast throw.
                EXPECT_EQ(std::any_cast<Panel*>(sender), &panel);
                log.push_back(panel.ElementId() + " " + std::string(name));
            });
    }
};

TEST_F(PanelTest, AMenuIsPreparedWhenMade) {
    PageCommandRecorder recorder;
    auto menu = Menu::Create("AddMenu");
    // Stops the test here if a command is missing, because the lines below index into the list.
    ASSERT_EQ(recorder.commands.size(), 3u);
    EXPECT_EQ(recorder.StyleAndEvents()[0], "setStyleProperty AddMenu display none");
    EXPECT_EQ(recorder.StyleAndEvents()[1],
              "addClass AddMenu lmz-flyout lmz-ui-light lmz-nogrippers lmz-menu lmz-menu-toggle");
    EXPECT_EQ(recorder.commands[2].name, "setWinControl");
    EXPECT_EQ(recorder.commands[2].Text("elementId"), "AddMenu");
    // The page gets the menu itself as the control, compared as the script value made from the
    // same shared pointer.
    EXPECT_EQ(recorder.commands[2].Field("control"), ScriptConvert<std::shared_ptr<Menu>>::To(menu));
    EXPECT_TRUE(menu->Hidden());
}

TEST_F(PanelTest, AMenuShowsPositionedAndOnce) {
    auto menu = Menu::Create("M");
    // Created after the menu, so the three preparing commands stay out of the list.
    PageCommandRecorder recorder;
    Open(*menu);
    // The menu is already shown, so this second call adds no command: the expected list holds a
    // single round.
    Open(*menu);
    EXPECT_EQ(recorder.StyleAndEvents(),
              (std::vector<std::string>{"setStyleProperty ClickEater display block", "setStyleProperty M top 80px",
                                        "setStyleProperty M bottom auto", "setStyleProperty M left 340px",
                                        "setStyleProperty M right auto"}));
    EXPECT_FALSE(menu->Hidden());
    EXPECT_EQ(AppBar::ShownMenu(), menu);
}

TEST_F(PanelTest, APinnedMenuSendsBottomFirst) {
    auto menu = Menu::Create("M");
    PageCommandRecorder recorder;
    // The anchor ends at 600 and 600 + 300 = 900 is past the window height of 768, so the menu
    // hangs from the bottom edge.
    menu->Show("bottom", "right", 200, 300, 500, 540, 40, 600, 1366, 768);
    auto lines = recorder.StyleAndEvents();
    ASSERT_EQ(lines.size(), 5u);
    // The edge that gets a length is sent before the one set to auto. An unpinned menu sends top
    // first instead.
    EXPECT_EQ(lines[1], "setStyleProperty M bottom 0px");
    EXPECT_EQ(lines[2], "setStyleProperty M top auto");
}

TEST_F(PanelTest, ASecondMenuClosesTheFirstAndTheAppBar) {
    auto bar = AppBar::Create();
    bar->Show();
    auto first = Menu::Create("A");
    auto second = Menu::Create("B");
    std::vector<std::string> log;
    Follow(*first, log);
    Follow(*second, log);
    Open(*first);
    EXPECT_TRUE(bar->Hidden());
    // Drops the events of opening A, so that only the change from A to B is compared.
    log.clear();
    PageCommandRecorder recorder;
    Open(*second);
    // A is closed completely, including its afterhide, before B announces itself.
    EXPECT_EQ(log, (std::vector<std::string>{"A beforehide", "A afterhide", "B beforeshow", "B aftershow"}));
    auto lines = recorder.StyleAndEvents();
    ASSERT_GE(lines.size(), 4u);
    // The click eater is switched off with A and on again for B. Only the first four lines are
    // compared, as the positioning of B follows them.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"setStyleProperty ClickEater display none", "setStyleProperty A display none",
                                        "restoreFocus", "setStyleProperty ClickEater display block"}));
    EXPECT_TRUE(first->Hidden());
    EXPECT_EQ(AppBar::ShownMenu(), second);
}

TEST_F(PanelTest, AFlyoutIsPreparedWhenMade) {
    PageCommandRecorder recorder;
    auto flyout = Flyout::Create("Settings", false);
    // Unlike a menu, a flyout also gets win-ui-light and none of the menu classes.
    EXPECT_EQ(recorder.StyleAndEvents()[1], "addClass Settings lmz-flyout win-ui-light lmz-ui-light lmz-nogrippers");
    EXPECT_FALSE(flyout->Independent());
}

TEST_F(PanelTest, AnIndependentFlyoutStaysOutOfTheBookkeeping) {
    auto shared = Flyout::Create("F", false);
    auto independent = Flyout::Create("I", true);
    Open(*shared);
    PageCommandRecorder recorder;
    Open(*independent);
    // Opening closes the shown flyout, then raises the independent one above.
    EXPECT_TRUE(shared->Hidden());
    auto lines = recorder.StyleAndEvents();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "setStyleProperty I z-index 999"), lines.end());
    // The shared flyout is closed and the independent one is not recorded, so nothing counts as
    // shown although a flyout is open.
    EXPECT_EQ(AppBar::ShownFlyout(), nullptr);
    recorder.Clear();
    // HideAll works from the recorded panels, so it passes over the independent flyout, which has
    // to be hidden by its own call.
    EXPECT_FALSE(Flyout::HideAll());
    EXPECT_FALSE(independent->Hidden());
    independent->Hide();
    // No click eater line appears here, in contrast to the closing of an ordinary menu.
    EXPECT_EQ(recorder.StyleAndEvents(), (std::vector<std::string>{"setStyleProperty I display none", "restoreFocus"}));
}

TEST_F(PanelTest, HideAllAnswersWhetherAPanelClosed) {
    auto bar = AppBar::Create();
    bar->Show();
    // The app bar does close, but the answer covers only menus and flyouts, so it is false.
    EXPECT_FALSE(Flyout::HideAll());
    EXPECT_TRUE(bar->Hidden());
    auto flyout = Flyout::Create("F", false);
    Open(*flyout);
    EXPECT_TRUE(Flyout::HideAll());
    EXPECT_TRUE(flyout->Hidden());
    EXPECT_EQ(AppBar::ShownFlyout(), nullptr);
}

TEST_F(PanelTest, OpeningTheAppBarClosesThePanels) {
    auto bar = AppBar::Create();
    auto menu = Menu::Create("M");
    auto flyout = Flyout::Create("F", false);
    Open(*flyout);
    bar->Show();
    EXPECT_TRUE(flyout->Hidden());
    Open(*menu);
    // Opening the menu had closed the bar, so this is a real second opening and closes the menu in
    // turn.
    bar->Show();
    EXPECT_TRUE(menu->Hidden());
}

TEST_F(PanelTest, MoveCurrentToTopMovesOnlyTheShownFlyout) {
    PageCommandRecorder recorder;
    // With no flyout shown there is nothing to move, and no command may be sent.
    Flyout::MoveCurrentToTop();
    EXPECT_TRUE(recorder.commands.empty());
    auto flyout = Flyout::Create("F", false);
    Open(*flyout);
    recorder.Clear();
    Flyout::MoveCurrentToTop();
    EXPECT_EQ(recorder.StyleAndEvents(),
              (std::vector<std::string>{"setStyleProperty F top 0px", "setStyleProperty F bottom auto"}));
}

TEST_F(PanelTest, UnknownEventNamesFail) {
    auto menu = Menu::Create("M");
    // Direct callers get an exception for a name outside the four events. The registry below
    // reports the same mistake as a failed result instead.
    EXPECT_THROW(menu->Events().AddEventListener("shown", "handler", [](const std::any&, const std::any&) {}),
                 std::out_of_range);
    auto& registry = ScriptRegistry::Global();
    ScriptValue object = ScriptConvert<std::shared_ptr<Menu>>::To(menu);
    EXPECT_TRUE(registry.Subscribe(object.AsObject(), "beforeshow", [](const ScriptValue&) {}).IsOk());
    EXPECT_FALSE(registry.Subscribe(object.AsObject(), "shown", [](const ScriptValue&) {}).IsOk());
}

TEST_F(PanelTest, TheScriptMakesAndShowsPanels) {
    auto& registry = ScriptRegistry::Global();
    // The script form takes three values where Flyout::Create takes two; the middle one is left
    // empty here.
    std::vector<ScriptValue> flyoutArguments{ScriptValue::Text("F"), ScriptValue(), ScriptValue::Bool(true)};
    ScriptResult made = registry.Create("Folionix.Flyout", flyoutArguments);
    ASSERT_TRUE(made.IsOk()) << made.error->message;
    // The same ten values as Open, in the same order, each passed as a script number or text.
    std::vector<ScriptValue> show{ScriptValue::Text("bottom"), ScriptValue::Text("right"), ScriptValue::Int32(200),
                                  ScriptValue::Int32(300),     ScriptValue::Int32(500),    ScriptValue::Int32(540),
                                  ScriptValue::Int32(40),      ScriptValue::Int32(80),     ScriptValue::Int32(1366),
                                  ScriptValue::Int32(768)};
    ASSERT_TRUE(registry.Call(made.value.AsObject(), "show", show).IsOk());
    EXPECT_EQ(registry.Get(made.value.AsObject(), "hidden").value, ScriptValue::Bool(false));
    // The static property is written afterHide, but the event name it yields is all lower case.
    EXPECT_EQ(registry.GetStatic("Folionix.Flyout", "afterHide").value, ScriptValue::Text("afterhide"));
}

}  // namespace
}  // namespace Folionix
