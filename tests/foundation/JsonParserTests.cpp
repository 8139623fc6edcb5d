/*
 * Checks a JSON reader that is driven by its caller: each call reads one value or punctuation
 * mark, and the parser then stands on the next token with the white space before it already
 * passed. Many checks therefore look at the value and also at the current character, since a read
 * that stops in the wrong place would spoil the one after it. Tables cover strings, error
 * messages, integers and dates; single tests cover structure, lists, skipping and deep nesting.
 * The last part feeds corpus files and truncated text to a small recursive reader built from the
 * public calls.
 */
#include "foundation/JsonParser.h"

#include "platform/Text.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <random>

namespace Folionix {
namespace {

using Strings = std::vector<std::string>;

// Gives the message of the parser's exception. The text for the case without one makes a missing
// exception show up as a plain mismatch, and exceptions of other types pass through and fail the
// test.
std::string ErrorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonParserException& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- Strings

struct StringCase {
    const char* name;
    std::string json;
    // None stands for null and also for a string that is empty or blank after trimming; the reader
    // does not tell them apart.
    std::optional<std::string> expected;
};

class JsonReadStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonReadStringTest, ReadsTheTextAndStopsOnTheNextToken) {
    // The marker after the string proves the parser moved exactly past it and the white space after it.
    std::string text = GetParam().json + " \n,";
    JsonParser parser(text);
    EXPECT_EQ(parser.ReadString(), GetParam().expected);
    EXPECT_EQ(parser.Current(), U',');

