/*
 * Checks how HtmlTokenizer cuts markup into tokens and how it reads attribute values. Tokens
 * drives the tokenizer in two modes: NextToken outside tags, then NextTagToken after a tag start
 * until the tag or the input ends. Describe flattens the current token to its kind, a colon and
 * its text, so each table row compares plain string lists. ReadAttributeValue has its own test
 * because Tokens does not call it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/html/HtmlTokenizer.h"

namespace Folionix {
namespace {

using Token = HtmlTokenTypeEnum;

std::string Describe(const HtmlTokenizer& tokenizer) {
    // Indexed by the enum's numeric value, so these names must stay in the order of
    // HtmlTokenTypeEnum; a value inserted only there would shift the labels.
    static constexpr const char* Kinds[] = {"Doctype",
                                            "OpeningTagStart",
                                            "ClosingTagStart",
                                            "TagEnd",
                                            "EmptyTagEnd",
                                            "EqualSign",
                                            "Name",
                                            "Atom",
                                            "Text",
                                            "Comment",
                                            "Eof"};
    return std::string(Kinds[static_cast<int>(tokenizer.TokenType())]) + ":" + tokenizer.TokenText();
}

// Every token of the text: tag tokens up to the end of each tag, others outside.
std::vector<std::string> Tokens(std::string_view text) {
    HtmlTokenizer tokenizer(text);
    std::vector<std::string> tokens;
    for (;;) {
        tokenizer.NextToken();
        tokens.push_back(Describe(tokenizer));
        if (tokenizer.TokenType() == Token::Eof) return tokens;
        if (tokenizer.TokenType() != Token::OpeningTagStart && tokenizer.TokenType() != Token::ClosingTagStart)
            continue;
        // The tag start is already recorded, so a new token is fetched before the first check. Eof
        // must end the loop too: in "<a" no TagEnd ever comes.
        do {
            tokenizer.NextTagToken();
            tokens.push_back(Describe(tokenizer));
        } while (tokenizer.TokenType() != Token::TagEnd && tokenizer.TokenType() != Token::EmptyTagEnd &&
                 tokenizer.TokenType() != Token::Eof);
        // Eof is already in the list; without this return the outer loop would ask for tokens past
        // the end of the input.
        if (tokenizer.TokenType() == Token::Eof) return tokens;
    }
}

struct TokenCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

std::string CaseName(const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; }

class HtmlTokenizerTest : public ::testing::TestWithParam<TokenCase> {};
TEST_P(HtmlTokenizerTest, ProducesTheTokens) { EXPECT_EQ(Tokens(GetParam().text), GetParam().expected); }

// In "<a <![x]]>>" the section inside the tag ends at the first ']', so the second is an Atom, the
// first '>' closes the tag and the last one is text. An equals sign in a tag is expected as an
// Atom, not as EqualSign.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HtmlTokenizerTest,
    ::testing::Values(
        TokenCase{"Empty", "", {"Eof:"}},
        TokenCase{"DocumentTypeInAnyCase", "<!DocType html>x", {"Doctype:", "Text:x", "Eof:"}},
        TokenCase{"OtherDeclarationIsEmptyText", "<!DOCTYP x>y", {"Text:", "Text:y", "Eof:"}},
        TokenCase{"CommentKeepsInnerDashes", "<!-- a -- b -->", {"Comment: a -- b ", "Eof:"}},
        TokenCase{"CommentEndsAtBangGreaterThan", "<!--a!>b", {"Comment:a", "Text:b", "Eof:"}},
        TokenCase{"UnclosedCommentRunsToTheEnd", "<!--a", {"Comment:a", "Eof:"}},
        TokenCase{"BracketSectionIsEmptyText", "<![CDATA[x]]>y", {"Text:", "Text:y", "Eof:"}},
        TokenCase{
            "Tag", "<a href=x>", {"OpeningTagStart:<", "Name:a", "Name:href", "Atom:=", "Name:x", "TagEnd:>", "Eof:"}},
        TokenCase{"NameCharacters", "<svg:a_b-c.d1>", {"OpeningTagStart:<", "Name:svg:a_b-c.d1", "TagEnd:>", "Eof:"}},
        TokenCase{"EmptyTag", "<br/>", {"OpeningTagStart:<", "Name:br", "EmptyTagEnd:/>", "Eof:"}},
        TokenCase{"EndTagWithSpace", "</b >", {"ClosingTagStart:</", "Name:b", "TagEnd:>", "Eof:"}},
        TokenCase{
            "ReferencedGreaterThanIsAnAtom", "<a &gt;>", {"OpeningTagStart:<", "Name:a", "Atom:>", "TagEnd:>", "Eof:"}},
        TokenCase{"SlashNotBeforeGreaterThanIsAnAtom",
                  "<a / >",
                  {"OpeningTagStart:<", "Name:a", "Atom:/", "TagEnd:>", "Eof:"}},
        TokenCase{"CDataInTagLeavesItsBracket",
                  "<a <![x]]>>",
                  {"OpeningTagStart:<", "Name:a", "Atom:]", "TagEnd:>", "Text:>", "Eof:"}},
        TokenCase{"ReferencedLessThanIsText", "a&lt;b>", {"Text:a<b>", "Eof:"}},
        TokenCase{"LessThanBeforeDigitIsText", "1<2", {"Text:1<2", "Eof:"}},
        TokenCase{"UnfinishedTagAtTheEnd", "<a", {"OpeningTagStart:<", "Name:a", "Eof:"}}),
    CaseName);

TEST(HtmlTokenizerReadAttributeValueTest, ReadsQuotedAndUnquotedValues) {
    struct Case {
        std::string text;  // from the character after '='
        std::string value;
        char32_t after;  // the current character once the value is read
    };
    // A quoted value ends at its own kind of quote, which is consumed, so a &quot; inside it is
    // plain text. An unquoted value stops before a space or '>', and a &gt; stops it as well:
    // "a&gt;b" gives "a" with '>' current. A slash does not stop it, so "a/>" gives "a/".
    for (const Case& c : {Case{"\"a b\" c", "a b", U' '}, Case{"'a\"b'>", "a\"b", U'>'}, Case{"a/>", "a/", U'>'},
                          Case{"  x y", "x", U' '}, Case{">", "", U'>'}, Case{"\"a&quot;b\">", "a\"b", U'>'},
                          Case{"a&gt;b", "a", U'>'}, Case{"\"open", "open", HtmlTokenizer::EndOfInput}}) {
        HtmlTokenizer tokenizer(c.text);
        tokenizer.ReadAttributeValue();
        EXPECT_EQ(tokenizer.TokenType(), Token::Atom) << c.text;
        EXPECT_EQ(tokenizer.TokenText(), c.value) << c.text;
        EXPECT_EQ(tokenizer.Current(), c.after) << c.text;
    }
}

}  // namespace
}  // namespace Folionix
