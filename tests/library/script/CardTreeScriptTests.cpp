/*
 * Checks the card tree's script classes from the page's side: creating a tree, walking its groups,
 * renaming, regrouping, undoing and listening to events. Members are reached by name through the
 * global ScriptRegistry, and objects they answer, such as nodes, rules and readers, become the
 * targets of the next call. Call and Get expect success and pass the value on, while tests of
 * refusals use the registry directly and read the error's kind. Cards are added to the fixture's
 * native tree_, which TreeObject hands to the registry, so effects can be checked on either side.
 */
#include <gtest/gtest.h>

#include "library/cards/PropertyRegistry.h"
#include "library/script/CardTreeScript.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/library/tree/CardTreeFixture.h"

namespace Folionix {
namespace {

using Testing::Values;

ScriptRegistry& Registry() { return ScriptRegistry::Global(); }
ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }
ScriptValue Int(int32_t value) { return ScriptValue::Int32(value); }

class CardTreeScriptTest : public Testing::CardTreeFixture {
protected:
    // Links the file that registers the card tree's classes.
    CardTreeScriptTest() { EXPECT_TRUE(CreateScriptCardTree()); }

    // May be called repeatedly for the same tree: the event test subscribes through one call and
    // unsubscribes through another, and both must reach the same object.
    ScriptObject TreeObject() { return ScriptConvert<std::shared_ptr<CardTree>>::To(tree_).AsObject(); }
    // A failure is recorded but does not stop the test, and the value is returned either way. For
    // a call that is meant to fail, use the registry itself.
    ScriptValue Call(const ScriptObject& target, std::string_view member, std::vector<ScriptValue> arguments = {}) {
        ScriptResult result = Registry().Call(target, member, arguments);
        EXPECT_TRUE(result.IsOk()) << member << ": " << (result.error ? result.error->message : "");
        return result.value;
    }
    ScriptValue Get(const ScriptValue& target, std::string_view property) {
        ScriptResult result = Registry().Get(target.AsObject(), property);
        EXPECT_TRUE(result.IsOk()) << property;
        return result.value;
    }
};

TEST_F(CardTreeScriptTest, ThePageCreatesATreeAndWalksItsRoot) {
    // This tree is separate from the fixture's tree_. It starts with one rule, so level 0 exists
    // and can be given a property without adding a level first.
    ScriptResult created = Registry().Create("Folionix.CardTree", {});
    ASSERT_TRUE(created.IsOk());
    EXPECT_EQ(Registry().Call(created.value.AsObject(), "getRuleCount", {}).value, Int(1));

    AddCard("a", "Alpha", Values({"Doe, John"}));
    AddCard("b", "Beta", Values({"Lee, Ann"}));
    ScriptObject tree = TreeObject();
    // Groups level 0 by author. True says that the level changed, and the groups are there at
    // once: two books by two authors give two children.
    EXPECT_EQ(Call(tree, "setLevelProperty", {Int(0), Text("A")}), ScriptValue::Bool(true));
    ScriptValue root = Call(tree, "getRoot");
    EXPECT_EQ(Get(root, "isRoot"), ScriptValue::Bool(true));
    EXPECT_TRUE(Get(root, "parent").IsNone());
    ASSERT_EQ(Get(root, "childCount"), Int(2));
    // The same node answers as the same object.
    EXPECT_EQ(Call(tree, "getCurrentFolder"), root);

    // Valid indexes run from 0 to childCount - 1, here 0 and 1, so 2 is the first one refused.
    ScriptResult pastTheEnd = Registry().Call(root.AsObject(), "getChild", std::vector{Int(2)});
    ASSERT_FALSE(pastTheEnd.IsOk());
    EXPECT_EQ(pastTheEnd.error->kind, "argument");

    // The second argument decides whether the reader descends into groups; both settings are read
    // back to show that it is not mixed up with the flag after it.
    ScriptValue reader = Call(tree, "createReader", {root, ScriptValue::Bool(false), ScriptValue::Bool(true)});
    EXPECT_EQ(Get(reader, "isRecursive"), ScriptValue::Bool(false));
    ScriptValue recursive = Call(tree, "createReader", {root, ScriptValue::Bool(true), ScriptValue::Bool(true)});
    EXPECT_EQ(Get(recursive, "isRecursive"), ScriptValue::Bool(true));
    // The first step answers a child of the root and not the root itself, and the groups come in
    // name order, so it is "Doe, John".
    ScriptValue first = Call(reader.AsObject(), "next");
    EXPECT_EQ(Get(first, "displayName"), Text("Doe, John"));
    EXPECT_EQ(Call(tree, "getGroupKeyText", {first}), Text("Doe, John"));
    ScriptValue rule = Get(root, "rule");
    EXPECT_EQ(Get(rule, "property"), Text("A"));
    EXPECT_EQ(Get(rule, "grouping"), Text("groupAll"));
    EXPECT_EQ(Get(rule, "combine"), Int(999999));

    // Opening a folder is an undoable step. It moves the current folder to the group, and the undo
    // below brings back the root.
    Call(tree, "openFolder", {first});
    EXPECT_EQ(Call(tree, "getCurrentFolder"), first);
    EXPECT_EQ(Call(tree, "getActionExplanation", {ScriptValue::Bool(false)}), Text("lib_actionGoto"));
    Call(tree, "undoRedo", {ScriptValue::Bool(false)});
    EXPECT_EQ(Call(tree, "getCurrentFolder"), root);

    // A card entry is no group.
    ScriptValue entry = Call(std::as_const(first).AsObject(), "getChild", {Int(0)});
    EXPECT_EQ(Get(entry, "cardId"), Text("a"));
    // The entry is a node like the groups, so it passes as an argument, but only a group can be
    // opened; the call fails with "invalidCast".
    ScriptResult notAGroup = Registry().Call(tree, "openFolder", std::vector{entry});
    ASSERT_FALSE(notAGroup.IsOk());
    EXPECT_EQ(notAGroup.error->kind, "invalidCast");
}

// The page asks the folder for the rule its groups were made by, then gives
// the books of chosen groups a new value of that rule's property.
TEST_F(CardTreeScriptTest, RenamingGroupsUsesTheRuleTheFolderGroupsBy) {
    AddCard("a", "Alpha", Values({"Doe, John"}));
    AddCard("b", "Beta", Values({"Lee, Ann", "Doe, John"}));
    ScriptObject tree = TreeObject();
    Call(tree, "setLevelProperty", {Int(0), Text("A")});
    ScriptValue root = Call(tree, "getRoot");
    // The rule belongs to the children of the chosen folder, so asking for the root answers the
    // author rule that made its groups.
    ScriptValue rule = Call(tree, "getRenamableRule", {ScriptValue::MakeArray({root})});
    EXPECT_EQ(Get(rule, "propertyName"), Text("A"));
    EXPECT_EQ(Get(rule, "combineKind"), Int(999999));
    ScriptValue doe = Call(root.AsObject(), "getChild", {Int(0)});
    ASSERT_EQ(Get(doe, "displayName"), Text("Doe, John"));
    // The author groups hold the books themselves: nothing groups below them.
    EXPECT_TRUE(Call(tree, "getRenamableRule", {ScriptValue::MakeArray({doe})}).IsNone());
    EXPECT_TRUE(Call(tree, "getRenamableRule", {ScriptValue::MakeArray({})}).IsNone());

    // Replaces just the value the group stands for. Book b goes from {"Lee, Ann", "Doe, John"} to
    // {"Lee, Ann", "Roe, Jane"}: the other author and the order are kept.
    Call(tree, "setGroupValue", {ScriptValue::MakeArray({doe}), Text("Roe, Jane")});
    // FindCard answers the general card type. The downcast holds because the fixture's AddCard
    // makes book cards.
    EXPECT_EQ(Testing::Texts(PropertyRegistry::Authors().Get(*std::static_pointer_cast<ABookCard>(tree_->State().FindCard("b")))),
              (std::vector<std::string>{"Lee, Ann", "Roe, Jane"}));
    EXPECT_EQ(Call(tree, "getActionExplanation", {ScriptValue::Bool(false)}), Text("lib_actionMove"));
}

// The page gives the combine kind as its number; the authors level groups
// by the first letter (1) or by the whole name (999999).
struct CombineNumberCase {
    const char* name;
    int32_t number;
    bool changed;
    int32_t combine;  // the level's kind afterwards
};

void PrintTo(const CombineNumberCase& c, std::ostream* os) { *os << c.name; }

class CardTreeCombineNumberTest : public CardTreeScriptTest, public ::testing::WithParamInterface<CombineNumberCase> {};

TEST_P(CardTreeCombineNumberTest, SetGroupingTakesTheNumbersOfTheCombineKinds) {
    AddCard("a", "Alpha", Values({"Doe, John"}));
    ScriptObject tree = TreeObject();
    ASSERT_EQ(Call(tree, "setLevelProperty", {Int(0), Text("A")}), ScriptValue::Bool(true));
    // Starts every case from kind 1, so that "changed" is measured against a known state. From
    // there 999999 answers true and is taken over, while 2 answers false and leaves 1 in place.
    ASSERT_EQ(Call(tree, "setGrouping", {Int(0), Text("groupAll"), Int(1)}), ScriptValue::Bool(true));
    EXPECT_EQ(Call(tree, "setGrouping", {Int(0), Text("groupAll"), Int(GetParam().number)}),
              ScriptValue::Bool(GetParam().changed));
    EXPECT_EQ(Get(Get(Call(tree, "getRoot"), "rule"), "combine"), Int(GetParam().combine));
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, CardTreeCombineNumberTest,
    ::testing::Values(CombineNumberCase{"Unique", 999999, true, 999999},
                      CombineNumberCase{"SameKind", 1, false, 1},
                      CombineNumberCase{"KindTheLevelCannotTake", 2, false, 1},
                      CombineNumberCase{"NoneLeavesTheKind", 0, false, 1},
                      CombineNumberCase{"NoKind", 4, false, 1},
                      CombineNumberCase{"Negative", -1, false, 1}),
    [](const ::testing::TestParamInfo<CombineNumberCase>& info) { return info.param.name; });

TEST_F(CardTreeScriptTest, SettingTheSameLayoutKeepsTheNodeUpToDate) {
    ScriptValue root = Call(TreeObject(), "getRoot");
    // A new layout value is what should clear this flag, so it is set by hand first; otherwise the
    // two checks below would prove nothing.
    ASSERT_TRUE(Registry().Put(root.AsObject(), "upToDate", ScriptValue::Bool(true)).IsOk());
    // Slot 1 already holds 0, so writing 0 changes nothing and the node stays up to date. The 5
    // written next does differ and clears the flag.
    Call(root.AsObject(), "setLayout", {Int(1), Int(0)});
    EXPECT_EQ(Get(root, "upToDate"), ScriptValue::Bool(true));
    Call(root.AsObject(), "setLayout", {Int(1), Int(5)});
    EXPECT_EQ(Get(root, "upToDate"), ScriptValue::Bool(false));
}

TEST_F(CardTreeScriptTest, TheEventsReachThePageWithTheirFields) {
    std::vector<ScriptValue> raised;
    // The handler refers to the local list, so it must not be called once the test has ended; the
    // subscription is removed before that.
    ASSERT_TRUE(Registry().Subscribe(TreeObject(), "datachange", [&](const ScriptValue& v) { raised.push_back(v); }).IsOk());
    tree_->RebuildGroups();
    // One rebuild raises exactly one event. The ASSERT protects the reads of raised[0] that
    // follow.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(Get(raised[0], "eventName"), Text("datachange"));
    EXPECT_EQ(Get(raised[0], "errorText"), Text(""));
    // Fields the event does not fill are none, never read blindly.
    EXPECT_TRUE(Get(raised[0], "changedCardIds").IsNone());
    EXPECT_TRUE(Get(raised[0], "oldFolder").IsNone());
    // The second rebuild would raise another event, so the count staying at 1 shows that the
    // handler is really gone.
    ASSERT_TRUE(Registry().Unsubscribe(TreeObject(), "datachange").IsOk());
    tree_->RebuildGroups();
    EXPECT_EQ(raised.size(), 1u);
}

// Pairs the static property with the text it answers. They differ in one row, where dataChange
// answers "datachange", so a page that subscribes should use the value and not the property's
// name.
struct EventNameCase { const char* member; const char* name; };
class CardTreeEventNameTest : public CardTreeScriptTest, public ::testing::WithParamInterface<EventNameCase> {};

TEST_P(CardTreeEventNameTest, TheStaticAnswersTheEventName) {
    ScriptResult answer = Registry().GetStatic("Folionix.CardTreeEvent", GetParam().member);
    ASSERT_TRUE(answer.IsOk()) << (answer.error ? answer.error->kind + ": " + answer.error->message : "");
    EXPECT_EQ(answer.value, Text(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, CardTreeEventNameTest,
    ::testing::Values(EventNameCase{"libraryThrottledNotification", "libraryThrottledNotification"},
                      EventNameCase{"librarySyncErrorNotification", "librarySyncErrorNotification"},
                      EventNameCase{"libraryOverflowNotification", "libraryOverflowNotification"},
                      EventNameCase{"libraryDeletionNotification", "libraryDeletionNotification"},
                      EventNameCase{"libraryCrashNotification", "libraryCrashNotification"},
                      EventNameCase{"dataChange", "datachange"},
                      EventNameCase{"beforeFolderChange", "beforeFolderChange"},
                      EventNameCase{"afterUndoRedo", "afterUndoRedo"},
                      EventNameCase{"afterFolderChange", "afterFolderChange"}));

// Without a cloud library these members must still answer calmly: flags are false and the quota is
// -1, a number no real amount could be taken for.
TEST_F(CardTreeScriptTest, TheCloudMembersAnswerAsTheDeviceLibraryWithoutACloudLibrary) {
    ScriptObject tree = TreeObject();
    EXPECT_EQ(Call(tree, "getCloudFolderName"), Text("LumoraLibrary"));
    EXPECT_EQ(Call(tree, "isAttachedToArchive"), ScriptValue::Bool(false));
    EXPECT_EQ(Call(tree, "canSynchronize"), ScriptValue::Bool(false));
    EXPECT_EQ(Call(tree, "isLibraryBlocked"), ScriptValue::Bool(false));
    EXPECT_EQ(Call(tree, "getQuotaValue1"), ScriptValue::Int64(-1));
    // The scheduler is never run here, so the three operations have to be complete when they are
    // handed out. A page awaiting them is not left hanging for want of a cloud library.
    for (const char* member : {"attachToCloudLibrary", "reopenCloudLibrary", "syncCloudLibraryAsync"}) {
        ScriptValue operation = Call(tree, member);
        ASSERT_EQ(operation.GetKind(), ScriptValue::Kind::Async) << member;
        EXPECT_TRUE(operation.AsAsync()->IsDone()) << member;
    }
    // Nothing is attached, so there is nothing to refuse.
    EXPECT_EQ(Call(tree, "detachFromArchive", {Int(0)}), ScriptValue::Bool(true));
    // The orders come as a list whose sequence matters: for d, descending stands first.
    EXPECT_EQ(Call(tree, "getSortOrders", {Text("d")}), ScriptValue::MakeArray({Text("descending"), Text("ascending")}));
    EXPECT_EQ(Call(tree, "isPathProperty", {Text("G")}), ScriptValue::Bool(true));
    // The text "null" counts as a missing key and is refused as an argument, instead of clearing
    // the level's property.
    ScriptResult noKey = Registry().Call(tree, "setLevelProperty", std::vector{Int(0), Text("null")});
    ASSERT_FALSE(noKey.IsOk());
    EXPECT_EQ(noKey.error->kind, "argument");
}

}  // namespace
}  // namespace Folionix