    // ReadStringView needs its own parser because the first one has already moved on. It must give
    // the same text and stop at the same token.
    JsonParser viewParser(text);
    std::optional<std::string_view> view = viewParser.ReadStringView();
    // Has to stop the test on a mismatch, because the comparison below dereferences the expected
    // value.
    ASSERT_EQ(view.has_value(), GetParam().expected.has_value());
    if (view) {
        EXPECT_EQ(std::string(*view), *GetParam().expected);
    }
    EXPECT_EQ(viewParser.Current(), U',');
}

INSTANTIATE_TEST_SUITE_P(
    Forms, JsonReadStringTest,
    ::testing::Values(
        StringCase{"Plain", R"("Tolstoy")", "Tolstoy"},
        StringCase{"TrimmedBlanks", R"("  Tolstoy  ")", "Tolstoy"},
        StringCase{"TrimmedUnicodeWhiteSpace", "\"\xC2\xA0\xE3\x80\x80Tolstoy\xE2\x80\xA8\"", "Tolstoy"},
        StringCase{"TrimmedAfterEscapes", R"("\t\n Tolstoy \u00a0")", "Tolstoy"},
        StringCase{"Empty", R"("")", std::nullopt},
        StringCase{"Blank", R"("   ")", std::nullopt},
        StringCase{"EscapedBlank", R"("\n\t\r\u0020")", std::nullopt},
        StringCase{"Null", "null", std::nullopt},
        StringCase{"SimpleEscapes", R"("a\"b\\c\/d\be\ff\ng\rh\ti")", "a\"b\\c/d\be\ff\ng\rh\ti"},
        StringCase{"UnicodeEscape", R"("\u0041")", "A"},
        StringCase{"ShortUnicodeEscape", R"("\u41")", "A"},
        StringCase{"ShortEscapeBeforeEscape", R"("\u41\u42x")", "ABx"},
        StringCase{"ShortEscapeBeforeNonHex", R"("\u4g")", "\x04g"},
        StringCase{"EmptyUnicodeEscapeIsNul", R"("a\u")", std::string("a\0", 2)},
        StringCase{"UpperAndLowerHex", R"("\u00E9\u00e9")", "éé"},
        StringCase{"UnknownEscapeDropped", R"("ab\qcd")", "abcd"},
        StringCase{"UnknownEscapeDropsWholeCharacter", "\"a\\\xD0\x96z\"", "az"},
        StringCase{"SurrogatePairJoined", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        StringCase{"LoneHighSurrogate", R"("\ud83dx")", "\xEF\xBF\xBDx"},
        StringCase{"HighSurrogateAtEnd", R"("x\ud83d")", "x\xEF\xBF\xBD"},
        StringCase{"LoneLowSurrogate", R"("\ude00x")", "\xEF\xBF\xBDx"},
        StringCase{"TwoHighSurrogates", R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        StringCase{"NonAscii", R"("Война и мир — 戦争と平和 😀")", "Война и мир — 戦争と平和 😀"},
        StringCase{"LiteralUFFFFDoesNotEndTheText", "\"a\xEF\xBF\xBF" "b\"", "a\xEF\xBF\xBF" "b"},
        StringCase{"ControlCharactersKept", "\"a\x01\x1F" "b\"", "a\x01\x1F" "b"},
        StringCase{"MalformedBytesBecomeReplacement", "\"a\xFF" "b\xC3\"", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        StringCase{"MalformedBytesAfterEscape", "\"x\\n\xED\xA0\x80z\"",
                   "x\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        StringCase{"LongRunWithEscapeAtTheEnd", R"("0123456789abcdefghijklmnopqrstuvwxyz\"")",
                   "0123456789abcdefghijklmnopqrstuvwxyz\""}),
    [](const auto& info) { return info.param.name; });

TEST(JsonParserTest, StringsDecodeAsTheTextHelpersDo) {
    // Random mixes of ASCII, well-formed sequences of every length and stray bytes, at every
    // offset against the reader's blocks: each string must read as its character-by-character decoding.
    std::mt19937 random(101);
    // The pieces hold ASCII, valid sequences up to U+10FFFF, then stray continuation bytes,
    // overlong forms, an encoded surrogate, values past U+10FFFF and sequences cut short. The last
    // three are escapes as they stand in the JSON text. Neighbours can combine: a lone C3 followed
    // by 80 is a valid U+00C0, which is why the expected text is decoded from the joined body and
    // not piece by piece.
    const std::vector<std::string> pieces = {
        "a", "z ", "Ж", "é", "戦", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "\xC2\xA0",
        "\x80", "\xBF", "\xC0\xAF", "\xC1", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\\n", "\\u00e9", "\\q"};
    for (int round = 0; round < 20000; ++round) {
        // Up to 19 letters in front shift the pieces against the blocks, and those behind shift
        // the closing quote.
        std::string body(random() % 20, 'x');
        for (int k = random() % 12; k > 0; --k) body += pieces[random() % pieces.size()];
        body += std::string(random() % 20, 'y');
        std::string expected;
        std::string_view raw = body;
        // The loop has no step of its own: each escape branch moves i, and DecodeUtf8 moves it
        // past what it decoded.
        for (size_t i = 0; i < raw.size();) {
            if (raw[i] == '\\') {
                // Reading one character ahead is within bounds, because a backslash enters the
                // body only as part of a complete escape.
                char e = raw[i + 1];
                if (e == 'n') expected += '\n', i += 2;
                else if (e == 'u') expected += "é", i += 6;
                else i += 2;
                continue;
            }
            Text::AppendUtf8(expected, Text::DecodeUtf8(raw, i));
        }
        // Text after the string, so that its end is read in whole blocks too.
        std::string text = "\"" + body + "\"," + std::string(random() % 24, ' ');
        JsonParser parser(text);
        // A view into expected, which lives until the end of the round. If only white space was
        // drawn, the view is empty and the reader has to answer none.
        std::string_view trimmed = Text::Trim(expected);
        ASSERT_EQ(parser.ReadString(),
                  trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed)))
            << body;
        ASSERT_EQ(parser.Current(), U',') << body;
    }
}

struct ErrorCase {
    const char* name;
    std::string json;
    // The calls that lead to the error. A row may first have to bring the parser to the right
    // place, as MissingColon does.
    std::function<void(JsonParser&)> read;
    std::string message;
};

class JsonParserErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonParserErrorTest, FailsWithItsMessage) {
    JsonParser parser(GetParam().json);
    EXPECT_EQ(ErrorOf([&] { GetParam().read(parser); }), GetParam().message);
}

const auto readString = [](JsonParser& p) { p.ReadString(); };
const auto readStringView = [](JsonParser& p) { p.ReadStringView(); };
const auto skipValue = [](JsonParser& p) { p.SkipValue(); };
const auto readDate = [](JsonParser& p) { p.ReadDate(); };
// In the rows below this message belongs to strings that are cut off. An unclosed array or object
// is reported by its missing bracket instead.
const std::string kEof = "JSON: Unexpected end of file.";

// The messages are compared word for word, and not all of them share the "JSON: " prefix. When a
// string is wanted, a leading n is taken as an attempt at null, so "none" reports null, while
// "true" reports the missing quote. Dates distinguish a wrong kind of value, blank text and a
// number or field outside the calendar; the largest 64-bit number must end in that last error and
// not in an overflow.
INSTANTIATE_TEST_SUITE_P(
    Messages, JsonParserErrorTest,
    ::testing::Values(
        ErrorCase{"OtherWordForString", "nul", readString, "JSON null expected"},
        ErrorCase{"OtherWordWithN", "none", readString, "JSON null expected"},
        ErrorCase{"TrueForString", "true", readString, "JSON: String expected '\"'"},
        ErrorCase{"NumberForString", "5", readString, "JSON: String expected '\"'"},
        ErrorCase{"StringAtEnd", "", readString, "JSON: String expected '\"'"},
        ErrorCase{"UnclosedString", R"("abc)", readString, kEof},
        ErrorCase{"UnclosedStringView", R"("abc)", readStringView, kEof},
        ErrorCase{"UnclosedAfterBackslash", R"("abc\)", readString, kEof},
        ErrorCase{"UnclosedAfterU", R"("abc\u)", readString, kEof},
        ErrorCase{"UnclosedInsideEscape", R"("abc\u00)", readString, kEof},
        ErrorCase{"UnclosedAfterMultibyte", "\"\xD0\x96", readString, kEof},
        ErrorCase{"UnclosedSkippedString", R"(["abc\")", skipValue, kEof},
        ErrorCase{"UnclosedSkippedAfterBackslash", R"(["abc\)", skipValue, kEof},
        ErrorCase{"CapitalTrue", "True", [](JsonParser& p) { p.ReadBoolean(); }, "JSON: Identifier expected"},
        ErrorCase{"Yes", "yes", [](JsonParser& p) { p.ReadBoolean(); }, "JSON: Boolean value expected"},
        ErrorCase{"NullForNull", "nil", [](JsonParser& p) { p.ReadNull(); }, "JSON null expected"},
        ErrorCase{"IdentifierAtEnd", "", [](JsonParser& p) { p.ReadIdentifier(); }, "JSON: Identifier expected"},
        ErrorCase{"QuotedInteger", R"("5")", [](JsonParser& p) { p.ReadInteger(); }, "Integer number expected"},
        ErrorCase{"IntegerAtEnd", "", [](JsonParser& p) { p.ReadInteger(); }, "Integer number expected"},
        ErrorCase{"EmptyText", "", [](JsonParser& p) { p.ReadObjectStart(); }, "JSON: Character '{' expected"},
        ErrorCase{"ArrayForObject", "[]", [](JsonParser& p) { p.ReadObjectStart(); },
                  "JSON: Character '{' expected"},
        ErrorCase{"MissingColon", R"({"a" 1})",
                  [](JsonParser& p) {
                      p.ReadObjectStart();
                      // ReadKey also takes the colon after the name, so a missing one is reported
                      // here and not when the value is read.
                      p.ReadKey();
                  },
                  "JSON: Character ':' expected"},
        ErrorCase{"ExponentWithoutDigits", "1e", skipValue, "Integer number expected"},
        ErrorCase{"ExponentWithLetter", "[1.5ex]", skipValue, "Integer number expected"},
        ErrorCase{"UnclosedArray", "[1,2", skipValue, "JSON: Character ']' expected"},
        ErrorCase{"UnclosedObject", R"({"a":1)", skipValue, "JSON: Character '}' expected"},
        ErrorCase{"NumberAsMemberName", "{1:2}", skipValue, "JSON: String expected '\"'"},
        ErrorCase{"WordInSkippedValue", "[nan]", skipValue, "JSON null expected"},
        ErrorCase{"NullDate", "null", readDate, "Integer number expected"},
        ErrorCase{"EmptyQuotedDate", R"("")", readDate, "JSON: Date expected"},
        ErrorCase{"BlankQuotedDate", R"("   ")", readDate, "JSON: Date expected"},
        ErrorCase{"DateBeyondTheCalendar", "9223372036854775807", readDate, "JSON: Date out of range"},
        ErrorCase{"DateBeforeTheCalendar", "-62135596800001", readDate, "JSON: Date out of range"},
        ErrorCase{"MonthOutOfRange", R"("2014/13/01")", readDate, "JSON: Date out of range '2014/13/01'"}),
    [](const auto& info) { return info.param.name; });

// ---- Structure

TEST(JsonParserTest, WalksObjectsAndArraysMemberByMember) {
    // Starts with a UTF-8 byte-order mark, which is passed over like the blanks after it.
    std::string text = "\xEF\xBB\xBF \t{ \"a\" : [ 1 , -2 ] ,\n \"b\" : { } , \"c\":[],\"d\":true }  ";
    JsonParser parser(text);
    // The order of calls that callers must keep: the start call says whether there is a first
    // member, ReadNextMember takes a comma and says whether another follows, and after a false
    // from either the closing bracket is still there for Expect to take.
    ASSERT_TRUE(parser.ReadObjectStart());
    EXPECT_EQ(parser.ReadKey(), "a");
    ASSERT_TRUE(parser.ReadArrayStart());
    EXPECT_EQ(parser.ReadInteger(), 1);
    ASSERT_TRUE(parser.ReadNextMember());
    EXPECT_EQ(parser.ReadInteger(), -2);
    EXPECT_FALSE(parser.ReadNextMember());
    parser.Expect(']');
    ASSERT_TRUE(parser.ReadNextMember());
    EXPECT_EQ(parser.ReadKeyView(), std::optional<std::string_view>("b"));
    // False leaves the parser on the '}', so Expect is needed for an empty object as well.
    EXPECT_FALSE(parser.ReadObjectStart()) << "an empty object has no member";
    parser.Expect('}');
    ASSERT_TRUE(parser.ReadNextMember());
    EXPECT_EQ(parser.ReadKey(), "c");
    EXPECT_FALSE(parser.ReadArrayStart());
    parser.Expect(']');
    ASSERT_TRUE(parser.ReadNextMember());
    EXPECT_EQ(parser.ReadKey(), "d");
    EXPECT_TRUE(parser.ReadBoolean());
    EXPECT_FALSE(parser.ReadNextMember());
    parser.Expect('}');
    EXPECT_TRUE(parser.AtEnd());
    // After the last token the parser reports EndOfInput as its current character, even though
    // blanks followed the brace.
    EXPECT_EQ(parser.Current(), JsonParser::EndOfInput);
}

TEST(JsonParserTest, UnicodeWhiteSpaceSeparatesTokensAndU_FFFFDoesNot) {
    // U+00A0, U+2028 and U+3000 are white space; U+FFFF is an ordinary character.
    std::string text = "\xC2\xA0[\xE2\x80\xA8true\xE3\x80\x80,\xEF\xBF\xBF]";
    JsonParser parser(text);
    ASSERT_TRUE(parser.ReadArrayStart());
    EXPECT_TRUE(parser.ReadBoolean());
    ASSERT_TRUE(parser.ReadNextMember());
    // U+FFFF must not be mistaken for the end of the text, as would happen if that value served as
    // the end marker.
    EXPECT_FALSE(parser.AtEnd());
    EXPECT_EQ(parser.Current(), char32_t{0xFFFF});
    EXPECT_EQ(ErrorOf([&] { parser.Expect(']'); }), "JSON: Character ']' expected");
}

TEST(JsonParserTest, LongRunsOfWhiteSpaceAreSkippedWhole) {
    // Indentation longer than the reader's blocks, with the rarer white space inside it.
    const std::string indent = std::string(37, ' ') + "\n\t\r" + std::string(20, ' ');
    // Vertical tab, form feed and U+0085 lie between stretches of ordinary indentation, so the
    // skipping has to resume after each of them.
    std::string text = "[" + indent + "1," + indent + "\v\f" + indent + "\xC2\x85" + indent + "2" + indent + "]";
    JsonParser parser(text);
    ASSERT_TRUE(parser.ReadArrayStart());
    EXPECT_EQ(parser.ReadInteger(), 1);
    ASSERT_TRUE(parser.ReadNextMember());
    EXPECT_EQ(parser.ReadInteger(), 2);
    EXPECT_EQ(parser.Current(), U']');
}

TEST(JsonParserTest, KeyViewsStayValidUntilTheNextRead) {
    // The second key contains an escape, so its decoded form occurs nowhere in the text.
    std::string text = R"({"plain":1,"esc\naped":2,"":3})";
    JsonParser parser(text);
    ASSERT_TRUE(parser.ReadObjectStart());
    std::optional<std::string_view> key = parser.ReadKeyView();
    EXPECT_EQ(key, std::optional<std::string_view>("plain"));
    EXPECT_EQ(parser.ReadInteger(), 1);
    ASSERT_TRUE(parser.ReadNextMember());
    // This view cannot point into the text and has to refer to storage of the parser. It is
    // therefore compared before the next read, which may reuse that storage.
    key = parser.ReadKeyView();
    EXPECT_EQ(key, std::optional<std::string_view>("esc\naped"));
    EXPECT_EQ(parser.ReadInteger(), 2);
    ASSERT_TRUE(parser.ReadNextMember());
    // An empty name reads as none, but its colon has been taken and the value can be read as
    // usual.
    EXPECT_EQ(parser.ReadKeyView(), std::nullopt);
    EXPECT_EQ(parser.ReadInteger(), 3);
}

// ---- Integers

struct IntegerCase {
    const char* json;
    int64_t expected;
    // The character the parser must stand on after the number.
    char32_t next;
};

class JsonReadIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(JsonReadIntegerTest, ReadsSignAndDigits) {
    JsonParser parser(GetParam().json);
    EXPECT_EQ(parser.ReadInteger(), GetParam().expected);
    EXPECT_EQ(parser.Current(), GetParam().next);
}

// A sign without digits is zero and not an error. Reading stops at the first character that is no
// digit, so "12.5" gives 12 and leaves ".5" to the caller. The wrapped rows are values modulo
// 2^64: 18446744073709551617 is 2^64 + 1 and gives 1, and 9223372036854775808 is 2^63, which as a
// signed number is the minimum.
INSTANTIATE_TEST_SUITE_P(
    Forms, JsonReadIntegerTest,
    ::testing::Values(IntegerCase{"-,", 0, U','}, IntegerCase{"+42", 42, JsonParser::EndOfInput},
                      IntegerCase{"-17 ]", -17, U']'}, IntegerCase{"12.5", 12, U'.'}, IntegerCase{"7e3", 7, U'e'},
                      IntegerCase{"9223372036854775807", std::numeric_limits<int64_t>::max(), JsonParser::EndOfInput},
                      IntegerCase{"-9223372036854775808", std::numeric_limits<int64_t>::min(), JsonParser::EndOfInput},
                      // Past 64 bits the digits wrap around, as two's-complement arithmetic does.
                      IntegerCase{"9223372036854775808", std::numeric_limits<int64_t>::min(), JsonParser::EndOfInput},
                      IntegerCase{"18446744073709551617", 1, JsonParser::EndOfInput},
                      IntegerCase{"99999999999999999999999999999999999999", 687399551400673279,
                                  JsonParser::EndOfInput}));

// ---- Lists

TEST(JsonParserTest, StringListsKeepRepeatsAndValueListsDropThem) {
    // Two repeated texts, two entries without a text and one with blanks around it. Entries that
    // read as none are dropped from the lists.
    const std::string text = R"(["a","",null,"a"," b "])";
    {
        JsonParser parser(text);
        // Old content must be gone after the read; the lists are replaced, not extended.
        Strings list = {"stale"};
        parser.ReadStringList(list);
        EXPECT_EQ(list, (Strings{"a", "a", "b"}));
        // Reading a list takes its closing bracket too, so no Expect follows.
        EXPECT_TRUE(parser.AtEnd());
    }
    {
        JsonParser parser(text);
        std::vector<SValue> values = {SValue{"stale"}};
        parser.ReadUniqueValueList(values);
        EXPECT_EQ(values, (std::vector<SValue>{{"a"}, {"b"}}));
    }
    {
        JsonParser parser(text);
        EXPECT_EQ(parser.ReadStringArray(), (Strings{"a", "a", "b"}));
    }
    {
        // The outer array is walked by hand, while each inner one is read whole by a single call.
        JsonParser parser("[[],[null,\"\"],[\"x\",\"x\"],[\"y\"]]");
        ASSERT_TRUE(parser.ReadArrayStart());
        // An array that yields no entry answers none and not an empty list.
        EXPECT_EQ(parser.ReadValues(), std::nullopt) << "an empty array";
        ASSERT_TRUE(parser.ReadNextMember());
        EXPECT_EQ(parser.ReadStringArray(), std::nullopt) << "an array without a text";
        ASSERT_TRUE(parser.ReadNextMember());
        EXPECT_EQ(parser.ReadValues(), (std::vector<SValue>{{"x"}}));
        ASSERT_TRUE(parser.ReadNextMember());
        EXPECT_EQ(parser.ReadValues(), (std::vector<SValue>{{"y"}})) << "the scratch list starts empty again";
        EXPECT_FALSE(parser.ReadNextMember());
        parser.Expect(']');
    }
}

TEST(JsonParserTest, LongValueListsStayUniqueAndInOrder) {
    // Long enough to leave the short-list search for the set.
    std::string text = "[";
    std::vector<SValue> expected;
    // Runs three times through v0 to v99. From i = 100 on each value is a repeat and must be
    // dropped, so only the first hundred are expected, in the order of their first appearance.
    for (int i = 0; i < 300; ++i) {
        text += "\"v" + std::to_string(i % 100) + "\",";
        if (i < 100) expected.push_back(SValue{"v" + std::to_string(i)});
    }
    // One more repeat closes the list and takes up the comma that the loop left at the end.
    text += "\"v7\"]";
    JsonParser parser(text);
    EXPECT_EQ(parser.ReadValues(), expected);
}

// ---- Skipping

TEST(JsonParserTest, SkipValuePassesOverEveryKindAndStopsAtTheNextToken) {
    struct Case {
        std::string json;
        char32_t next;
    };
    // Skipping is more lenient than reading. A number may lack digits after its point, as in
    // "-12.e+4", and an unknown word such as "whatever" is passed over, although "[nan]" fails in
    // the error table because a leading n must spell null. With a comma, a closing brace or the
    // end of the text in front, nothing is consumed and no error is raised.
    const Case cases[] = {
        {R"({"m":[1,2.5e-3,{"b":true}],"n":null},)", U','},
        {R"("a\"b\\" ])", U']'},
        {"-12.e+4 }", U'}'},
        {"+3. ,", U','},
        {"false]", U']'},
        {"whatever ,", U','},
        {"[,1,]:", U':'} /* a skipped value may be empty */,
        {"{null:1,\"k\":}:", U':'} /* a member name may be null, a value empty */,
        {",", U','},
        {"}", U'}'},
        {"", JsonParser::EndOfInput},
    };
    for (const Case& c : cases) {
        JsonParser parser(c.json);
        parser.SkipValue();
        EXPECT_EQ(parser.Current(), c.next) << c.json;
    }
}

