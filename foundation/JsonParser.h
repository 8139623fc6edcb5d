#pragma once

#include "foundation/JsonParserException.h"
#include "foundation/SValue.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// The pull reader of every JSON text the engine reads: the library and package
// files, the catalog registry, the cloud drive's replies and the statistics
// configuration. It keeps one character of look-ahead and builds no tree; each
// reader walks its own keys with the primitives below and skips what it does
// not know with SkipValue.
//
// The grammar is JSON with lenient rules that stored files rely on: strings are
// trimmed and an empty or blank string reads as none, unknown escapes are
// dropped, "\u" takes up to four hex digits, and a skipped value may be empty.
// Every operation that consumes a token also skips the white space after it
// (white space as Text::IsWhiteSpace defines it).
//
// The text is UTF-8. Invalid byte sequences inside strings read as U+FFFD, so
// every string answered is valid UTF-8. A leading byte-order mark is skipped.
//
// Keeps a view of the text: the caller keeps the text alive and unchanged for
// the parser's whole life and for as long as it uses the string views the
// parser answers. Not thread-safe; one parser per text, read once from start to
// end. After a JsonParserException the parser is not used again.
class JsonParser {
public:
    // What Current() answers at the end of the text; no character of a text has
    // this value, so a literal U+FFFF does not end the input.
    static constexpr char32_t EndOfInput = 0xFFFFFFFF;

    // Moves to the first significant character.
    explicit JsonParser(std::string_view text);

    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    // The look-ahead character, EndOfInput at the end.
    char32_t Current() const;
    bool AtEnd() const { return pos_ >= text_.size(); }
    // The byte offset of the look-ahead character in the text: with SkipValue
    // it marks out one value, which a reader may then read on its own.
    size_t Position() const { return pos_; }

    void SkipWhitespace() {
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ' &&
            static_cast<unsigned char>(text_[pos_]) < 0x80)
            return;
        SkipWhitespaceSlow();
    }

    // Requires the character c (an ASCII character), reads past it and the white space after it.
    void Expect(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) ThrowExpected(c);
        ++pos_;
        SkipWhitespace();
    }

    // Expect('{'); true when a member follows.
    bool ReadObjectStart() {
        Expect('{');
        return !IsAt('}');
    }
    // Expect('['); true when an element follows.
    bool ReadArrayStart() {
        Expect('[');
        return !IsAt(']');
    }
    // On ',' reads past it and the white space after it and answers true; else moves nothing.
    bool ReadNextMember() {
        if (!IsAt(',')) return false;
        ++pos_;
        SkipWhitespace();
        return true;
    }

    // ReadString, then Expect(':').
    std::optional<std::string> ReadKey();
    // A quoted string, trimmed; none for null, an empty and a blank string.
    std::optional<std::string> ReadString();

    // As ReadKey and ReadString without an allocation: the view points into the
    // text or into the parser's string buffer and is valid until the next call
    // on this parser.
    std::optional<std::string_view> ReadKeyView() {
        std::string_view text;
        bool present = ReadStringInto(text);
        Expect(':');
        if (!present) return std::nullopt;
        return text;
    }
    std::optional<std::string_view> ReadStringView() {
        std::string_view text;
        if (!ReadStringInto(text)) return std::nullopt;
        return text;
    }

    // A run of the letters a to z.
    std::string ReadIdentifier();
    void ReadNull();
    bool ReadBoolean();
    // An optionally signed decimal integer. Digits past the range of 64 bits wrap
    // around as two's-complement arithmetic does; they never fail the read.
    int64_t ReadInteger();
    // A quoted date text through ParseDate, else milliseconds since Epoch().
    DateTime ReadDate();
    // Skips one value of any kind; consumes nothing on a character that begins no
    // value. Nesting depth is bounded only by the text's length.
    void SkipValue();

    // Empties the list, then appends every element of an array of strings that reads as a text.
    void ReadStringList(std::vector<std::string>& list);
    // ReadStringList into a new list; none when it stayed empty.
    std::optional<std::vector<std::string>> ReadStringArray();
    // As ReadStringList, leaving out texts already in the list.
    void ReadUniqueValueList(std::vector<SValue>& list);
    // ReadUniqueValueList; none when it stayed empty.
    std::optional<std::vector<SValue>> ReadValues();

    // "yyyy/MM/dd:HH:mm:ss", a bare year or a bare date (completed with 09:00:00);
    // the separators are not looked at. A text that does not parse answers
    // ReferenceDate(); a field outside the calendar throws JsonParserException.
    static DateTime ParseDate(std::string_view text);

    // 1969-12-31 16:00:00: the zero of dates written as milliseconds.
    static DateTime Epoch();
    // 2012-11-19 12:00:00: the answer for a date text that does not parse.
    static DateTime ReferenceDate();

private:
    bool IsAt(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    void SkipWhitespaceSlow();
    [[noreturn]] void ThrowExpected(char c) const;
    std::string_view ReadIdentifierView();
    // The string at the look-ahead (or null); false for none.
    bool ReadStringInto(std::string_view& result);
    // Passes over a string without building its text.
    void SkipString();
    // An object member's name in SkipValue: a string or null.
    void SkipMemberName();
    void SkipNumber();

    std::string_view text_;
    size_t pos_ = 0;
    std::string buffer_;
    std::vector<SValue> valueScratch_;
    std::vector<unsigned char> skipStack_;
};

}  // namespace Folionix
