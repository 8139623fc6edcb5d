/*
 * Checks the static helpers of Text against fixed strings: UTF-8 and UTF-16 conversion, trimming,
 * replacement, comparison and code pages. Much of the non-ASCII input is spelled as byte escapes,
 * which pins the exact encoding under test. The cases share no data of their own, but Text keeps a
 * current culture between calls, so the culture test saves it first and puts it back last.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace Folionix {
namespace {

TEST(TextTest, DecodingNeverStallsOnMalformedBytes) {
    // Truncated, overlong, surrogate and stray continuation bytes each become U+FFFD.
    std::string bad = "a\xC3\xE2\x82\xC0\xAF\xED\xA0\x80\x80z";
    // The letters at both ends are the markers: if a malformed sequence swallowed its neighbour,
    // or decoding stopped early, 'a' or 'z' would be missing from its place.
    std::u16string units = Text::ToUtf16(bad);
    EXPECT_EQ(units.front(), u'a');
    EXPECT_EQ(units.back(), u'z');
    // How many U+FFFD the bad bytes yield is left open; the loop demands just that nothing else
    // stands between the two letters.
    for (size_t i = 1; i + 1 < units.size(); ++i) EXPECT_EQ(units[i], 0xFFFD);
    EXPECT_EQ(Text::ToUtf8(Text::ToUtf16("Привет \xF0\x9F\x98\x80")), "Привет \xF0\x9F\x98\x80");
}

TEST(TextTest, CountsUtf16Units) {
    EXPECT_EQ(Text::Utf16Length(""), 0u);
    EXPECT_EQ(Text::Utf16Length("abc"), 3u);
    EXPECT_EQ(Text::Utf16Length("Жук"), 3u);
    EXPECT_EQ(Text::Utf16Length("\xF0\x9F\x98\x80"), 2u) << "a supplementary character is two units";
    // The offset goes in as UTF-16 units and comes out as bytes: "a" is one unit and one byte, "Ж"
    // one unit and two bytes, so two units end at byte 3.
    EXPECT_EQ(Text::Utf8OffsetOfUtf16("aЖb", 2), 3u);
}

TEST(TextTest, TrimsTheUnicodeWhiteSpaceSet) {
    // The tail is U+00A0 and U+2003, two and three bytes long, so trimming has to step back over
    // whole characters and not single bytes.
    EXPECT_EQ(Text::Trim(" \t\r\n Tolstoy \xC2\xA0\xE2\x80\x83"), "Tolstoy");
    // U+2028 and U+0085 are both white space, so trimming consumes the entire string and must stop
    // at empty.
    EXPECT_EQ(Text::Trim("\xE2\x80\xA8\xC2\x85"), "");
    EXPECT_EQ(Text::Trim("a\xE2\x80\x8B"), "a\xE2\x80\x8B") << "a zero-width space is not white space";
    EXPECT_FALSE(Text::IsWhiteSpace(0xFEFF));
    EXPECT_TRUE(Text::IsWhiteSpace(0x3000));
}

struct ReplaceCase {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
};

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRightWithoutRescanningTheReplacement) {
    // ReplaceAll edits its argument in place, so the literal is first copied into a string the
    // test owns.
    std::string text = GetParam().text;
    Text::ReplaceAll(text, GetParam().from, GetParam().to);
    EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    ::testing::Values(ReplaceCase{"a%20b%20%20c", "%20", " ", "a b  c"}, ReplaceCase{"none", "%20", " ", "none"},
                      ReplaceCase{"", "x", "y", ""},
                      // What a replacement writes is not searched again.
                      ReplaceCase{"&amp;lt;", "&amp;", "&", "&lt;"}, ReplaceCase{"aaa", "a", "aa", "aaaaaa"},
                      ReplaceCase{"abab", "ab", "", ""},
                      // An empty pattern would match everywhere forever: nothing changes.
                      ReplaceCase{"abc", "", "x", "abc"}));

// The last check separates UTF-16 order from byte order: U+FFFD starts with byte EF and the emoji
// with F0, so comparing bytes would put U+FFFD first, while its unit FFFD is greater than the lead
// surrogate D83D.
TEST(TextTest, OrdinalComparisonFollowsUtf16Order) {
    EXPECT_LT(Text::CompareOrdinal("B", "a"), 0) << "ordinal is case-sensitive, upper case first";
    EXPECT_EQ(Text::CompareOrdinal("abc", "abc"), 0);
    EXPECT_LT(Text::CompareOrdinal("ab", "abc"), 0);
    // U+1F600 is a surrogate pair in UTF-16 and sorts before U+FFFD there.
    EXPECT_GT(Text::CompareOrdinal("\xEF\xBF\xBD", "\xF0\x9F\x98\x80"), 0);
}

TEST(TextTest, CultureSensitiveOperationsFollowTheCurrentCulture) {
    // The culture outlives this test, so the old one is kept here and restored on the last line;
    // otherwise later tests would run under sv-SE.
    std::string previous = Text::CurrentCulture();
    Text::SetCurrentCulture("en-US");
    EXPECT_LT(Text::CompareCulture("apple", "Banana"), 0);
    EXPECT_EQ(Text::CompareCultureIgnoreCase("Apple", "aPPLE"), 0);
    // Upper-casing can lengthen the text: the single letter ß becomes two, so a
    // character-by-character mapping would not do.
    EXPECT_EQ(Text::ToUpperCulture("straße"), "STRASSE");
    Text::SetCurrentCulture("tr-TR");
    EXPECT_EQ(Text::ToUpperCulture("i"), "\xC4\xB0") << "Turkish dotted capital I";
    Text::SetCurrentCulture("sv-SE");
    EXPECT_GT(Text::CompareCulture("\xC3\xA4", "z"), 0) << "Swedish sorts a-umlaut after z";
    Text::SetCurrentCulture(previous);
}

TEST(TextTest, DecodesSingleByteCodePages) {
    EXPECT_EQ(Text::DecodeCodePage("\xCF\xF0\xE8\xE2\xE5\xF2", "windows-1251"), "Привет");
    EXPECT_EQ(Text::DecodeCodePage("\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r"), "Привет");
    // The euro sign has no place in koi8-r and is written as "?"; encoding does not throw for it.
    EXPECT_EQ(Text::EncodeCodePage("Привет€", "koi8-r"), "\xF0\xD2\xC9\xD7\xC5\xD4?");
    EXPECT_THROW(Text::DecodeCodePage("x", "no-such-page"), std::invalid_argument);
}

// Every page goes straight to UTF-8, however much longer the UTF-8 is than
// the bytes; valid UTF-8 passes as it is, malformed UTF-8 gets U+FFFD.
TEST(TextTest, DecodesEveryPageStraightToUtf8) {
    std::string cyrillic;
    std::string expected;
    // Each round adds 7 bytes of windows-1251 but 13 of UTF-8, since the six letters take two
    // bytes each: 35,000 bytes in, 65,000 out. An output buffer sized from the input would be too
    // small.
    for (int i = 0; i < 5000; ++i) {
        cyrillic += "\xCF\xF0\xE8\xE2\xE5\xF2 ";
        expected += "Привет ";
    }
    EXPECT_EQ(Text::DecodeCodePage(cyrillic, "windows-1251"), expected);

    std::string utf16;
    // Each unit is written low byte first, whatever the byte order of the machine: U+4E2D becomes
    // 2D 4E. The emoji is already two units here, so its surrogates go out as separate pairs of
    // bytes.
    for (char16_t unit : std::u16string(u"a\u4E2D\U0001F600")) {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(Text::DecodeCodePage(utf16, "utf-16le"), "a\u4E2D\U0001F600");
    // A lone surrogate is no character.
    EXPECT_EQ(Text::DecodeCodePage(std::string("\x00\xD8", 2) + "b" + std::string(1, '\0'), "utf-16le"),
              "\xEF\xBF\xBD" "b");

    const std::string valid = "plain and \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
    EXPECT_EQ(Text::DecodeCodePage(valid, "utf-8"), valid);
    EXPECT_EQ(Text::DecodeCodePage(valid, "UTF8"), valid);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(Text::DecodeCodePage("a\xFF" "b", "utf-8"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Text::DecodeCodePage("", "koi8-r"), "");
}

TEST(TextTest, TellsWellFormedUtf8FromEverythingElse) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xD0\x9F\xD1\x80\xD0\xB8", true},        // Cyrillic
        {"\xF0\x9F\x93\x96", true},                // above U+FFFF
        {"\xC0\xAF", false},                       // overlong "/"
        {"\xE0\x80\xAF", false},                   // overlong, three bytes
        {"\xED\xA0\x80", false},                   // a surrogate
        {"\xF4\x90\x80\x80", false},               // above U+10FFFF
        {"\xE2\x82", false},                       // cut short
        {"\xCF\xF0\xE8\xE2\xE5\xF2", false},       // windows-1251
    };
    // PrintToString escapes the bytes, so a failing malformed case stays readable in the test log.
    for (const Case& c : cases) EXPECT_EQ(Text::IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace Folionix
