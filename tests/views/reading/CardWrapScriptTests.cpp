/*
 * Drives a book's marks the way a script does, through ScriptRegistry by member name, instead of
 * calling the C++ classes. The fixture turns a card's wrap and the card tree into script values,
 * and the single test takes one mark through its life: refused before loading, added, annotated,
 * looked up, exported and deleted. The steps depend on each other, since every later lookup
 * expects exactly the one mark added after the load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/script/CardTreeScript.h"
#include "library/script/CardWrap.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/TestResources.h"
#include "views/reading/CardWrapScript.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }

class CardWrapScriptTest : public Testing::CardTreeFixture {
protected:
    CardWrapScriptTest() {
        // Keeps both registrations in this binary.
        EXPECT_TRUE(CardWrapScriptRegistered());
        // Taking the address through a volatile pointer is a use the optimiser must keep, so the
        // linker has to bring in the object file that defines the function, along with the
        // registration in it.
        std::shared_ptr<CardTree> (*volatile linked)() = &CreateScriptCardTree;
        (void)linked;
        auto card = AddCard("B1", "Title");
        fs::create_directories(tree_->LibraryFolder().Path() / "B1");
        book_ = ScriptConvert<std::shared_ptr<CardWrap>>::To(card->Wrap()).AsObject();
        tree_value_ = ScriptConvert<std::shared_ptr<CardTree>>::To(tree_);
    }
    ScriptResult Call(const ScriptObject& target, std::string_view member, std::vector<ScriptValue> arguments = {}) {
        return ScriptRegistry::Global().Call(target, member, arguments);
    }
    // For calls that must succeed. It uses EXPECT because ASSERT returns without a value and
    // cannot stand in a function that returns one; a failed call is reported with its member name
    // and the test goes on.
    ScriptValue Value(const ScriptObject& target, std::string_view member, std::vector<ScriptValue> arguments = {}) {
        ScriptResult result = Call(target, member, std::move(arguments));
        EXPECT_TRUE(result.IsOk()) << member << ": " << (result.error ? result.error->message : "");
        return result.value;
    }
    // Nothing else runs the queued work here, so the loop runs the scheduler itself. An operation
    // that never finishes would keep it looping for ever.
    void Await(const ScriptValue& value) {
        auto operation = value.AsAsync();
        while (!operation->IsDone()) env_.Scheduler().RunReady();
        EXPECT_TRUE(operation->Result()->IsOk());
    }

    // Supplies the word "Highlight" that the exported text must begin with.
    Testing::TestResources resources_{{{"en-US", {{"library_highlight", "Highlight"}}}}};
    ScriptObject book_;
    ScriptValue tree_value_;
};

TEST_F(CardWrapScriptTest, ThePageAddsAnnotatesAndExportsAMark) {
    const std::string reference = "lmr://Section1.xhtml@/2:0-/2:4";
    // Until the marks are loaded, addMark answers none. The same arguments succeed after the load
    // below. The text "null" stands for a missing note, which later reads as empty text.
    EXPECT_TRUE(Value(book_, "addMark", {tree_value_, Text(reference), Text("1"), Text("quote"), Text("null")}).IsNone());
    Await(Value(book_, "loadMarksAsync", {tree_value_, ScriptValue::MakeArray({Text("Section1.xhtml")})}));

    ScriptValue added = Value(book_, "addMark", {tree_value_, Text(reference), Text("1"), Text("quote"), Text("null")});
    const ScriptObject mark = added.AsObject();
    EXPECT_EQ(Value(book_, "markCount"), ScriptValue::Int32(1));
    EXPECT_EQ(Value(mark, "isHighlight"), ScriptValue::Bool(true));
    EXPECT_EQ(Value(mark, "note"), Text(""));
    Value(mark, "setNote", {Text("typed"), ScriptValue::Object(book_), tree_value_});
    EXPECT_EQ(Value(mark, "hasNote"), ScriptValue::Bool(true));
    // Comparing instances shows that the lookup returns the very same object, not an equal copy.
    EXPECT_EQ(Value(book_, "getMarkByTime", {Value(mark, "time")}).AsObject().instance, mark.instance);
    // Past the last mark the next one is the last mark.
    EXPECT_EQ(Value(book_, "getNextMark", {Text("lmr://Section1.xhtml@/3:0-/3:1"), ScriptValue::Bool(false)})
                  .AsObject()
                  .instance,
              mark.instance);

    const std::string text = Value(book_, "exportMarkText", {added, ScriptValue::Bool(false)}).AsText();
    EXPECT_TRUE(text.starts_with("*** Highlight ")) << text;
    EXPECT_NE(Value(book_, "marksHtml").AsText().find("lmr-mark-style-1"), std::string::npos);

    // Each misuse has its own error kind: index 5 with one mark present, a book member called on a
    // mark, a book passed where a mark belongs, and a missing search text.
    EXPECT_EQ(Call(book_, "getMark", {ScriptValue::Int32(5)}).error->kind, "keyNotFound");
    EXPECT_EQ(Call(mark, "markCount").error->kind, "invalidCast");
    EXPECT_EQ(Call(book_, "exportMarkText", {ScriptValue::Object(book_), ScriptValue::Bool(false)}).error->kind,
              "invalidCast");
    EXPECT_EQ(Call(book_, "findMarks", {Text("null")}).error->kind, "argument");

    Await(Value(book_, "deleteMarkAsync", {tree_value_, added}));
    // The script's own reference to the mark sees the deletion, while the book no longer counts or
    // exports it.
    EXPECT_EQ(Value(mark, "isDeleted"), ScriptValue::Bool(true));
    EXPECT_EQ(Value(book_, "hasMarks"), ScriptValue::Bool(false));
    EXPECT_EQ(Value(book_, "exportBookMarksText"), Text(""));
}

}  // namespace
}  // namespace Folionix
