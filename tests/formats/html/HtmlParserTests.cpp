/*
 * Runs HTML text through HtmlParser::LoadHtmlDocument and compares the resulting tree, written
 * back as XML, with the expected text. Small fragments are listed as tables of cases that share
 * one parameterized test, which puts each fragment behind an opening html tag. Whole documents,
 * nesting at the depth limit, very large input and damaged input have tests of their own, because
 * they look at the document or its nodes directly. Most comparisons go through the Parsed helper,
 * so they cover the parser and the XML writer together.
 */
#include "formats/html/HtmlParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/XmlDocument.h"

namespace Folionix {
namespace {

// With this option the writer leaves out characters XML cannot hold; with default options ToString
// throws XmlException on them. A case that goes through Parsed therefore cannot show whether such
// a character was still in the tree.
constexpr XmlWriteOptions BookText{.dropInvalidCharacters = true};

// The tree of the text, written back as XML; "(none)" when there is no html element.
std::string Parsed(std::string_view text) {
    std::optional<XmlDocument> document = HtmlParser::LoadHtmlDocument(text);
    return document ? document->ToString(BookText) : "(none)";
}

// One fragment with its expected tree. The name becomes part of the test's name, so googletest
// needs it to be unique within its suite and made of letters, digits and underscores.
struct TreeCase {
    const char* name;
    std::string html;  // fed inside an html element
    // Only what stands inside the html element; the test adds the html tags itself. It cannot be
    // empty, because the writer gives a childless element the short form, as in <br />, which
    // would not match <html></html>.
    std::string expected;
};

std::string CaseName(const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; }

class HtmlTreeTest : public ::testing::TestWithParam<TreeCase> {};
TEST_P(HtmlTreeTest, BuildsTheExpectedTree) {
    // The html element is opened but not closed here, so a case also depends on the end of the
    // text closing whatever is still open.
    EXPECT_EQ(Parsed("<html>" + GetParam().html), "<html>" + GetParam().expected + "</html>");
}

// A start tag looks at the open element on top of the stack: in <p><b>a<p>b that is b, which p
// does not close, so the second p nests. An end tag reaches further: </div> also closes the i and
// p opened after the div. Script content gets no special reading, so a<b) x();</script> opens a b
// element whose attribute x, having no equals sign, takes everything up to the > as its value.
INSTANTIATE_TEST_SUITE_P(
    Structure, HtmlTreeTest,
    ::testing::Values(
        TreeCase{"UnclosedElementStaysOpenToTheEnd", "<P CLASS=x>Hi", R"(<p CLASS="x">Hi</p>)"},
        TreeCase{"ListItemClosesListItem", "<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
        TreeCase{"BlockClosesParagraph", "<p>a<div>b</div>", "<p>a</p><div>b</div>"},
        TreeCase{"OnlyTheTopOpenElementIsExamined", "<p><b>a<p>b", "<p><b>a<p>b</p></b></p>"},
        TreeCase{"CellClosesCell", "<tr><td>1<td>2", "<tr><td>1</td><td>2</td></tr>"},
        TreeCase{"RowClosesCellButNotRow", "<table><tr><td>1<tr><td>2</table>",
                 "<table><tr><td>1</td><tr><td>2</td></tr></tr></table>"},
        TreeCase{"ColumnGroupDoesNotCloseColumnGroup", "<colgroup><colgroup>", "<colgroup><colgroup /></colgroup>"},
        TreeCase{"SpanDoesNotCloseParagraph", "<p>a<span>b", "<p>a<span>b</span></p>"},
        TreeCase{"VoidAndSelfClosedElementsTakeNoContent", "<br>x<img src=a.jpg/>y<span/>z<HR>w",
                 R"(<br />x<img src="a.jpg/" />y<span />z<hr />w)"},
        TreeCase{"VoidElementClosesNothing", "<p>a<br>b", "<p>a<br />b</p>"},
        TreeCase{"StrayEndTagIsIgnored", "a</b>c", "ac"},
        TreeCase{"EndTagClosesEverythingOpenedAfter", "<body><div><p><i>a</div>b",
                 "<body><div><p><i>a</i></p></div>b</body>"},
        // The body ends with the document only, so nothing after a stray end tag is lost.
        TreeCase{"StrayBodyEndTagKeepsTheRestInTheBody", "<body><div><i>a</body>b<p>c</p></html>d",
                 "<body><div><i>ab<p>c</p></i></div></body>"},
        TreeCase{"EndTagOfTheSyntheticRootKeepsTheRoot", "<div>a</root>b", "<div>a</div>"},
        TreeCase{"ScriptIsOrdinaryContent", "<script>if (a<b) x();</script>",
                 R"(<script>if (a<b x="();&lt;/script" /></script>)"},
        TreeCase{"SkippedConstructsContributeNothing",
                 R"(<![CDATA[x<y]]><?xml version="1.0"?><!DOCTYPE html><!ELEMENT p - O>t)", "t"},
        TreeCase{"BracketSectionEndsAtTheFirstBracketAndGreaterThan", "a<![if !IE]>b<![endif]>c", "abc"},
        TreeCase{"CommentsAreDropped", "a<!-- x -- y -->b<!-- z !>c<!---->d", "abcd"},
        TreeCase{"CommentOpeningFollowedByCloseDoesNotEndIt", "a<!-->b-->c", "ac"},
        TreeCase{"ProcessingInstructionInTextIsSkipped", "a<?php echo 1 ?>b<?x/>c", "abc"},
        TreeCase{"PrefixIsDroppedFromElements", "<svg:rect>a</svg:rect>b", "<rect>ab</rect>"},
        TreeCase{"PrefixedSelfClosedElementIsChildless", "<svg:rect/>b", "<rect />b"},
        TreeCase{"StrayLessThanIsText", "a < b <3 c<", "a &lt; b &lt;3 c&lt;"},
        TreeCase{"TextAfterEndTagNameIsText", "<b>a</b foo>c", "<b>a</b>&gt;c"}),
    CaseName);

// A reference that gives no character is still consumed. &abcdefghijklmn; loses its first ten
// letters as an unknown name and leaves klmn; as text. In &foo;&amp; the second ampersand is taken
// literally, so the text becomes &amp; and is written as &amp;amp;. Numbers that are no character
// give U+FFFD: 55296 is 0xD800, a surrogate, and 1114112 is 0x110000, one past the last code
// point.
INSTANTIATE_TEST_SUITE_P(
    TextAndReferences, HtmlTreeTest,
    ::testing::Values(
        TreeCase{"NamedReference", "a &amp; b", "a &amp; b"},
        TreeCase{"ReferencedMarkupIsText", "&lt;p&gt;|&#60;p&#62;", "&lt;p&gt;|&lt;p&gt;"},
        TreeCase{"ReferenceWithoutSemicolon", "<p>&nbsp x", "<p>\u00A0 x</p>"},
        TreeCase{"UnknownReferenceVanishes", "a&foo;b&Nbsp;c&OElig;d", "abcd"},
        TreeCase{"MalformedDecimalReferenceLeavesWhatFollows", "a&#12xb", "axb"},
        TreeCase{"HexadecimalReferenceIsNotRead", "&#x41;", "x41;"},
        TreeCase{"BareAmpersandStays", "a & b &", "a &amp; b &amp;"},
        TreeCase{"ReferenceNameIsAtMostTenLetters", "&abcdefghijklmn;", "klmn;"},
        TreeCase{"CharacterAfterDroppedReferenceIsNotDecoded", "&foo;&amp;", "&amp;amp;"},
        TreeCase{"ReferenceAboveTheBasicPlane", "&#128512;", "\U0001F600"},
        TreeCase{"ReferenceToNoCharacter", "&#55296;|&#0;|&#1114112;|&#9999999;", "\uFFFD|\uFFFD|\uFFFD|\uFFFD"},
        TreeCase{"WhiteSpaceCollapses", "<p>  Hello \n\t world  ", "<p>Hello world </p>"},
        TreeCase{"WhiteSpaceAfterEndTagKeepsOneSpace", "<b>a</b>   x", "<b>a</b> x"},
        TreeCase{"WhiteSpaceCollapsesAcrossComments", "a <!-- c --> b", "a b"},
        TreeCase{"NoBreakSpaceIsNotCollapsed", "a&nbsp;&nbsp; b", "a\u00A0\u00A0 b"},
        TreeCase{"ReferencedControlIsWhiteSpace", "a&#9;&#10;b", "a b"}),
    CaseName);

// An attribute name without an equals sign takes the next run of characters as its value: in
// <input disabled class=x> disabled gets "class=x", and in <span a /> the slash becomes the value,
// so the span stays open and takes the t. A repeated name overwrites the value but keeps its first
// position, so x=1 y=2 x=3 gives x="3" y="2". References are decoded after the tag is split up, so
// &quot; and &gt; neither quote a value nor end a tag.
INSTANTIATE_TEST_SUITE_P(
    Attributes, HtmlTreeTest,
    ::testing::Values(
        TreeCase{"QuotedValuesDecodeReferences", R"(<a title="&lt;b&gt; 'x'" href='u v'>)",
                 R"(<a title="&lt;b&gt; 'x'" href="u v" />)"},
        TreeCase{"LastValueWinsInFirstPlace", "<a x=1 y=2 x=3>", R"(<a x="3" y="2" />)"},
        TreeCase{"PrefixedAttributesAreDropped", R"(<a xlink:href="u" xml:lang="en" xmlns:e="v" id=i>)",
                 R"(<a id="i" />)"},
        TreeCase{"AttributeWithoutEqualsTakesTheNextValue", "<input disabled class=x><b c>",
                 R"(<input disabled="class=x" /><b c="" />)"},
        TreeCase{"SpacesAroundEquals", "<a href = \"u\" >", R"(<a href="u" />)"},
        TreeCase{"ReferencedQuoteDoesNotQuote", "<a t=&quot;x&quot;>", R"(<a t="&quot;x&quot;" />)"},
        TreeCase{"ReferencedGreaterThanDoesNotEndTheTag", "<a &gt; b=1>t", R"(<a b="1">t</a>)"},
        TreeCase{"StrayCharactersInTagsAreIgnored", "<a ' \" = b=1>", R"(<a b="1" />)"},
        TreeCase{"UnclosedQuoteRunsToTheEnd", "<a href=\"x", R"(<a href="x" />)"},
        TreeCase{"NamesKeepTheirCaseElementsAreLowered", "<DIV Id=x>", R"(<div Id="x" />)"},
        TreeCase{"CommentInsideTagIsSkipped", "<a <!-- c --> href=x>", R"(<a href="x" />)"},
        TreeCase{"SlashBeforeEndOfUnquotedValueBelongsToIt", "<a x=1 />", R"(<a x="1" />)"},
        TreeCase{"LoneAttributeBeforeSlashTakesIt", "<span a />t", R"(<span a="/">t</span>)"},
        TreeCase{"EmptyDefaultNamespaceIsKept", "<p xmlns=\"\">", R"(<p xmlns="" />)"}),
    CaseName);

// Names the tree cannot hold cost only the tag they stand in, never the document.
INSTANTIATE_TEST_SUITE_P(
    HostileNames, HtmlTreeTest,
    ::testing::Values(
        TreeCase{"ElementNameWithTwoPrefixesIsIgnored", "<a:b:c x=1>y</a:b:c>z", "yz"},
        TreeCase{"ElementNameEndingInColonIsIgnored", "<x:>z</x:>", "z"},
        TreeCase{"ElementNameOutsideXmlNamesIsIgnored", "<p>a<\u00AA b=1>c</\u00AA>d", "<p>acd</p>"},
        TreeCase{"AttributeNameOutsideXmlNamesIsDropped", "<p \u00B5=1 class=x>", R"(<p class="x" />)"},
        TreeCase{"DefaultNamespaceDeclarationIsDropped", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect/>)",
                 "<svg><rect /></svg>"}),
    CaseName);

TEST(HtmlParserTest, AnswersTheFirstHtmlElementOnly) {
    // The text before the html element is dropped, and so is everything after its end tag,
    // including a second html element.
    EXPECT_EQ(Parsed("lead <!DOCTYPE html><HTML lang=en><p>a</p></HTML><p>b</p><html>c"),
              R"(<html lang="en"><p>a</p></html>)");
    // Empty text gives no document at all, while text with any content but no html tag is wrapped,
    // as the next test shows.
    EXPECT_EQ(Parsed(""), "(none)");
}

// Without an html element the text reads as if wrapped in one, and in a body
// unless it has its own.
TEST(HtmlParserTest, ADocumentWithoutHtmlIsWrappedInOne) {
    EXPECT_EQ(Parsed("<p>no root element</p>tail"), "<html><body><p>no root element</p>tail</body></html>");
    // The head stays outside the added body, which opens only at the first content after it.
    EXPECT_EQ(Parsed("<head><title>t</title></head><p>a</p>"),
              "<html><head><title>t</title></head><body><p>a</p></body></html>");
    // The document's own body is used, attributes included, and no second one is put around it.
    EXPECT_EQ(Parsed("<body class=x><p>a</p></body>"), R"(<html><body class="x"><p>a</p></body></html>)");
    EXPECT_EQ(Parsed("just text"), "<html><body>just text</body></html>");
}

TEST(HtmlParserTest, AnXhtmlDocumentWithItsNamespaceCanBeWrittenBack) {
    std::string_view page =
        "<?xml version=\"1.0\"?><!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>T</title></head>"
        "<body><section epub:type=\"chapter\"><p>a<br>b&nbsp;&foo;<P CLASS=x>t</section></body></html>";
    std::optional<XmlDocument> document = HtmlParser::LoadHtmlDocument(page);
    ASSERT_TRUE(document);
    // Written with default options, so this also shows that the tree holds nothing the strict
    // writer rejects. The namespace declarations and epub:type are gone, which leaves no prefix
    // without a declaration, and the upper-case P closes the open p because element names are
    // lowered first.
    EXPECT_EQ(document->ToString(),
              "<html><head><title>T</title></head><body><section><p>a<br />b\u00A0</p><p CLASS=\"x\">t</p>"
              "</section></body></html>");
}

TEST(HtmlParserTest, CharactersXmlCannotHoldStayUntilTheWriterDropsThem) {
    // The last three bytes are the UTF-8 form of U+FFFF, which XML does not allow, just as it does
    // not allow character 1 in the attribute value.
    std::optional<XmlDocument> document = HtmlParser::LoadHtmlDocument("<html><p a=\"x&#1;y\">b&#2;c\xEF\xBF\xBF");
    ASSERT_TRUE(document);
    // Loading accepts these characters and only the strict writer refuses them. The same document
    // is then written again, so a failed write must leave the tree as it was.
    EXPECT_THROW(document->ToString(), XmlException);
    // A control character in text is white space; in a value it stays.
    EXPECT_EQ(document->ToString(BookText), R"(<html><p a="xy">b c</p></html>)");
}

// One level per open element up to the limit; everything deeper lands, flat,
// in the deepest open element.
TEST(HtmlParserTest, NestingStopsAtTheDepthLimit) {
    constexpr size_t Tags = 1'000'000;
    std::string text = "<html>";
    // Each <b> takes three bytes; the 16 spare bytes cover the nine of <html> and "end", so the
    // string does not have to grow in the loops.
    text.reserve(Tags * 3 + 16);
    for (size_t i = 0; i < Tags; ++i) text += "<b>";
    text += "end";
    std::optional<XmlDocument> document = HtmlParser::LoadHtmlDocument(text);
    ASSERT_TRUE(document);

    // Counts the html element as level one, so depth - 1 of the b elements are nested. If depth
    // were 10, nine would be nested and the other 999,991 would lie flat beside one text node,
    // giving 999,992 nodes in the deepest element.
    size_t depth = 1;
    XmlElement* deepest = document->Root();
    // Goes down through first children until that child is empty, which is how a flattened b
    // looks. The emptiness test must come first, since begin() of an empty range cannot be
    // dereferenced.
    while (!deepest->Elements().empty() && !deepest->Elements().begin()->Nodes().empty()) {
        deepest = &*deepest->Elements().begin();
        ++depth;
    }
    // The synthetic root takes one place on the stack of open elements.
    EXPECT_EQ(depth, HtmlParser::MaxOpenElements - 1);
    // The flattened elements and the text.
    EXPECT_EQ(deepest->NodeCount(), Tags - (depth - 1) + 1);
    // A flattened b never becomes the open element, so the text lands beside the flattened ones
    // and not inside the last of them.
    EXPECT_EQ(deepest->Value(), "end");
    EXPECT_FALSE(document->ToString(BookText).empty());
}

TEST(HtmlParserTest, ImpliedEndTagsStillApplyAtTheDepthLimit) {
    std::string text = "<html>";
    // The root, html, the divs, ul and the first li fill the stack.
    for (size_t i = 0; i < HtmlParser::MaxOpenElements - 4; ++i) text += "<div>";
    // The second li closes the first, which frees the place it then takes itself. The i finds the
    // stack full again, so it is added empty and the c follows it inside the li. If the limit were
    // tested before the implied end tag, the second li would end up inside the first.
    text += "<ul><li>a<li>b<i>c";
    std::optional<XmlDocument> document = HtmlParser::LoadHtmlDocument(text);
    ASSERT_TRUE(document);
    std::string written = document->ToString();
    // The list lies deep inside the divs, so only its own part is searched for, and a failure
    // prints just the start of the very long text.
    EXPECT_NE(written.find("<ul><li>a</li><li>b<i />c</li></ul>"), std::string::npos) << written.substr(0, 200);
}

TEST(HtmlParserTest, ManyAttributesAndUnmatchedEndTagsAreAbsorbed) {
    std::string text = "<html><p";
    for (int i = 0; i < 50'000; ++i) text += " a" + std::to_string(i) + "=" + std::to_string(i);
    // Repeats a name already read: the count must stay at 50,000, and index 7 must still be a7,
    // now with the later value.
    text += " a7=last>";
    for (int i = 0; i < 200'000; ++i) text += "</x>";
    std::optional<XmlDocument> document = HtmlParser::LoadHtmlDocument(text);
    ASSERT_TRUE(document);
    const XmlElement& p = *document->Root()->Elements().begin();
    EXPECT_EQ(p.Attributes().size(), 50'000u);
    EXPECT_EQ(p.Attributes()[7].value, "last");
}

// Every prefix of a document full of the reader's special cases, and random
// bytes, must parse and be written back without an error escaping.
TEST(HtmlParserTest, TruncatedAndRandomInputNeverFails) {
    std::string_view sample =
        "<!DOCTYPE html><html xmlns=\"u\"><head><?xml version='1.1'?><!-- c -- d --></head>"
        "<body a=\"1\" b='2' c=3 d><![CDATA[x]]><p>&amp;&#128512;&#55296;&foo;&nbsp&#12x"
        "<svg:rect x:y=\"1\"/><a:b:c/><x:></x:><table><tr><td>1<td>2</table><br/><img src=a/>"
        "<a <!-- in tag --> <![ in ]> href=\"&quot;\">t</a></body></html>";
    // Runs from the empty text up to and including the full sample, so the cut falls once at every
    // byte, also inside tags, quotes, comments and references.
    for (size_t length = 0; length <= sample.size(); ++length) {
        std::optional<XmlDocument> document;
        ASSERT_NO_THROW(document = HtmlParser::LoadHtmlDocument(sample.substr(0, length))) << length;
        // Some prefixes, such as the empty one, give no document, so there is nothing to write and
        // that is no failure.
        if (document) {
            ASSERT_NO_THROW(document->ToString(BookText)) << length;
        }
    }

    // The fixed seed, with plain remainders instead of a library distribution, gives the same
    // texts on every run and platform, so a failing round can be repeated.
    std::mt19937 random(20140101);
    // Bytes are drawn one at a time, so the multi-byte characters at the end mostly appear as
    // broken UTF-8, and 0xFF is not valid in UTF-8 at all.
    std::string_view alphabet = "<>/!?-[]&#;=\"' \tabhtml:x0123\xC3\xA9\xF0\x9F\x98\x80\xFF\x01";
    for (int round = 0; round < 2000; ++round) {
        // The opening tag makes sure there is a document, so each round can require one, even when
        // the random part is empty.
        std::string text = "<html>";
        size_t length = random() % 200;
        for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        std::optional<XmlDocument> document;
        ASSERT_NO_THROW(document = HtmlParser::LoadHtmlDocument(text)) << text;
        ASSERT_TRUE(document) << text;
        ASSERT_NO_THROW(document->ToString(BookText)) << text;
    }
}

}  // namespace
}  // namespace Folionix
