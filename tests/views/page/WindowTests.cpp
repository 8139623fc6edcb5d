/*
 * Checks how Window turns a width and height into a view state, how an update carries that state
 * to the classes of the page body and to the usage counts, and how a script reaches the same
 * object through the registry. The rule tests call the static classifier alone. The fixture tests
 * build a Window, update it, and compare its answer with the commands recorded by the page scope
 * and the values held in Analytics. Those values are shared by the whole process, so the fixture
 * resets them around each test.
 */
#include "views/page/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/views/page/RecordingPageCommands.h"

namespace Folionix {
namespace {

using State = WindowViewStateEnum;

class WindowTest : public ::testing::Test {
protected:
    // Tests compare counts with absolute numbers such as 1 and 2, so whatever an earlier test
    // counted has to go first. The reset in the destructor runs while env and page still exist,
    // because members are destroyed after its body.
    WindowTest() { Analytics::Reset(); }
    ~WindowTest() override { Analytics::Reset(); }

    // Both class lists come from Window itself, so a comparison with this text cannot notice a
    // wrong list. The first view state test therefore also spells one command out in full.
    static std::string BodyClasses(State state) {
        return "replaceClass|body|" + std::string(Window::AllViewStateClasses) + "|" +
               std::string(Window::ViewStateClasses(state));
    }