TEST(JsonParserTest, SkipValueSurvivesDeepNesting) {
    // With a million levels, a skip that called itself for each bracket would exhaust the stack,
    // so the open brackets have to be tracked in another way.
    constexpr int kDepth = 1'000'000;
    std::string closed = std::string(kDepth, '[') + std::string(kDepth, ']') + ",";
    JsonParser parser(closed);
    parser.SkipValue();
    EXPECT_EQ(parser.Current(), U',');

    std::string objects;
    for (int i = 0; i < kDepth; ++i) objects += "{\"a\":";
    JsonParser open(objects);
    // The innermost value is empty, which skipping allows, so the error names the first missing
    // brace.
    EXPECT_EQ(ErrorOf([&] { open.SkipValue(); }), "JSON: Character '}' expected");
}

// ---- Dates

struct DateCase {
    const char* text;
    DateTime expected;
};

class JsonParseDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(JsonParseDateTest, ReadsTheDocumentedForms) {
    EXPECT_EQ(JsonParser::ParseDate(GetParam().text), GetParam().expected);
}

// The length in UTF-16 units picks the form: 4 is a year, 10 a date and 19 a date with time.
// Without a time the hour is 9. Other lengths, such as the 20 units of the row ending in Z, and
// fields that are not numbers give the fixed date 19 November 2012 at 12:00 and no error. A field
// may have a leading blank or plus sign, so " 1" is 1 and "+2" is 2.
INSTANTIATE_TEST_SUITE_P(
    Forms, JsonParseDateTest,
    ::testing::Values(DateCase{"2014", DateTime(2014, 1, 1, 9, 0, 0)},
                      DateCase{"2014/11/01", DateTime(2014, 11, 1, 9, 0, 0)},
                      DateCase{"2014/11/01:12:00:30", DateTime(2014, 11, 1, 12, 0, 30)},
                      DateCase{"2014-11-01T12:00:30", DateTime(2014, 11, 1, 12, 0, 30)},
                      DateCase{"2014/ 1/+2:12:00:30", DateTime(2014, 1, 2, 12, 0, 30)},
                      // 19 UTF-16 units although 25 bytes: the separators are not looked at.
                      DateCase{"2014年11月01日12:00:30", DateTime(2014, 11, 1, 12, 0, 30)},
                      DateCase{"20141101", DateTime(2012, 11, 19, 12, 0, 0)},
                      DateCase{"2014/11/1", DateTime(2012, 11, 19, 12, 0, 0)},
                      DateCase{"2014/ab/01:12:00:30", DateTime(2012, 11, 19, 12, 0, 0)},
                      DateCase{"2014/11/01:12:00:30Z", DateTime(2012, 11, 19, 12, 0, 0)},
                      DateCase{"", DateTime(2012, 11, 19, 12, 0, 0)}));

