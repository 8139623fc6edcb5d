/*
 * Checks what page script sees of library objects through the global script registry: the names of
 * their members, how missing values read, and which writes are refused. A C++ object goes through
 * ScriptConvert to become a ScriptObject, whose members are then read or written by name. Such a
 * name is plain text to the compiler, so a wrong one shows up only when these tests run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/cards/Genres.h"
#include "library/package/BookManifest.h"
#include "library/tree/ActionExplanation.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {
namespace {

ScriptRegistry& Registry() { return ScriptRegistry::Global(); }
ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }

struct ActionCase {
    // A plain number and not the enum, so that the cases can include values with no resource key,
    // such as 10 and -1.
    int32_t action;
    const char* key;
};

class CardActionKeyTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(CardActionKeyTest, NamesEachActionByItsResourceKey) {
    auto action = static_cast<CardActionEnum>(GetParam().action);
    EXPECT_EQ(GetCardActionResourceKey(action), GetParam().key);
    auto explanation = std::make_shared<ActionExplanation>(action, std::nullopt);
    ScriptObject object = ScriptConvert<std::shared_ptr<ActionExplanation>>::To(explanation).AsObject();
    // Never none: the empty text where the action has no name.
    EXPECT_EQ(Registry().Get(object, "actionKey").value, Text(GetParam().key));
    // The explanation was made with nullopt, yet script reads an empty text and not none.
    EXPECT_EQ(Registry().Get(object, "text").value, Text(""));
}

// The named actions run from 1 to 9. The values 0, 10 and -1 lie just outside and must give the
// empty key.
INSTANTIATE_TEST_SUITE_P(Actions, CardActionKeyTest,
                         ::testing::Values(ActionCase{0, ""}, ActionCase{1, "lib_actionEditing"},
                                           ActionCase{2, "lib_actionCopy"}, ActionCase{3, "lib_actionMove"},
                                           ActionCase{4, "lib_actionRemove"}, ActionCase{5, "lib_actionGoto"},
                                           ActionCase{6, "lib_actionSortByProperty"},
                                           ActionCase{7, "lib_actionGrouping"}, ActionCase{8, "lib_actionSort"},
                                           ActionCase{9, "lib_actionSetOrder"}, ActionCase{10, ""},
                                           ActionCase{-1, ""}));

TEST(LibraryScriptClassesTest, ExposeTheirMembersToThePage) {
    // Script gets the enumerator as a plain number under a lower-case first letter, and 6 is the
    // same value that has the key lib_actionSortByProperty above.
    EXPECT_EQ(Registry().GetStatic("Folionix.CardActionEnum", "sortByProperty").value, ScriptValue::Int32(6));
    auto explanation = std::make_shared<ActionExplanation>(CardActionEnum::Move, "Move 2 books");
    ScriptObject object = ScriptConvert<std::shared_ptr<ActionExplanation>>::To(explanation).AsObject();
    EXPECT_EQ(Registry().Get(object, "text").value, Text("Move 2 books"));

    // Compared with the direct C++ call, so the test holds whatever path the genre has.
    EXPECT_EQ(Registry().CallStatic("Folionix.Genres", "toCategoryPath", std::vector{Text("det_classic")}).value,
              Text(Genres::ToCategoryPath("det_classic")));

    auto manifest = BookManifest::Parse(R"({"title":"Moby Dick","sections":["Section1.xhtml"]})");
    ASSERT_TRUE(manifest);
    ScriptObject book = ScriptConvert<std::shared_ptr<BookManifest>>::To(manifest).AsObject();
    EXPECT_EQ(Registry().Get(book, "title").value, Text("Moby Dick"));
    EXPECT_EQ(Registry().Get(book, "sections").value, ScriptValue::MakeArray({Text("Section1.xhtml")}));
    // The manifest text has neither genres nor subtitle: a missing list reads as none, a missing
    // text as the empty text.
    EXPECT_TRUE(Registry().Get(book, "genres").value.IsNone());
    EXPECT_EQ(Registry().Get(book, "subtitle").value, Text(""));
    // The word null written as a text counts as no value: the write succeeds and the member reads
    // back empty.
    ASSERT_TRUE(Registry().Put(book, "sourceFileName", Text("null")).IsOk());
    EXPECT_EQ(Registry().Get(book, "sourceFileName").value, Text(""));
    ASSERT_TRUE(Registry().Put(book, "version26Compatible", ScriptValue::Bool(true)).IsOk());
    // Read from the C++ object, which shows that script writes to the manifest itself and not to a
    // copy.
    EXPECT_TRUE(manifest->Version26Compatible());
    // The title can be read but not written, and the refusal has the same kind as for a name that
    // does not exist.
    EXPECT_EQ(Registry().Put(book, "title", Text("x")).error->kind, "unknownMember");
}

}  // namespace
}  // namespace Folionix
