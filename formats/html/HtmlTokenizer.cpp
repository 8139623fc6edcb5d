/*
 * Turns UTF-8 text into HTML tokens through a window of two characters: current_, in which
 * references are already decoded, and next_, still raw. Advance moves the window and marks a
 * decoded reference in fromReference_, so that "&lt;" does not start a tag. The caller uses
 * NextToken between tags; after a tag start it switches to NextTagToken, and to ReadAttributeValue
 * after an attribute name, until the tag ends. whiteSpace_ carries over between tokens, so blanks
 * collapse across them. A construct left unclosed runs to the end of the input.
 */
#include "formats/html/HtmlTokenizer.h"

#include "formats/html/HtmlParser.h"
#include "platform/Text.h"

namespace Folionix {
namespace {

constexpr char32_t End = HtmlTokenizer::EndOfInput;

bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool IsLetter(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return c != End && Text::IsLetter(c);
}

bool IsLetterOrDigit(char32_t c) {
    if (c < 0x80) return IsLetter(c) || IsAsciiDigit(c);
    return c != End && Text::IsLetterOrDigit(c);
}

// The ':' belongs to the name, so "svg:rect" arrives as one token and StartElement cuts the
// prefix.
bool IsNameCharacter(char32_t c) {
    return c == U'_' || c == U'.' || c == U'-' || c == U':' || IsLetterOrDigit(c);
}

bool IsSpace(char32_t c) { return c != End && Text::IsWhiteSpace(c); }

// Names of references are short; a longer run of letters is not one.
constexpr int MaxEntityNameLength = 10;
// Seven digits are enough for the highest code point, 1114111, and their largest value, 9999999,
// fits 32 bits, so the sum in Advance cannot overflow.
constexpr int MaxDecimalDigits = 7;

// The character a decimal reference names. The text is held as code points,
// so references above U+FFFF keep their character; what no text may hold (0,
// surrogates, beyond U+10FFFF) becomes the replacement character.
char32_t CharacterOfCode(uint32_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    return static_cast<char32_t>(value);
}

}  // namespace

HtmlTokenizer::HtmlTokenizer(std::string_view text) : text_(text) {
    token_.reserve(100);
    // ReadNext puts the first character into next_; Advance then makes it current, which also
    // decodes a reference at the very start of the text.
    ReadNext();
    Advance();
}

void HtmlTokenizer::ReadNext() {
    next_ = position_ < text_.size() ? Text::DecodeUtf8(text_, position_) : End;
}

void HtmlTokenizer::Advance() {
    previous_ = current_;
    current_ = next_;
    fromReference_ = false;
    if (current_ == End) return;
    ReadNext();
    if (current_ != U'&') return;

    if (next_ == U'#') {
        ReadNext();
        uint32_t value = 0;
        // In "&#65;B" the loop reads 6 and 65, the ';' is passed, and the window becomes 'A' with
        // 'B' next. "&#;" leaves the value at 0 and gives U+FFFD.
        for (int digits = 0; digits < MaxDecimalDigits && IsAsciiDigit(next_); ++digits) {
            value = value * 10 + (next_ - U'0');
            ReadNext();
        }
        if (next_ == U';') {
            ReadNext();
            current_ = CharacterOfCode(value);
            fromReference_ = true;
        } else {
            // A malformed reference is dropped; what follows it is taken as it stands.
            current_ = next_;
            if (current_ != End) ReadNext();
        }
    } else if (IsLetter(next_)) {
        std::string name;
        for (int length = 0; length < MaxEntityNameLength && IsLetterOrDigit(next_); ++length) {
            Text::AppendUtf8(name, next_);
            ReadNext();
        }
        // The ';' is optional, so "&amp b" still gives '&' and then a space.
        if (next_ == U';') ReadNext();
        if (HtmlParser::IsKnownEntity(name)) {
            current_ = HtmlParser::GetEntityCharacter(name);
            fromReference_ = true;
        } else {
            // An unknown reference vanishes with its ';': "&foo;bar" goes on at 'b', which is
            // taken without looking for another reference.
            current_ = next_;
            if (current_ != End) ReadNext();
        }
    }
}

// The raw next_ decides whether '<' is markup; in "a < b" and "<3" it stays text.
bool HtmlTokenizer::StartsTag() const {
    return current_ == U'<' && !fromReference_ && (next_ == U'/' || next_ == U'_' || IsLetter(next_));
}

void HtmlTokenizer::NextToken() {
    token_.clear();
    if (current_ == End) {
        type_ = HtmlTokenTypeEnum::Eof;
        return;
    }
    if (StartsTag()) {
        Advance();
        if (current_ == U'/') {
            SetToken(HtmlTokenTypeEnum::ClosingTagStart, "</");
            Advance();
            // A blank after an end tag counts, so "<b>a</b> b" keeps its space.
            whiteSpace_ = false;
        } else {
            // Text right after an opening tag does not begin with a space.
            SetToken(HtmlTokenTypeEnum::OpeningTagStart, "<");
            whiteSpace_ = true;
        }
        return;
    }
    if (current_ == U'<' && !fromReference_ && next_ == U'!') {
        Advance();
        if (next_ == U'[')
            SkipBracketSection();
        else if (next_ == U'-')
            ReadComment();
        else
            ReadDeclaration();
        return;
    }

    // The token may end up empty, as for blanks right after an opening tag; AddText ignores it
    // then.
    type_ = HtmlTokenTypeEnum::Text;
    while (current_ != End) {
        if (current_ == U'<' && !fromReference_) {
            if (StartsTag() || next_ == U'!') break;
            if (next_ == U'?') {
                // Skipping inside the loop makes "a<?x?>b" one text token, "ab".
                SkipProcessingInstruction();
                continue;
            }
        }
        // This takes in tabs, line breaks and other control characters, even when written as
        // references. A no-break space lies above U+0020 and is kept.
        if (current_ <= U' ') {
            if (!whiteSpace_) token_ += ' ';
            whiteSpace_ = true;
        } else {
            Text::AppendUtf8(token_, current_);
            whiteSpace_ = false;
        }
        Advance();
    }
}

void HtmlTokenizer::ReadDeclaration() {
    static constexpr std::string_view Keyword = "DOCTYPE";
    Advance();
    size_t matched = 0;
    while (matched < Keyword.size()) {
        char32_t upper = current_ >= U'a' && current_ <= U'z' ? current_ - (U'a' - U'A') : current_;
        if (upper != static_cast<char32_t>(Keyword[matched])) break;
        if (++matched < Keyword.size()) Advance();
    }
    // Any other declaration is reported as an empty text, which adds nothing to the tree.
    type_ = matched == Keyword.size() ? HtmlTokenTypeEnum::Doctype : HtmlTokenTypeEnum::Text;
    token_.clear();
    while (current_ != End && !(current_ == U'>' && !fromReference_)) Advance();
    if (current_ != End) Advance();
}

void HtmlTokenizer::ReadComment() {
    type_ = HtmlTokenTypeEnum::Comment;
    // Past the '!' and the two characters after it, taken to be the dashes.
    Advance();
    AdvanceTwice();
    while (current_ != End) {
        if (current_ == U'-' && next_ == U'-') {
            Advance();
            if (next_ == U'>') {
                AdvanceTwice();
                return;
            }
            // Only the first dash is stored and the second is tested again, so the three dashes in
            // "a--->" still close the comment and leave "a-".
            token_ += '-';
            continue;
        }
        if (current_ == U'!' && next_ == U'>') {
            AdvanceTwice();
            return;
        }
        Text::AppendUtf8(token_, current_);
        Advance();
    }
}

void HtmlTokenizer::SkipBracketSection() {
    // CDATA sections and conditional blocks go with their content.
    SetToken(HtmlTokenTypeEnum::Text, "");
    // The skip starts after "![" and stops at the first "]>", which is also the tail of "]]>".
    AdvanceTwice();
    while (current_ != End && !(current_ == U']' && next_ == U'>')) Advance();
    if (current_ != End) AdvanceTwice();
}

void HtmlTokenizer::SkipProcessingInstruction() {
    AdvanceTwice();
    while (current_ != End && !((current_ == U'?' || current_ == U'/') && next_ == U'>')) Advance();
    if (current_ != End) AdvanceTwice();
}

void HtmlTokenizer::SkipTagWhitespace() {
    while (current_ != End) {
        if (current_ == U'<' && (next_ == U'?' || next_ == U'!')) {
            Advance();
            if (next_ == U'[') {
                // The ']' before the closing '>' stays current, so that the '>' ends the tag.
                while (current_ != End && !(previous_ == U']' && current_ == U']' && next_ == U'>')) Advance();
            } else {
                while (current_ != End && current_ != U'>') Advance();
                if (current_ != End) Advance();
            }
        } else if (IsSpace(current_)) {
            Advance();
        } else {
            return;
        }
    }
}

void HtmlTokenizer::NextTagToken() {
    token_.clear();
    SkipTagWhitespace();
    if (current_ == End) {
        type_ = HtmlTokenTypeEnum::Eof;
        return;
    }
    // A '>' written as "&gt;" does not end the tag.
    if (current_ == U'>' && !fromReference_) {
        SetToken(HtmlTokenTypeEnum::TagEnd, ">");
        Advance();
        return;
    }
    if (current_ == U'/' && next_ == U'>') {
        SetToken(HtmlTokenTypeEnum::EmptyTagEnd, "/>");
        AdvanceTwice();
        // After "<br/>" a following blank is kept, whereas after "<br>" it is dropped.
        whiteSpace_ = false;
        return;
    }
    if (current_ == U'_' || IsLetter(current_)) {
        type_ = HtmlTokenTypeEnum::Name;
        while (current_ != End && IsNameCharacter(current_)) {
            Text::AppendUtf8(token_, current_);
            Advance();
        }
        return;
    }
    type_ = HtmlTokenTypeEnum::Atom;
    // A stray character becomes a token of its own, so the attribute loop moves forward on any
    // input.
    Text::AppendUtf8(token_, current_);
    Advance();
}

void HtmlTokenizer::ReadAttributeValue() {
    token_.clear();
    SkipTagWhitespace();
    type_ = HtmlTokenTypeEnum::Atom;
    // A quote written as "&quot;" neither opens nor closes a value, so title="a &quot;b&quot;" is
    // read whole.
    if ((current_ == U'"' || current_ == U'\'') && !fromReference_) {
        char32_t quote = current_;
        Advance();
        while (current_ != End && !(current_ == quote && !fromReference_)) {
            Text::AppendUtf8(token_, current_);
            Advance();
        }
        if (current_ != End) Advance();
        return;
    }
    // A slash does not stop an unquoted value, so href=a/b stays in one piece. When '>' comes at
    // once, the value is empty.
    while (current_ != End && !IsSpace(current_) && current_ != U'>') {
        Text::AppendUtf8(token_, current_);
        Advance();
    }
}

}  // namespace Folionix