TEST(JsonParserTest, DateFieldsOutsideTheCalendarFailTheRead) {
    // These have a known length and numeric fields, so they do not fall back to the fixed date. A
    // month 13, 30 February, hour 24, year 0 or month -1 throws instead.
    for (const char* text : {"2014/13/01", "2014/02/30", "2014/11/01:24:00:00", "0000", "2014/-1/01"}) {
        EXPECT_THROW(JsonParser::ParseDate(text), JsonParserException) << text;
    }
}

TEST(JsonParserTest, ReadDateTakesMillisecondsSinceTheEpochOrAText) {
    // Numbers come out eight hours behind UTC, so 0 is 16:00 on the last day of 1969.
    // 1414872030000 is 20:00:30 UTC on 1 November 2014 and gives 12:00:30. A date written as text
    // is taken as it stands, which is why the last two entries are equal.
    JsonParser parser(R"([0,86400000,-86400000,1414872030000,"2014/11/01:12:00:30"])");
    ASSERT_TRUE(parser.ReadArrayStart());
    EXPECT_EQ(parser.ReadDate(), DateTime(1969, 12, 31, 16, 0, 0));
    // Called for its effect of taking the comma; the result is not needed because the number of
    // entries is known.
    parser.ReadNextMember();
    EXPECT_EQ(parser.ReadDate(), DateTime(1970, 1, 1, 16, 0, 0));
    parser.ReadNextMember();
    EXPECT_EQ(parser.ReadDate(), DateTime(1969, 12, 30, 16, 0, 0));
    parser.ReadNextMember();
    EXPECT_EQ(parser.ReadDate(), DateTime(2014, 11, 1, 12, 0, 30));
    parser.ReadNextMember();
    EXPECT_EQ(parser.ReadDate(), DateTime(2014, 11, 1, 12, 0, 30));
    parser.Expect(']');
}

