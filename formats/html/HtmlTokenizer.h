#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Folionix {

// Token kinds, in this order. The end of input is Eof (EOF is a macro of the
// C library).
enum class HtmlTokenTypeEnum {
    Doctype,
    OpeningTagStart,
    ClosingTagStart,
    TagEnd,
    EmptyTagEnd,
    // Set by the tree builder while it reads an attribute's value.
    EqualSign,
    Name,
    Atom,
    Text,
    Comment,
    Eof,
};

// A character tokenizer over HTML text (UTF-8) that decodes decimal and named
// character references as it reads, with one character of look-ahead. It
// moves strictly forward: every operation either steps or stops at the end,
// so no input can make a reader loop. Keeps a reference to the text: it must
// outlive the tokenizer. Not thread-safe; one tokenizer per document.
class HtmlTokenizer {
public:
    // The code of the current character once the input is exhausted.
    static constexpr char32_t EndOfInput = static_cast<char32_t>(-1);

    explicit HtmlTokenizer(std::string_view text);

    // The character step, with reference decoding.
    void Advance();
    // Reads a token outside tags: a tag start, text, a comment or a skipped construct.
    void NextToken();
    // Reads a token inside a tag: a name, an end of tag or a single character.
    void NextTagToken();
    // Skips white space and constructs nested in a tag ("<?...>", "<!...>").
    void SkipTagWhitespace();
    // Reads an attribute value, quoted or not, as an Atom.
    void ReadAttributeValue();

    HtmlTokenTypeEnum TokenType() const { return type_; }
    const std::string& TokenText() const { return token_; }
    void SetToken(HtmlTokenTypeEnum type, std::string_view text) {
        type_ = type;
        token_.clear();
        token_ += text;
    }

    char32_t Current() const { return current_; }
    bool AtEnd() const { return current_ == EndOfInput; }

private:
    void ReadNext();
    void ReadComment();
    void ReadDeclaration();
    void SkipBracketSection();
    void SkipProcessingInstruction();
    // Steps over current and next (a two-character terminator).
    void AdvanceTwice() {
        Advance();
        Advance();
    }
    bool StartsTag() const;

    std::string_view text_;
    size_t position_ = 0;
    char32_t previous_ = U' ';
    char32_t current_ = U' ';
    char32_t next_ = EndOfInput;
    // The current character came from a character reference, so it is never markup.
    bool fromReference_ = false;
    // The last character put into text was a collapsed space, or text must not start with one.
    bool whiteSpace_ = true;
    std::string token_;
    HtmlTokenTypeEnum type_ = HtmlTokenTypeEnum::Text;
};

}  // namespace Folionix