    Testing::TestEnvironment env;
    Testing::PageCommandsScope page;
};

struct SizeCase {
    int32_t width;
    int32_t height;
    State state;
};

class ViewStateRuleTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ViewStateRuleTest, ClassifiesTheSize) {
    EXPECT_EQ(Window::ClassifyViewState(GetParam().width, GetParam().height), GetParam().state);
}

// Below 320 wide the state is Snapped at either height. From 320 on the shape decides: 800 by 800
// still counts as Portrait, a ratio of exactly 1.2 is Filled, and 1201 by 1000, just above it, is
// Landscape.
INSTANTIATE_TEST_SUITE_P(Sizes, ViewStateRuleTest,
                         ::testing::Values(SizeCase{319, 100, State::Snapped}, SizeCase{319, 2000, State::Snapped},
                                           SizeCase{320, 800, State::Portrait}, SizeCase{800, 800, State::Portrait},
                                           // 1000 * 1.2 is exactly 1200 in double precision.
                                           SizeCase{1200, 1000, State::Filled},
                                           SizeCase{1201, 1000, State::Landscape},
                                           SizeCase{1366, 768, State::Landscape}));

TEST_F(WindowTest, AChangeOfViewStateReplacesTheBodyClassesAndAnswersTheStateBefore) {
    Window window("landscape-primary", 1, 2, 3, 4, 1366, 768);
    // The constructor classifies 1366 by 768 as Landscape but sends the page nothing; only an
    // update does.
    EXPECT_TRUE(page.Commands().empty());
    EXPECT_EQ(window.ViewState(), State::Landscape);

    EXPECT_EQ(window.Update(false, "null", 0, 0, 0, 0, 1200, 1000), State::Landscape);
    EXPECT_EQ(window.ViewState(), State::Filled);
    ASSERT_EQ(page.Commands(), std::vector<std::string>{BodyClasses(State::Filled)});
    EXPECT_EQ(page.Commands()[0],
              "replaceClass|body|view-snapped view-filled view-portrait view-landscape view-320 view-321-1023 "
              "view-phoneVersion|view-filled view-321-1023");
    EXPECT_EQ(Testing::ActionCount("or"), 1);
    EXPECT_EQ(Analytics::ModeValue("uo."), "1");

    // The same state again: nothing for the page, but still counted.
    EXPECT_EQ(window.Update(false, "null", 0, 0, 0, 0, 1190, 1000), State::Filled);
    EXPECT_EQ(page.Commands().size(), 1u);
    EXPECT_EQ(Testing::ActionCount("or"), 2);

    // 300 is below 320, so the state becomes Snapped, while the return value is still the state
    // before the call.
    EXPECT_EQ(window.Update(false, "null", 0, 0, 0, 0, 300, 1000), State::Filled);
    EXPECT_EQ(page.Commands().back(), BodyClasses(State::Snapped));
    EXPECT_EQ(Analytics::ModeValue("uo."), "2");
}

TEST_F(WindowTest, AnInitialUpdateKeepsTheTitleBarAndCountsNothing) {
    // The flag is static and outlives any Window, so it is set to true first; otherwise the false
    // read below would prove nothing.
    Window::SetExtendsViewIntoTitleBar(true);
    Window window("null", 0, 0, 0, 0, 1366, 768);
    window.Update(true, "portrait-primary", 0, 0, 0, 0, 768, 1366);
    EXPECT_FALSE(Window::ExtendsViewIntoTitleBar());
    EXPECT_EQ(Testing::ActionCount("or"), 0);
    EXPECT_FALSE(Analytics::ModeValue("uo."));
    // An initial update skips the counts but still replaces the body classes.
    EXPECT_EQ(page.Commands(), std::vector<std::string>{BodyClasses(State::Portrait)});
}

TEST_F(WindowTest, AnUnknownOrientationKeepsTheLastOne) {
    Window window("null", 0, 0, 0, 0, 1366, 768);
    EXPECT_EQ(window.Orientation(), WindowOrientationEnum::PortraitPrimary);
    window.Update(false, "landscape-secondary", 0, 0, 0, 0, 1366, 768);
    EXPECT_EQ(window.Orientation(), WindowOrientationEnum::LandscapeSecondary);
    // Neither "null" nor a name in the wrong case is recognised, so both updates leave
    // LandscapeSecondary in place.
    window.Update(false, "null", 0, 0, 0, 0, 1366, 768);
    window.Update(false, "Landscape-Primary", 0, 0, 0, 0, 1366, 768);
    EXPECT_EQ(window.Orientation(), WindowOrientationEnum::LandscapeSecondary);
}

TEST_F(WindowTest, ThePageDrivesTheWindowThroughTheRegistry) {
    auto& registry = ScriptRegistry::Global();
    std::vector<ScriptValue> arguments{ScriptValue::Text("landscape-primary"), ScriptValue::Int32(0),
                                       ScriptValue::Int32(0), ScriptValue::Int32(0), ScriptValue::Int32(0),
                                       ScriptValue::Int32(1366), ScriptValue::Int32(768)};
    ScriptResult created = registry.Create("Folionix.Window", arguments);
    ASSERT_TRUE(created.IsOk()) << created.error->message;
    const ScriptObject& window = created.value.AsObject();
    EXPECT_EQ(registry.Get(window, "orientation").value, ScriptValue::Int32(1));

    std::vector<ScriptValue> update{ScriptValue::Bool(false), ScriptValue(),          ScriptValue::Int32(0),
                                    ScriptValue::Int32(0),    ScriptValue::Int32(0),  ScriptValue::Int32(0),
                                    ScriptValue::Int32(600),  ScriptValue::Int32(900)};
    ScriptResult before = registry.Call(window, "update", update);
    ASSERT_TRUE(before.IsOk()) << before.error->message;
    // Scripts see enum values as numbers. The answer 0 is Landscape, the state before the call,
    // and 600 by 900 then gives 3, Portrait.
    EXPECT_EQ(before.value, ScriptValue::Int32(0));
    EXPECT_EQ(registry.Get(window, "viewState").value, ScriptValue::Int32(3));
    EXPECT_EQ(registry.GetStatic("Folionix.WindowViewStateEnum", "portrait").value, ScriptValue::Int32(3));
    EXPECT_EQ(page.Commands(), std::vector<std::string>{BodyClasses(State::Portrait)});
}

}  // namespace
}  // namespace Folionix