// ---- Hostile and truncated input

// Reads any document through the public primitives, as the engine's file readers
// do; like them it skips the value of a key it does not know (here: one that begins with 'x').
void ReadGenerically(JsonParser& parser, int depth = 0) {
    // This function calls itself for each level, so past 200 levels it hands the rest to
    // SkipValue, which copes with any depth tested here.
    if (depth > 200) {
        parser.SkipValue();
        return;
    }
    // The first character alone selects the call. No read is tried and then undone.
    char32_t c = parser.Current();
    if (c == U'{') {
        if (parser.ReadObjectStart()) {
            do {
                // The key is none for an empty or null name; its value is still read. The view is
                // used only before the next read.
                std::optional<std::string_view> key = parser.ReadKeyView();
                if (key && key->starts_with('x'))
                    parser.SkipValue();
                else
                    ReadGenerically(parser, depth + 1);
            } while (parser.ReadNextMember());
        }
        parser.Expect('}');
    } else if (c == U'[') {
        if (parser.ReadArrayStart()) {
            do {
                ReadGenerically(parser, depth + 1);
            } while (parser.ReadNextMember());
        }
        parser.Expect(']');
    } else if (c == U'"') {
        parser.ReadString();
    } else if (c == U'n') {
        parser.ReadNull();
    } else if (c == U't' || c == U'f') {
        parser.ReadBoolean();
    } else {
        // Whatever is left counts as a number. A stray comma, a bracket or the end of the text
        // makes ReadInteger throw, so the walk cannot go round without progress.
        parser.ReadInteger();
    }
}

