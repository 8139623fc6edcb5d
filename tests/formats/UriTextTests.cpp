/*
 * Checks two helpers for URI text: UnescapeDataString, which decodes percent escapes, and
 * IsWellFormedAbsoluteUri, which tells complete absolute addresses from everything else. Tables of
 * input and expected result feed one parameterized test for each helper. An escaped NUL has a test
 * of its own because the tables hold C strings.
 */
#include "formats/UriText.h"

#include <gtest/gtest.h>

#include <string>

namespace Folionix {
namespace {

struct UnescapeCase {
    const char* text;
    const char* expected;
};

class UnescapeDataStringTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeDataStringTest, DecodesValidEscapesAndKeepsTheRestAsWritten) {
    EXPECT_EQ(UnescapeDataString(GetParam().text), GetParam().expected) << GetParam().text;
}

// In "%%41" the first '%' has no two hex digits after it and stays, then %41 becomes A, giving
// "%A". In "%C3%28" the second byte is '(' and cannot continue the character begun by C3, so only
// C3 stays escaped. C0 AF is an overlong form, ED A0 80 a surrogate and F4 90 80 80 lies above
// U+10FFFF, none of them valid UTF-8. "%252e" gives "%2e", which is not decoded again.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeDataStringTest,
    ::testing::Values(UnescapeCase{"", ""}, UnescapeCase{"plain/path.xhtml", "plain/path.xhtml"},
                      UnescapeCase{"a%20b", "a b"}, UnescapeCase{"%41%42", "AB"},
                      // Characters spread over several escapes, either case of hex digits.
                      UnescapeCase{"%C3%A9t%c3%a9", "\u00e9t\u00e9"}, UnescapeCase{"%E2%82%AC", "\u20ac"},
                      UnescapeCase{"%F0%9F%98%80", "\U0001F600"},
                      // Escapes that are not escapes.
                      UnescapeCase{"%zz", "%zz"}, UnescapeCase{"%4", "%4"}, UnescapeCase{"abc%", "abc%"},
                      UnescapeCase{"%%41", "%A"},
                      // Escaped bytes that are not UTF-8 stay escaped; valid neighbours are decoded.
                      UnescapeCase{"%C3", "%C3"}, UnescapeCase{"%C3%28", "%C3("}, UnescapeCase{"%FF", "%FF"},
                      UnescapeCase{"%C0%AF", "%C0%AF"}, UnescapeCase{"%ED%A0%80", "%ED%A0%80"},
                      UnescapeCase{"%F4%90%80%80", "%F4%90%80%80"}, UnescapeCase{"%C3%A9%FF%41", "\u00e9%FFA"},
                      UnescapeCase{"%E2%82", "%E2%82"},
                      // One pass only.
                      UnescapeCase{"%252e%252e", "%2e%2e"}, UnescapeCase{"%2e%2e%2f%5c", "../\\"},
                      // Text that is already decoded passes through.
                      UnescapeCase{"\u00e9%20\u00e9", "\u00e9 \u00e9"}));

TEST(UnescapeDataStringTest, DecodesAnEscapedNulAsACharacterOfItsOwn) {
    // The explicit length of 3 keeps the NUL and the b; built from the bare literal, the expected
    // string would end after the a.
    EXPECT_EQ(UnescapeDataString("a%00b"), std::string("a\0b", 3));
}

struct AbsoluteUriCase {
    const char* text;
    bool expected;
};

class IsWellFormedAbsoluteUriTest : public ::testing::TestWithParam<AbsoluteUriCase> {};

TEST_P(IsWellFormedAbsoluteUriTest, AcceptsOnlyCompleteAbsoluteAddresses) {
    EXPECT_EQ(IsWellFormedAbsoluteUri(GetParam().text), GetParam().expected) << GetParam().text;
}

// An address needs no "//" to be absolute, as mailto, urn, data and tel show. Letters outside
// ASCII may stand unescaped in host and path, and an IPv6 host stands in brackets, with the port
// after them.
INSTANTIATE_TEST_SUITE_P(
    Absolute, IsWellFormedAbsoluteUriTest,
    ::testing::Values(AbsoluteUriCase{"http://example.com", true},
                      AbsoluteUriCase{"http://example.com/a/b.html?x=1&y=%20#frag", true},
                      AbsoluteUriCase{"HTTPS://user:pw@host.example:8080/p", true},
                      AbsoluteUriCase{"mailto:someone@example.com", true},
                      AbsoluteUriCase{"urn:isbn:0451450523", true}, AbsoluteUriCase{"http://[::1]:80/x", true},
                      AbsoluteUriCase{"http://192.168.0.1/", true}, AbsoluteUriCase{"file:///C:/books/a.epub", true},
                      AbsoluteUriCase{"data:image/png;base64,iVBORw0KGgo=", true},
                      AbsoluteUriCase{"http://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/\u043f\u0443\u0442\u044c",
                                      true},
                      AbsoluteUriCase{"tel:+1-201-555-0123", true}));

// A scheme has to begin with a letter, so "1http" and an empty scheme fail. A '%' needs two hex
// digits, a port has to be a number, a bracket has to close with no stray text behind it, and a
// second '#' is refused. The Windows path fails although "C:" looks like a scheme; the same kind
// of path passes above as a file address. The last case ends in a lone C3 byte, which is
// incomplete UTF-8, unlike the Cyrillic address above.
INSTANTIATE_TEST_SUITE_P(
    NotAbsolute, IsWellFormedAbsoluteUriTest,
    ::testing::Values(AbsoluteUriCase{"", false}, AbsoluteUriCase{"chapter1.xhtml#x", false},
                      AbsoluteUriCase{"../Text/b.html", false}, AbsoluteUriCase{"#top", false},
                      AbsoluteUriCase{"/OEBPS/a.xhtml", false}, AbsoluteUriCase{":no-scheme", false},
                      AbsoluteUriCase{"1http://example.com", false}, AbsoluteUriCase{"ht tp://example.com", false},
                      AbsoluteUriCase{"http://exa mple.com/", false}, AbsoluteUriCase{"http://example.com/a b", false},
                      AbsoluteUriCase{"http://example.com/%zz", false}, AbsoluteUriCase{"http://example.com/%4", false},
                      AbsoluteUriCase{"http://host:port/", false}, AbsoluteUriCase{"http://[::1/x", false},
                      AbsoluteUriCase{"http://[::1]x/", false}, AbsoluteUriCase{"C:\\books\\a.epub", false},
                      AbsoluteUriCase{"http://example.com/<script>", false},
                      AbsoluteUriCase{"http://example.com/a\"b", false},
                      AbsoluteUriCase{"http://example.com/#a#b", false},
                      AbsoluteUriCase{"http://example.com/\x01", false},
                      AbsoluteUriCase{"http://example.com/\xC3", false}));

}  // namespace
}  // namespace Folionix
