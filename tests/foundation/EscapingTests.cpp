/*
 * Checks the functions that escape text for XML, manifest metadata, HTML text, HTML attributes and
 * script strings inside attributes, and the reverse step that takes the shown text out of an HTML
 * fragment. Apart from two plain tests the checks are tables: a row holds an input and its exact
 * output, and one parameterized body for each function compares the two. The tables share one row
 * type and one naming function, so a new edge case is one more row. They pin what must pass
 * through unchanged as well as what is replaced.
 */
#include "foundation/Escaping.h"

#include <gtest/gtest.h>

namespace Folionix {
namespace {

// The texts are std::string and not char pointers, so that a row can hold a NUL inside its text by
// giving an explicit length.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Names each test instance after its row. GoogleTest accepts only ASCII letters, digits and
// underscores here and wants the names unique within a table, so row names must keep to that.
std::string CaseName(const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; }

class XmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(XmlEscapeTest, ReplacesTheFourCharactersOnce) { EXPECT_EQ(XmlEscape(GetParam().text), GetParam().expected); }
// Input counts as raw text even where it looks escaped, so "&amp;" gains a second "amp;". The
// Mixed row shows the other half of the rule: the ampersand that a replacement brings in is not
// escaped again, and a quote gives "&quot;", not "&amp;quot;".
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlEscapeTest,
    ::testing::Values(EscapeCase{"Mixed", "a\"&<", "a&quot;&amp;&lt;"},
                      EscapeCase{"EntityIsEscapedOnce", "&amp;", "&amp;amp;"},
                      EscapeCase{"GreaterThan", "a>b", "a&gt;b"},
                      EscapeCase{"ApostropheStays", "it's", "it's"},
                      EscapeCase{"Plain", "Ünïcödé text", "Ünïcödé text"}, EscapeCase{"Empty", "", ""}),
    CaseName);

class EscapeMetadataTextTest : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(EscapeMetadataTextTest, PreparesTextForTheManifest) {
    EXPECT_EQ(EscapeMetadataText(GetParam().text), GetParam().expected);
}
// A carriage return with its line feed gives one space, not two. The length 5 in
// OtherControlsDropped counts a, 0x01, 0x1F, NUL and b; without it the string would end at the NUL
// and the b would be lost. BackslashBeforeQuote turns two characters into four, since each gets
// its own backslash.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeMetadataTextTest,
    ::testing::Values(EscapeCase{"CarriageReturnAndLineFeed", "a\r\nb", "a b"},
                      EscapeCase{"Tab", "a\tb", "a b"},
                      EscapeCase{"Backslash", "a\\b", "a\\\\b"},
                      EscapeCase{"Quote", "say \"hi\"", "say \\\"hi\\\""},
                      EscapeCase{"BackslashBeforeQuote", "\\\"", "\\\\\\\""},
                      EscapeCase{"OtherControlsDropped", std::string("a\x01\x1F\0b", 5), "ab"},
                      EscapeCase{"NonAsciiKept", "Война и мир", "Война и мир"}),
    CaseName);