TEST(JsonParserTest, EveryCorpusFileReadsOrFailsWithTheParserError) {
    // The corpus is optional test data; without it the test is skipped and does not fail.
    SKIP_WITHOUT_CORPUS("json");
    const std::filesystem::path folder = Testing::CorpusFolder() / "json";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string name = entry.path().filename().string();
        const std::string text = Testing::ReadFileBytes(entry.path());
        // A valid document must be read whole; any other text may fail, but only with the parser's error.
        const bool valid = name.starts_with("y_") || entry.path().parent_path().filename() == "bench";
        try {
            JsonParser parser(text);
            // Skipping handles fractions and exponents, so in this pass a valid document must be
            // consumed to its end. For other texts success is accepted too, since the parser is
            // more lenient than the standard.
            parser.SkipValue();
            if (valid) {
                EXPECT_TRUE(parser.AtEnd()) << name;
            }
        } catch (const JsonParserException& e) {
            EXPECT_FALSE(valid) << name << ": " << e.what();
        }
        // The second pass asserts no values. It requires only that the walk comes to an end and
        // that nothing except the parser's exception leaves it.
        try {
            JsonParser parser(text);
            ReadGenerically(parser);
        } catch (const JsonParserException&) {
            // Valid documents hold fractions and exponents, which the primitives do not read.
        }
    }
    // Keeps an empty or incomplete corpus folder from letting the test pass without having read
    // much.
    EXPECT_GT(files, 300);
}

