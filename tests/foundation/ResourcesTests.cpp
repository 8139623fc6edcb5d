/*
 * Checks the lookup of resource texts and two ways of filling them. FillPlaceholders works with
 * numbered placeholders, fills the first occurrence of each and leaves the rest alone.
 * AppendTemplate works with names given as pairs, fills every occurrence, takes {{key}} from the
 * resources and throws for a name it cannot find. The fixture's small en-US map feeds
 * GetResourceString and the {{key}} form alike.
 */
#include "foundation/Resources.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/support/TestResources.h"

namespace Folionix {
namespace {

struct FillCase {
    const char* name;
    const char* text;
    // The argument at index n belongs to the placeholder {n}.
    std::vector<std::string_view> arguments;
    const char* expected;
};

class FillPlaceholdersTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillPlaceholdersTest, FillsTheFirstOccurrenceOfEachPlaceholder) {
    EXPECT_EQ(FillPlaceholders(GetParam().text, GetParam().arguments), GetParam().expected);
}

// In "{10}{1}" the number is read whole, so {10} takes the eleventh argument, "ten", and {1} takes
// "1", giving "ten1". In "{1} of {2}" nothing asks for argument 0, so "a" is dropped without an
// error.
INSTANTIATE_TEST_SUITE_P(
    Texts, FillPlaceholdersTest,
    ::testing::Values(FillCase{"OnlyTheFirstOccurrence", "Hi {0} {0}", {"Ann"}, "Hi Ann {0}"},
                      FillCase{"ExtraArgumentsIgnored", "{0} books", {"3", "x", "y"}, "3 books"},
                      FillCase{"ArgumentWithoutPlaceholderSkipped", "{1} of {2}", {"a", "b", "c"}, "b of c"},
                      FillCase{"AnyOrder", "{1}, {0}", {"first", "second"}, "second, first"},
                      FillCase{"NoArguments", "{0} stays", {}, "{0} stays"},
                      FillCase{"TenIsNotOne", "{10}{1}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"},
                               "ten1"},
                      // An argument holding another placeholder is inserted as it is.
                      FillCase{"ArgumentsAreNotFilledAgain", "Title: {0}, by {1}", {"The {1} Book", "Ann"},
                               "Title: The {1} Book, by Ann"},
                      FillCase{"ArgumentHoldingItsOwnPlaceholder", "{0}!", {"{0}"}, "{0}!"}),
    [](const auto& info) { return std::string(info.param.name); });

class ResourcesTest : public ::testing::Test {
protected:
    Testing::TestResources resources{{{"en-US",
                                       {{"lib_msg_cannotRead", "Cannot read the book."},
                                        {"library_count", "{0} of {1} books, {0}"},
                                        {"btn_ok", "OK"}}}}};
};

TEST_F(ResourcesTest, LooksUpAndFillsResourceTexts) {
    EXPECT_EQ(GetResourceString("lib_msg_cannotRead"), "Cannot read the book.");
    EXPECT_EQ(GetResourceString("library_count", {"3", "7"}), "3 of 7 books, {0}");
    std::vector<std::string> arguments{"1", "2"};
    EXPECT_EQ(GetResourceString("library_count", arguments), "1 of 2 books, {0}");
    // A missing key gives an empty text rather than an error, with or without arguments.
    EXPECT_EQ(GetResourceString("no_such_key"), "");
    EXPECT_EQ(GetResourceString("no_such_key", {"x"}), "");
}

struct TemplateCase {
    const char* name;
    const char* templateText;
    // Names and values alternate: even positions hold names, odd positions the value of the name
    // before.
    std::vector<std::string> pairs;
    const char* expected;
};

// Taking ResourcesTest as a base puts the resource map in place for the templates that use
// {{key}}.
class AppendTemplateTest : public ResourcesTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(AppendTemplateTest, AppendsTheFilledTemplate) {
    // The text already in the builder must survive, which shows that the template is appended and
    // does not replace it.
    std::string builder = ">";
    AppendTemplate(builder, GetParam().templateText, GetParam().pairs);
    EXPECT_EQ(builder, std::string(">") + GetParam().expected);
}

// With the pairs a, x, x, v, the placeholder {x} must skip the "x" at position 1, which is a
// value, and match the name at position 2, giving "v". In "{{btn_ok}X-" the key ends at the first
// closing brace and the next character is dropped unread, so X vanishes and "OK-" remains. If the
// text ends there instead, nothing is dropped and the result is "OK".
INSTANTIATE_TEST_SUITE_P(
    Templates, AppendTemplateTest,
    ::testing::Values(
        TemplateCase{"NamedPlaceholder", "<div id={id}></div>", {"id", "x1"}, "<div id=x1></div>"},
        TemplateCase{"NoPlaceholder", "<br />", {}, "<br />"},
        TemplateCase{"ResourcePlaceholder", "<p>{{lib_msg_cannotRead}}</p>", {}, "<p>Cannot read the book.</p>"},
        TemplateCase{"ResourceKeyMissingFromMap", "[{{nope}}]", {}, "[]"},
        TemplateCase{"RepeatedAndUnusedNames", "{a}{b}{a}", {"a", "1", "b", "2", "c", "3"}, "121"},
        TemplateCase{"FirstPairWins", "{a}", {"a", "first", "a", "second"}, "first"},
        TemplateCase{"ValuesAreInsertedAsTheyAre", "<b>{t}</b>", {"t", "<i>{t}&</i>"}, "<b><i>{t}&</i></b>"},
        TemplateCase{"NameAmongValuesIsNoName", "{x}", {"a", "x", "x", "v"}, "v"},
        TemplateCase{"SecondClosingBraceIsNotLookedAt", "{{btn_ok}X-", {}, "OK-"},
        TemplateCase{"ResourceAtTheEnd", "{{btn_ok}", {}, "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourcesTest, AnUnknownNameFailsAndKeepsWhatWasAppended) {
    std::string builder;
    try {
        AppendTemplate(builder, "<a>{known}<b>{nope}</b>", {"known", "k"});
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Argument 'nope' not found in the list of arguments");
    }
    // The output is not rolled back on failure: "<a>", the value "k" and "<b>" were appended
    // before {nope} was reached, so a caller that catches the error holds a partial text.
    EXPECT_EQ(builder, "<a>k<b>");
    try {
        AppendTemplate(builder, "{x}", std::span<const std::string>());
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Argument 'x' not found in the list of arguments");
    }
    // A trailing name without a value is no pair.
    EXPECT_THROW(AppendTemplate(builder, "{x}", {"x"}), std::invalid_argument);
}

TEST_F(ResourcesTest, ABraceWithoutClosingBraceFails) {
    // A value for "unclosed" is supplied, so the first text fails for its missing brace and not
    // for an unknown name. The last two end right after their opening braces.
    for (const char* text : {"abc {unclosed", "{{key", "{", "x{{"}) {
        std::string builder;
        EXPECT_THROW(AppendTemplate(builder, text, {"unclosed", "v"}), std::invalid_argument) << text;
    }
}

}  // namespace
}  // namespace Folionix