// The overload for optional text passes none through instead of making it an empty string, and
// otherwise applies the same rules as the plain one.
TEST(EscapeMetadataTextTest, NoneStaysNone) {
    EXPECT_EQ(EscapeMetadataText(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(EscapeMetadataText(std::optional<std::string_view>("a\tb")), std::optional<std::string>("a b"));
}

class HtmlEscapeTextTest : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(HtmlEscapeTextTest, EscapesMarkup) { EXPECT_EQ(HtmlEscapeText(GetParam().text), GetParam().expected); }
// Both kinds of quote stay as they are, so this result suits text between tags but not an
// attribute value.
INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlEscapeTextTest,
    ::testing::Values(EscapeCase{"Script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
                      EscapeCase{"Ampersand", "Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"},
                      EscapeCase{"QuotesStay", "\"it's\"", "\"it's\""}),
    CaseName);

class TextOfHtmlTest : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(TextOfHtmlTest, KeepsWhatTheFragmentShows) { EXPECT_EQ(TextOfHtml(GetParam().text), GetParam().expected); }
// A line break between paragraphs shows as one space, while inline tags vanish without one:
// "bold", "ly" and "2" join to "boldly2". A '<' opens a tag only if a tag name follows and a '>'
// comes before the next '<'. In "<a <b>c" the first '<' is therefore text, and only "<b>" goes.
INSTANTIATE_TEST_SUITE_P(
    Fragments, TextOfHtmlTest,
    ::testing::Values(EscapeCase{"TitleParagraph", "<span class=\"p\">GNU GPL v3</span>", "GNU GPL v3"},
                      EscapeCase{"TwoParagraphsAndABreak",
                                 "<span class=\"p\">Chapter 1</span><br /><span class=\"p\">The <i>Start</i></span>",
                                 "Chapter 1 The Start"},
                      EscapeCase{"InlineTagsJoinTheirText", "A <b>bold</b>ly<sup>2</sup>", "A boldly2"},
                      EscapeCase{"ReferencesBecomeCharacters", "Tom &amp; Jerry &lt;&quot;x&quot;&gt; it&#39;s",
                                 "Tom & Jerry <\"x\"> it's"},
                      EscapeCase{"AReferenceIsDecodedOnce", "&amp;lt;", "&lt;"},
                      EscapeCase{"OtherReferencesStay", "a&nbsp;b &#233;", "a&nbsp;b &#233;"},
                      EscapeCase{"EscapedAttributeValue", "<a title=\"x&gt;&lt;y\">z</a>", "z"},
                      EscapeCase{"LessThanInsideATagEndsIt", "<a <b>c", "<a c"},
                      EscapeCase{"LessThanThatOpensNoTag", "a < b <1> c<", "a < b <1> c<"},
                      EscapeCase{"UnclosedTagIsText", "x <b y", "x <b y"},
                      EscapeCase{"WhiteSpaceCollapsed", "\n  a \t\r\n b  ", "a b"},
                      EscapeCase{"Empty", "", ""}),
    CaseName);

// These answers follow the same idea of a tag as TextOfHtml: "<1>", a lone '<' and an unclosed
// "<b" are text.
TEST(HoldsHtmlTagTest, TellsMarkupFromText) {
    EXPECT_TRUE(HoldsHtmlTag("<span class=\"p\">x</span>"));
    EXPECT_TRUE(HoldsHtmlTag("a<br/>b"));
    EXPECT_TRUE(HoldsHtmlTag("x</i>"));
    EXPECT_FALSE(HoldsHtmlTag("Ch <1> & a < b"));
    EXPECT_FALSE(HoldsHtmlTag("<b unclosed"));
    EXPECT_FALSE(HoldsHtmlTag(""));
}

class HtmlEscapeAttributeTest : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(HtmlEscapeAttributeTest, CannotLeaveEitherQuote) {
    EXPECT_EQ(HtmlEscapeAttribute(GetParam().text), GetParam().expected);
}
// Both quotes are replaced, so the value fits an attribute delimited by either one.
INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlEscapeAttributeTest,
    ::testing::Values(EscapeCase{"DoubleQuote", "\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
                      EscapeCase{"Apostrophe", "' onclick='x", "&#39; onclick=&#39;x"},
                      EscapeCase{"Markup", "<a>&", "&lt;a&gt;&amp;"},
                      EscapeCase{"Plain", "cover.jpg", "cover.jpg"}),
    CaseName);

class EscapeScriptStringInAttributeTest : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(EscapeScriptStringInAttributeTest, StaysInsideTheStringAndTheAttribute) {
    EXPECT_EQ(EscapeScriptStringInAttribute(GetParam().text), GetParam().expected);
}
// The browser decodes the attribute first and the script engine reads the string afterwards, so
// the script escape is applied first and the HTML escape over it. O'Brien becomes O\'Brien and
// then O\&#39;Brien. With "&#39;" alone the browser would hand the script a bare quote that ends
// the string. A slash is escaped only after '<', as SlashAlone shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeScriptStringInAttributeTest,
    ::testing::Values(
        EscapeCase{"Apostrophe", "O'Brien", "O\\&#39;Brien"},
        EscapeCase{"DoubleQuote", "say \"x\"", "say \\&quot;x\\&quot;"},
        EscapeCase{"BreakOut", "');alert(1);//", "\\&#39;);alert(1);//"},
        EscapeCase{"Backslash", "a\\b", "a\\\\b"},
        // A backslash of the text cannot swallow the escape of the quote after it.
        EscapeCase{"BackslashThenQuote", "\\'", "\\\\\\&#39;"},
        EscapeCase{"LineBreaks", "a\nb\rc\td", "a\\nb\\rc\\td"},
        EscapeCase{"OtherControls", "\x01\x1F", "\\u0001\\u001F"},
        EscapeCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        EscapeCase{"EndOfScript", "</script><script>x", "&lt;\\/script&gt;&lt;script&gt;x"},
        EscapeCase{"EntityInText", "&#39;", "&amp;#39;"},
        EscapeCase{"SlashAlone", "a/b", "a/b"},
        EscapeCase{"NonAscii", "Война", "Война"}),
    CaseName);

}  // namespace
}  // namespace Folionix