TEST(JsonParserTest, EveryPrefixOfADocumentFails) {
    // Holds multibyte text, escapes, a surrogate pair, nesting and null, so that cuts fall inside
    // each of them. The fraction stands under the key "x", which ReadGenerically skips, because
    // ReadInteger would stop at its point.
    const std::string document =
        R"({"dataItems":{"0f3a":{"d":1414872030000,"T":"Война и мир \"1869\"","A":["Толстой, Лев",)"
        R"("Smith\/Jones"],"G":["sf\u00e9","\ud83d\ude00"],"p":-12,"iu":true,"x":[1.5e-3,{"n":null},[]]}},)"
        R"("mruList":["0f3a"],"activeDataItemKey":null})";
    {
        // The complete document must read to its end first; otherwise the failures of its prefixes
        // would prove nothing.
        JsonParser whole(document);
        ReadGenerically(whole);
        EXPECT_TRUE(whole.AtEnd());
    }
    // The full length is left out. Each shorter text lacks at least the outer closing brace, so it
    // must fail however lenient the reader is inside.
    for (size_t length = 0; length < document.size(); ++length) {
        const std::string prefix = document.substr(0, length);
        // An empty text is an empty value to skip, not an error.
        if (length > 0) {
            JsonParser skipping(prefix);
            EXPECT_THROW(skipping.SkipValue(), JsonParserException) << length;
        }
        JsonParser reading(prefix);
        // Here the empty prefix fails as well, because ReadGenerically turns to ReadInteger at the
        // end of the text.
        EXPECT_THROW(ReadGenerically(reading), JsonParserException) << length;
    }
}

}  // namespace
}  // namespace Folionix
