/*
 * Checks the commands that Html raises towards the page: their names, the handlers that receive
 * them and the argument each one carries. A test subscribes a handler or creates a recorder, calls
 * an Html operation and then inspects what arrived. A table covers the operations with fields,
 * while separate tests cover subscription rules, failing handlers, the pending folder list and the
 * script side. Handlers live in a table shared by the whole process, so each test that adds one
 * removes it again before its captured locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/views/page/PageCommandRecorder.h"
#include "views/page/Html.h"

namespace Folionix {
namespace {

using Testing::PageCommandRecorder;

// Reads a property the way the page would, through the registry. A failed read is reported without
// ending the test, because GoogleTest's ASSERT macros cannot be used in a function that returns a
// value; the caller then gets whatever value the failed result holds.
ScriptValue Get(const ScriptValue& object, std::string_view property) {
    ScriptResult result = ScriptRegistry::Global().Get(object.AsObject(), property);
    EXPECT_TRUE(result.IsOk()) << property << ": " << (result.error ? result.error->message : "");
    return result.value;
}

TEST(HtmlTest, HasThirtySevenCommandsInDeclarationOrder) {
    const auto& names = Html::CommandNames();
    ASSERT_EQ(names.size(), 37u);
    EXPECT_EQ(names.front(), "updateFolderView");
    // A position in the middle is checked besides both ends, so a command inserted or moved
    // between them is noticed even when the count stays at 37.
    EXPECT_EQ(names[17], "insertAdjacentHtml");
    EXPECT_EQ(names.back(), "deactivateView");
}

TEST(HtmlTest, SubscribesByExactNameOnly) {
    int calls = 0;
    auto count = [&calls](const ScriptValue&, const ScriptValue&) { ++calls; };
    // A token of 0 means that nothing was subscribed. It is the answer to a name in the wrong
    // case, an empty name and a null handler alike.
    EXPECT_EQ(Html::AddEventHandler("InsertAdjacentHtml", count), 0);
    EXPECT_EQ(Html::AddEventHandler("", count), 0);
    EXPECT_EQ(Html::AddEventHandler("insertAdjacentHtml", nullptr), 0);
    // Raises the correctly spelled command, to show that the refused subscriptions left no handler
    // behind.
    Html::InsertAdjacentHtml("x", "innerHtml", "<p/>");
    EXPECT_EQ(calls, 0);
}

TEST(HtmlTest, AHandlerAddedTwiceIsCalledTwiceWithEmptyTextsForNulls) {
    std::vector<std::pair<std::string, std::string>> seen;
    auto handler = [&seen](const ScriptValue& sender, const ScriptValue& argument) {
        EXPECT_TRUE(sender.IsNone());
        seen.emplace_back(Get(argument, "page").AsText(), Get(argument, "state").AsText());
        EXPECT_TRUE(Get(argument, "option").AsBool());
    };
    // The same handler gets two different tokens, so each subscription counts separately and has
    // to be removed by its own token.
    int64_t first = Html::AddEventHandler("navigate", handler);
    int64_t second = Html::AddEventHandler("navigate", handler);
    ASSERT_NE(first, second);
    // Missing texts reach the handler as empty texts, so the page never has to tell null from
    // empty here.
    Html::Navigate(std::nullopt, std::nullopt, true);
    // The handler refers to the local list, so both subscriptions must be gone before the test
    // returns.
    Html::RemoveEventHandler("navigate", first);
    Html::RemoveEventHandler("navigate", second);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string(), std::string()));
    EXPECT_EQ(seen[1], seen[0]);
}

TEST(HtmlTest, AThrowingHandlerStopsNeitherTheOthersNorTheRaise) {
    // Subscribed before the recorder is created, so that the recorder is the later handler, which
    // the exception must not cut off.
    int64_t thrower = Html::AddEventHandler(
        "restoreFocus", [](const ScriptValue&, const ScriptValue&) { throw std::runtime_error("page broke"); });
    PageCommandRecorder recorder;
    // Failures of handlers are written to the standard error stream, so it is captured only around
    // the raise.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Html::RestoreFocus());
    std::string log = testing::internal::GetCapturedStderr();
    // Removed before the first assertion that could return early. Otherwise the throwing handler
    // would stay in the shared table and disturb later tests.
    Html::RemoveEventHandler("restoreFocus", thrower);
    ASSERT_EQ(recorder.commands.size(), 1u);
    // The log must name both the command and the text of the exception, so a failing page handler
    // can be traced.
    EXPECT_NE(log.find("restoreFocus"), std::string::npos) << log;
    EXPECT_NE(log.find("page broke"), std::string::npos) << log;
}

TEST(HtmlTest, CommandsWithoutArgumentAndWithAnEmptyObject) {
    PageCommandRecorder recorder;
    Html::ClearMenu();
    Html::SelectionChanged();
    Html::CompleteFolderPath();
    Html::RestoreFocus();
    Html::ActivateAppBar();
    Html::UpdateAppBar();
    Html::ActivateView();
    Html::DeactivateView();
    ASSERT_EQ(recorder.commands.size(), 8u);
    // The first four commands carry no argument at all, which differs from the empty object the
    // other four carry.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(recorder.commands[i].argument.IsNone()) << recorder.commands[i].name;
    for (int i = 4; i < 8; ++i) {
        // The kind is asserted first, because the next line reads the argument as an object.
        ASSERT_EQ(recorder.commands[i].argument.GetKind(), ScriptValue::Kind::Object) << recorder.commands[i].name;
        EXPECT_EQ(recorder.commands[i].argument.AsObject().type->Name(), "Folionix.EmptyEvent");
    }
    EXPECT_EQ(recorder.commands[6].name, "activateView");
    EXPECT_EQ(recorder.commands[7].name, "deactivateView");
}

// Each raising operation, the command it raises and the fields the page reads.
struct RaiseCase {
    const char* name;
    // The call is kept as a function so that it runs inside the test, after the recorder exists,
    // and not while the table is built.
    std::function<void()> raise;
    const char* command;
    // Given without the Folionix prefix, which the test adds before comparing.
    const char* className;
    // Only the fields listed are compared. A field left out of a row is not checked, as with
    // reserved2 in ShowOkMessageWithArgument.
    std::vector<std::pair<const char*, ScriptValue>> fields;
};

// Short forms that keep the table readable. The kind matters in the comparison: the element number
// 42 is expected back as the text "42", not as a number.
ScriptValue T(const char* text) { return ScriptValue::Text(text); }
ScriptValue I(int32_t number) { return ScriptValue::Int32(number); }
ScriptValue B(bool flag) { return ScriptValue::Bool(flag); }

// Lets GoogleTest print the row by its name, since it holds a function that has no readable form.
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

class HtmlRaiseTest : public ::testing::TestWithParam<RaiseCase> {};

// Exactly one command may arrive for one call, so an operation that raised a second one would fail
// here before any field is read.
TEST_P(HtmlRaiseTest, HandsThePageTheFields) {
    const RaiseCase& c = GetParam();
    PageCommandRecorder recorder;
    c.raise();
    ASSERT_EQ(recorder.commands.size(), 1u);
    const auto& command = recorder.commands[0];
    EXPECT_EQ(command.name, c.command);
    ASSERT_EQ(command.argument.GetKind(), ScriptValue::Kind::Object);
    // Several commands share one argument class, so this name alone does not identify the command.
    // For example, removeClass arrives with an AddClassEvent.
    EXPECT_EQ(command.argument.AsObject().type->Name(), std::string("Folionix.") + c.className);
    for (const auto& [property, expected] : c.fields) EXPECT_EQ(command.Field(property), expected) << property;
}

// The empty script value. At namespace scope the table's lambdas can use it without a capture, and
// being defined above the table it is initialized before the rows copy it.
const ScriptValue none;

// Rows that pass std::nullopt expect an empty text, while rows that pass an empty script value
// expect it unchanged. In AddMenuItem the missing label becomes "", but the owner and the
// arguments stay none. A new row needs a name of its own, since the generator at the end turns it
// into the test name.
INSTANTIATE_TEST_SUITE_P(
    Commands, HtmlRaiseTest,
    ::testing::Values(
        RaiseCase{"AddMenuItem", [] { Html::AddMenuItem(none, "onPick", std::nullopt); }, "addMenuItem",
                  "AddMenuItemEvent",
                  {{"owner", none},
                   {"method", T("onPick")},
                   {"label", T("")},
                   {"selected", B(false)},
                   {"disabled", B(false)},
                   {"argument1", none},
                   {"argument4", none}}},
        RaiseCase{"ShowMenu", [] { Html::ShowMenu(none, "", std::nullopt, "right", "auto"); }, "showMenu",
                  "ShowMenuEvent",
                  {{"method", T("")}, {"anchorId", T("")}, {"alignment", T("right")}, {"placement", T("auto")}}},
        RaiseCase{"ShiftSelectedElement", [] { Html::ShiftSelectedElement(7, true, -30); }, "shiftSelectedElement",
                  "ShiftSelectedElementEvent",
                  {{"elementNumber", I(7)}, {"horizontal", B(true)}, {"shift", I(-30)}}},
        RaiseCase{"FixElementPosition", [] { Html::FixElementPosition(42); }, "fixElementPosition", "ElementEvent",
                  {{"elementId", T("42")}}},
        RaiseCase{"DragElement", [] { Html::DragElement(3, 10, 20, 2008); }, "dragElement", "DragElementEvent",
                  {{"elementNumber", I(3)}, {"x", I(10)}, {"y", I(20)}, {"zIndex", I(2008)}}},
        RaiseCase{"ScrollFolderView", [] { Html::ScrollFolderView("FolderView", false, -5); }, "scrollFolderView",
                  "ScrollFolderViewEvent",
                  {{"elementId", T("FolderView")}, {"horizontal", B(false)}, {"delta", I(-5)}}},
        RaiseCase{"SetScroll", [] { Html::SetScroll("FolderView", true, 120); }, "setScroll", "SetScrollEvent",
                  {{"elementId", T("FolderView")}, {"horizontal", B(true)}, {"position", I(120)}}},
        RaiseCase{"ClearDraggingPosition", [] { Html::ClearDraggingPosition(none); }, "clearDraggingPosition",
                  "FolderMemberEvent", {{"node", none}}},
        RaiseCase{"RemoveBooksFromDevice", [] { Html::RemoveBooksFromDevice({"a", "b"}); }, "removeBooksFromDevice",
                  "BookCommandEvent", {{"keys", ScriptValue::MakeArray({T("a"), T("b")})}}},
        RaiseCase{"DeleteItems", [] { Html::DeleteItems({"k"}); }, "deleteItems", "BookCommandEvent",
                  {{"keys", ScriptValue::MakeArray({T("k")})}}},
        RaiseCase{"ClearFolderPath", [] { Html::ClearFolderPath(none, none); }, "clearFolderPath",
                  "ClearFolderPathEvent",
                  {{"typeName", T("Folionix.ClearFolderPathEvent")}, {"folderPath", none}, {"root", none}}},
        RaiseCase{"AddFolderPathElement",
                  [] { Html::AddFolderPathElement(none, "pr_authors", std::nullopt, std::nullopt, std::nullopt); },
                  "addFolderPathElement", "AddFolderPathElementEvent",
                  {{"typeName", T("Folionix.AddFolderPathElementEvent")},
                   {"node", none},
                   {"propertyKey", T("pr_authors")},
                   {"value", T("")},
                   {"cssClass", T("")},
                   {"text", T("")}}},
        RaiseCase{"SetWinControl", [] { Html::SetWinControl("Menu1", none); }, "setWinControl", "SetWinControlEvent",
                  {{"elementId", T("Menu1")}, {"control", none}}},
        RaiseCase{"InsertAdjacentHtml", [] { Html::InsertAdjacentHtml("MruList", "innerHtml", "<p>x</p>"); },
                  "insertAdjacentHtml", "InsertAdjacentHtmlEvent",
                  {{"elementId", T("MruList")}, {"position", T("innerHtml")}, {"html", T("<p>x</p>")}}},
        RaiseCase{"AddClass", [] { Html::AddClass("e", "c"); }, "addClass", "AddClassEvent",
                  {{"elementId", T("e")}, {"className", T("c")}}},
        RaiseCase{"RemoveClass", [] { Html::RemoveClass("e", "c"); }, "removeClass", "AddClassEvent",
                  {{"elementId", T("e")}, {"className", T("c")}}},
        RaiseCase{"ReplaceClass", [] { Html::ReplaceClass("body", "a b", "c"); }, "replaceClass", "ReplaceClassEvent",
                  {{"elementId", T("body")}, {"oldClasses", T("a b")}, {"newClasses", T("c")}}},
        RaiseCase{"SetStylePropertyNull", [] { Html::SetStyleProperty("e", "display", std::nullopt); },
                  "setStyleProperty", "SetStylePropertyEvent",
                  {{"elementId", T("e")}, {"property", T("display")}, {"value", T("")}}},
        RaiseCase{"SetValue", [] { Html::SetValue("input", std::nullopt); }, "setValue", "SetValueEvent",
                  {{"elementId", T("input")}, {"value", T("")}}},
        RaiseCase{"SetAttribute", [] { Html::SetAttribute("b", "disabled", "disabled"); }, "setAttribute",
                  "SetAttributeEvent", {{"elementId", T("b")}, {"attribute", T("disabled")}, {"value", T("disabled")}}},
        RaiseCase{"RemoveAttribute", [] { Html::RemoveAttribute("b", "disabled"); }, "removeAttribute",
                  "RemoveAttributeEvent", {{"elementId", T("b")}, {"attribute", T("disabled")}}},
        RaiseCase{"Focus", [] { Html::Focus("f"); }, "focus", "ElementEvent", {{"elementId", T("f")}}},
        RaiseCase{"ScrollIntoView", [] { Html::ScrollIntoView("f", "start"); }, "scrollIntoView",
                  "ScrollIntoViewEvent", {{"elementId", T("f")}, {"alignment", T("start")}}},
        RaiseCase{"ProcessAll", [] { Html::ProcessAll("MruList"); }, "processAll", "ElementEvent",
                  {{"elementId", T("MruList")}}},
        RaiseCase{"Navigate", [] { Html::Navigate("/views/readingview/readingview.html", "{}", true); }, "navigate",
                  "NavigateEvent",
                  {{"page", T("/views/readingview/readingview.html")}, {"state", T("{}")}, {"option", B(true)}}},
        RaiseCase{"ShowOkMessage", [] { Html::ShowOkMessage("lib_msg_errorNotAttached"); }, "showOkMessage",
                  "ShowOkMessageEvent",
                  {{"message", T("lib_msg_errorNotAttached")},
                   {"argument", T("")},
                   {"reserved1", T("")},
                   {"reserved2", T("")}}},
        RaiseCase{"ShowOkMessageWithNullArgument",
                  [] { Html::ShowOkMessageWithArgument("lib_msg_errorNotAttached", std::nullopt); }, "showOkMessage",
                  "ShowOkMessageEvent",
                  {{"message", T("lib_msg_errorNotAttached")},
                   {"argument", T("")},
                   {"reserved1", T("")},
                   {"reserved2", T("")}}},
        RaiseCase{"ShowOkMessageWithArgument", [] { Html::ShowOkMessageWithArgument("lib_msg_attachedToLibrary", "4"); },
                  "showOkMessage", "ShowOkMessageEvent",
                  {{"message", T("lib_msg_attachedToLibrary")}, {"argument", T("4")}, {"reserved1", T("")}}},
        RaiseCase{"ShowDialog",
                  [] {
                      // Fills only the first button. Its missing argument and all the fields of
                      // the second and third button must come out as empty texts, so the page can
                      // read all fifteen fields without checking for null.
                      Html::ShowDialog("lib_msg_downloadNeeded", std::nullopt, true, "btn_yes", "MruList",
                                       "startReading_DownloadBookFromLibrary", std::nullopt);
                  },
                  "showDialog", "ShowDialogEvent",
                  {{"message", T("lib_msg_downloadNeeded")},
                   {"argument", T("")},
                   {"showCancel", B(true)},
                   {"button1Label", T("btn_yes")},
                   {"button1Class", T("MruList")},
                   {"button1Method", T("startReading_DownloadBookFromLibrary")},
                   {"button1Argument", T("")},
                   {"button2Label", T("")},
                   {"button2Class", T("")},
                   {"button2Method", T("")},
                   {"button2Argument", T("")},
                   {"button3Label", T("")},
                   {"button3Class", T("")},
                   {"button3Method", T("")},
                   {"button3Argument", T("")}}},
        RaiseCase{"ShowDialogWithButtons",
                  [] {
                      // The last four values describe the second button, here with a label only,
                      // so its class and method become empty. The call has no values for a third
                      // button, whose fields stay empty too.
                      Html::ShowDialogWithButtons("library_responseIsHtml", "http://a/", false, "btn_yes", "OpdsView",
                                                  "loadBook_ResponseIsHtml_Yes", "http://a/", "btn_no", std::nullopt,
                                                  std::nullopt, std::nullopt);
                  },
                  "showDialog", "ShowDialogEvent",
                  {{"argument", T("http://a/")},
                   {"showCancel", B(false)},
                   {"button1Class", T("OpdsView")},
                   {"button1Argument", T("http://a/")},
                   {"button2Label", T("btn_no")},
                   {"button2Class", T("")},
                   {"button2Method", T("")},
                   {"button3Label", T("")},
                   {"button3Method", T("")}}},
        RaiseCase{"ShowCloudDialog", [] { Html::ShowCloudDialogIfInLibraryView(12); },
                  "showCloudDialogIfInLibraryView", "ShowCloudDialogIfInLibraryViewEvent", {{"bookCount", I(12)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlTest, UpdateFolderViewHandsOverThePendingListAndStartsANewOne) {
    PageCommandRecorder recorder;
    // The list is returned by reference, so entries pushed here stay in it until UpdateFolderView
    // takes them.
    Html::PendingFolderViewOperations().push_back(ScriptValue::Int32(101));
    Html::PendingFolderViewOperations().push_back(ScriptValue::Int32(103));
    Html::UpdateFolderView();
    // The list is already empty after the raise, so the next update does not repeat these entries.
    EXPECT_TRUE(Html::PendingFolderViewOperations().empty());
    ASSERT_EQ(recorder.commands.size(), 1u);
    // The argument is a plain array in the order of pushing, not an event object as for most other
    // commands.
    EXPECT_EQ(recorder.commands[0].argument, ScriptValue::MakeArray({I(101), I(103)}));
}

TEST(HtmlTest, ArgumentClassesAreMadeEmptyFromScript) {
    auto& registry = ScriptRegistry::Global();
    // Created without arguments, the event starts with empty texts, false flags and zero numbers.
    ScriptResult made = registry.Create("Folionix.ShowDialogEvent", {});
    ASSERT_TRUE(made.IsOk());
    EXPECT_EQ(Get(made.value, "button3Method"), T(""));
    EXPECT_EQ(Get(made.value, "showCancel"), B(false));
    ScriptResult drag = registry.Create("Folionix.DragElementEvent", {});
    ASSERT_TRUE(drag.IsOk());
    EXPECT_EQ(Get(drag.value, "zIndex"), I(0));
    // Read-only for the page.
    EXPECT_FALSE(registry.Put(drag.value.AsObject(), "zIndex", I(3)).IsOk());
    // The constructor takes values by position, so "r", given second, has to come back from root.
    std::vector<ScriptValue> pathAndRoot{T("p"), T("r")};
    ScriptResult path = registry.Create("Folionix.ClearFolderPathEvent", pathAndRoot);
    ASSERT_TRUE(path.IsOk());
    EXPECT_EQ(Get(path.value, "root"), T("r"));
}

TEST(HtmlTest, TheScriptSideKeepsOneHandlerPerCommand) {
    auto& registry = ScriptRegistry::Global();
    int first = 0, second = 0;
    ASSERT_TRUE(registry.SubscribeStatic("Folionix.Html", "focus", [&](const ScriptValue&) { ++first; }).IsOk());
    // A script subscription is kept by command name, so this one replaces the first without an
    // error. The counts at the end show it: first stays 0 and second reaches 1.
    ASSERT_TRUE(registry.SubscribeStatic("Folionix.Html", "focus", [&](const ScriptValue&) { ++second; }).IsOk());
    Html::Focus("x");
    // Takes only the name, as there is a single handler to remove. The Focus call after it must
    // reach neither counter.
    ASSERT_TRUE(registry.UnsubscribeStatic("Folionix.Html", "focus").IsOk());
    Html::Focus("x");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // The foundation publishes the view commands; the rest are here.
    EXPECT_NE(registry.Find("Folionix.Html")->FindEvent("activateView", true), nullptr);
    EXPECT_NE(registry.Find("Folionix.Html")->FindEvent("updateFolderView", true), nullptr);
}

// Eight threads subscribe to the same command at once. If the table were created twice or an entry
// were lost in the race, fewer than eight calls would be counted.
TEST(HtmlTest, RacingFirstUsesShareOneTable) {
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes only its own slot and the vector never
    // reallocates under them.
    std::vector<int64_t> tokens(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing its own copy while
            // the threads run.
            tokens[i] = Html::AddEventHandler("showCloudDialogIfInLibraryView",
                                              [&](const ScriptValue&, const ScriptValue&) { ++calls; });
        });
    // All subscriptions must be finished before the raise, and the tokens may be read only after
    // the joins.
    for (auto& thread : threads) thread.join();
    Html::ShowCloudDialogIfInLibraryView(1);
    // The handlers refer to the local counter, so each token is removed before the test ends.
    for (int64_t token : tokens) Html::RemoveEventHandler("showCloudDialogIfInLibraryView", token);
    EXPECT_EQ(calls, 8);
}

}  // namespace
}  // namespace Folionix
