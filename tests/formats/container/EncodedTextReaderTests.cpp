/*
 * Checks how raw book bytes become UTF-8 text and which encoding is reported for them. Decode runs
 * bytes through an EncodedTextReader in plain or XML mode, and the table-driven tests compare the
 * reported name and the text with expected values. Plain mode goes by a byte-order mark, by
 * whether the bytes read as UTF-8, and by letter-pair statistics, which are also tested directly.
 * XML mode goes by a mark, the declaration or a meta charset, and rewrites entity references on
 * the way. The tests devoted to XML mode create the environment and fill the HTML tables before
 * the first read.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/container/ABookContainer.h"
#include "formats/container/BookContainers.h"
#include "formats/html/HtmlTables.h"
#include "platform/Text.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using Encoding = ABookContainer::CyrillicEncoding;

// The en dash matters: KOI8-R and the DOS page have none, so this sample does not survive those
// two pages unchanged. Its sentences also supply the many distinct letter pairs that the
// statistics classify by.
const std::string kRussian =
    "Шеститомный труд – героическая эпопея народов, выступивших против планетарной опасности. "
    "Мы говорили о том, что погода стоит хорошая, и вечером пошли гулять по берегу реки.";
// In windows-1252 the accented letters and curly quotes become single bytes above 0x7F. The
// opening quote, for one, is a lone 0x93, which is not valid UTF-8, so the encoded sample cannot
// pass for UTF-8.
const std::string kEnglish = "The naïve café owner said: “Nothing is ever quite what it seems.”";

// The length comes from the view, so zero bytes inside a std::string are kept. A bare literal
// would be cut at its first zero.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> Encoded(std::string_view utf8, const char* page) { return Bytes(Text::EncodeCodePage(utf8, page)); }

struct Decoded {
    std::string encoding;
    std::string text;
};

// A braced list is evaluated from left to right, so the name is asked for before any text is read:
// the encoding must already be settled at that point.
Decoded Decode(const std::vector<uint8_t>& bytes, bool xml) {
    ABookContainer::EncodedTextReader reader(bytes, xml);
    Decoded decoded{reader.EncodingName(), reader.ReadToEnd()};
    EXPECT_EQ(reader.ReadToEnd(), "");  // the text is read once
    return decoded;
}

// ---- Plain text

struct PlainCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // Compared exactly with EncodingName(), so the lower-case spelling is part of what is tested.
    const char* encoding;
    std::string text;
};

TEST(EncodedTextReaderTest, PlainTextEncodingIsFoundFromTheBytes) {
    const std::vector<uint8_t> utf8Mark = {0xEF, 0xBB, 0xBF};
    // The mark must not reach the text: the expected value is plain kRussian, three bytes shorter
    // than this input.
    std::vector<uint8_t> markedRussian = utf8Mark;
    markedRussian.insert(markedRussian.end(), kRussian.begin(), kRussian.end());
    std::vector<uint8_t> utf16 = {0xFF, 0xFE};
    for (char16_t unit : Text::ToUtf16("Ёлка")) {
        // Low byte first, to agree with the mark FF FE: "Ё" is U+0401 and goes in as 01 04.
        utf16.push_back(static_cast<uint8_t>(unit));
        utf16.push_back(static_cast<uint8_t>(unit >> 8));
    }
    // The expected text for KOI8-R and the DOS page is what a round trip through the page leaves
    // of kRussian, because the dash is lost in encoding. Pure ASCII and empty input count as
    // UTF-8.
    const PlainCase cases[] = {
        {"windows-1251", Encoded(kRussian, "windows-1251"), "windows-1251", kRussian},
        {"KOI8-R", Encoded(kRussian, "koi8-r"), "koi8-r", Text::DecodeCodePage(Text::EncodeCodePage(kRussian, "koi8-r"), "koi8-r")},
        {"DOS Cyrillic", Encoded(kRussian, "ibm-866"), "ibm-866", Text::DecodeCodePage(Text::EncodeCodePage(kRussian, "ibm-866"), "ibm-866")},
        {"English in windows-1252", Encoded(kEnglish, "windows-1252"), "windows-1252", kEnglish},
        {"UTF-8 without a mark", Bytes(kRussian), "utf-8", kRussian},
        {"ASCII", Bytes("Plain ASCII text."), "utf-8", "Plain ASCII text."},
        {"UTF-8 with a mark", markedRussian, "utf-8", kRussian},
        {"UTF-16 with a mark", utf16, "utf-16le", "Ёлка"},
        {"empty", {}, "utf-8", ""},
    };
    for (const PlainCase& c : cases) {
        Decoded decoded = Decode(c.bytes, false);
        EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
        EXPECT_EQ(decoded.text, c.text) << c.what;

        // The shared text of a text book reads the same; UTF-8 is read where
        // the book's bytes lie, not copied (a text book may be hundreds of
        // megabytes).
        auto bytes = std::make_shared<const ByteSpan::ByteArray>(c.bytes);
        TxtBookContainer container(bytes);
        std::optional<ABookContainer::SharedText> shared = ABookContainer::OpenSharedText(container, "*.txt", true);
        // Stops the test here on failure, since the lines below dereference the optional.
        ASSERT_TRUE(shared) << c.what;
        EXPECT_EQ(shared->View(), c.text) << c.what;
        const auto* first = reinterpret_cast<const char*>(bytes->data());
        // The view lies in place when it starts inside the book's own array. With a UTF-8 mark it
        // starts 3 bytes in, so the test is for a range and not for equality with the first byte.
        const bool inPlace = shared->View().data() >= first && shared->View().data() <= first + bytes->size();
        // An empty array has no meaningful address to compare.
        if (!bytes->empty()) {
            // Works both ways: UTF-8 must not be copied, and text of another encoding must lie in
            // a buffer of its own. The string_view makes this a comparison of characters, not of
            // pointers.
            EXPECT_EQ(inPlace, std::string_view(c.encoding) == "utf-8") << c.what;
        }
    }
}

TEST(EncodedTextReaderTest, CorpusTextsInEveryEncodingReadAlike) {
    SKIP_WITHOUT_CORPUS("txt");
    const auto folder = Testing::CorpusFolder() / "txt";
    // The UTF-8 file serves as the reference for all four files. It is taken as raw bytes, so a
    // mark at its start would show up as a mismatch.
    const std::string expected = Testing::ReadFileBytes(folder / "complex-ru-utf8.txt");
    struct FileCase {
        const char* file;
        const char* encoding;
    };
    for (const FileCase& c : {FileCase{"complex-ru-utf8.txt", "utf-8"}, FileCase{"complex-ru-cp1251.txt", "windows-1251"},
                              FileCase{"complex-ru-utf16le-bom.txt", "utf-16le"}, FileCase{"complex-ru-koi8r.txt", "koi8-r"}}) {
        Decoded decoded = Decode(Bytes(Testing::ReadFileBytes(folder / c.file)), false);
        EXPECT_EQ(decoded.encoding, c.encoding) << c.file;
        // KOI8-R has no dash: compare the part before the first one.
        std::string_view head = std::string_view(expected).substr(0, expected.find("–"));
        // Cutting the decoded text to the length of the head still catches text that is too short,
        // because substr then returns less than the head.
        EXPECT_EQ(decoded.text.substr(0, head.size()), head) << c.file;
    }
}

TEST(EncodedTextReaderTest, CharacterZeroEndsTheText) {
    using namespace std::string_literals;
    // The s suffix is needed: it keeps the zero and what follows it in the string, so that the
    // reader and not the literal ends the text.
    EXPECT_EQ(Decode(Bytes("before\0after"s), false).text, "before");
    EXPECT_EQ(Decode(Bytes("<r>before\0</r>"s), true).text, "<r>before");
    // In UTF-16 the end is a whole zero unit, not a zero byte: the 0 after 'a' is that letter's
    // high byte, and only the next pair, 0 0, ends the text.
    EXPECT_EQ(Decode({0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}, false).text, "a");
    EXPECT_EQ(Decode(Bytes("\0"s), false).text, "");
    auto bytes = std::make_shared<const ByteSpan::ByteArray>(Bytes("before\0after"s));
    TxtBookContainer container(bytes);
    EXPECT_EQ(ABookContainer::OpenSharedText(container, "*.txt", true)->View(), "before");
    // The container holds no entry matching *.fb2, so the last argument decides: true throws,
    // false gives an empty optional.
    EXPECT_THROW(ABookContainer::OpenSharedText(container, "*.fb2", true), std::runtime_error);
    EXPECT_FALSE(ABookContainer::OpenSharedText(container, "*.fb2", false));
}

// ---- Letter-pair statistics

struct StatisticsCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // The share of valid pairs among the distinct ones that is needed to accept the text as
    // Cyrillic.
    double threshold;
    Encoding expected;
};

// Repeating a pair also creates its reverse where two copies meet: 80 9A 80 9A contains 9A 80. The
// tail adds one more pair at the join.
std::vector<uint8_t> RepeatedPair(std::vector<uint8_t> pair, int times, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), pair.begin(), pair.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

class DetectCyrillicEncodingTest : public ::testing::TestWithParam<StatisticsCase> {};

// The threshold cases turn on the share 1/3, about 0.33: it passes 0.25 and fails 0.5. Were
// repetitions counted, 50 copies and the tail would give 1 valid pair of 101, and the 0.25 case
// would fail. With invalid pairs alone the share is 0, which still meets a threshold of 0.0. Input
// too short to hold a pair is Foreign.
TEST_P(DetectCyrillicEncodingTest, ClassifiesByDistinctLetterPairs) {
    EXPECT_EQ(ABookContainer::DetectCyrillicEncoding(GetParam().bytes, GetParam().threshold), GetParam().expected)
        << GetParam().what;
}

// In the DOS page 0x80 is "А" and 0x9A "Ъ": "АЪ" and "ЪА" never occur in
// Russian, "АА" does. Each pair counts once however often it repeats, so 50
// invalid repetitions and one valid pair give 1 valid of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCyrillicEncodingTest,
    ::testing::Values(
        StatisticsCase{"windows-1251", Encoded(kRussian, "windows-1251"), 0.25, Encoding::Windows1251},
        StatisticsCase{"koi8-r", Encoded(kRussian, "koi8-r"), 0.25, Encoding::Koi8R},
        StatisticsCase{"dos", Encoded(kRussian, "ibm-866"), 0.25, Encoding::Alt},
        StatisticsCase{"english", Encoded(kEnglish, "windows-1252"), 0.25, Encoding::Foreign},
        StatisticsCase{"empty", {}, 0.25, Encoding::Foreign},
        StatisticsCase{"one byte", {0xE0}, 0.25, Encoding::Foreign},
        StatisticsCase{"distinct pairs", RepeatedPair({0x80, 0x9A}, 50, {0x80, 0x80}), 0.25, Encoding::Alt},
        StatisticsCase{"distinct pairs, higher threshold", RepeatedPair({0x80, 0x9A}, 50, {0x80, 0x80}), 0.5,
                       Encoding::Foreign},
        StatisticsCase{"only invalid pairs", RepeatedPair({0x80, 0x9A}, 50, {}), 0.0, Encoding::Alt}));

// ---- XML entries

struct DeclarationCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* encoding;
    int error;  // the error logged, 0 for none
};

TEST(EncodedTextReaderTest, XmlEncodingComesFromTheDeclaration) {
    Testing::TestEnvironment environment;
    InitializeHtmlTables();
    // The name is declared in upper case but reported as koi8-r. The literal itself is UTF-8 and
    // is encoded only where it is used.
    const std::string koi8Document = "<?xml version=\"1.0\" encoding='KOI8-R'?><p>" + std::string("текст") + "</p>";
    std::vector<uint8_t> markedDeclaring1251 = {0xEF, 0xBB, 0xBF};
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>текст</p>")) markedDeclaring1251.push_back(static_cast<uint8_t>(c));
    // The errors tell how far the search got: 106 when no declaration with an encoding is found
    // near the start, 105 when "encoding" has no equals sign after it, 104 when the name is empty
    // or unknown. Each of them falls back to UTF-8. A missing closing quote is no error if the
    // name itself is known. In the 500-character case the comment takes 4 + 500 + 3 = 507
    // characters, which pushes the declaration out of reach.
    const DeclarationCase cases[] = {
        {"koi8-r", Encoded(koi8Document, "koi8-r"), "koi8-r", 0},
        {"spaces around =", Bytes("<?xml version='1.0' encoding = \"windows-1251\" ?><p/>"), "windows-1251", 0},
        {"unquoted", Bytes("<?xml encoding=koi8-r ?><p/>"), "koi8-r", 0},
        {"unknown name", Bytes("<?xml version='1.0' encoding='no-such-page'?><p/>"), "utf-8", 104},
        {"empty name", Bytes("<?xml version='1.0' encoding=''?><p/>"), "utf-8", 104},
        {"no equals sign", Bytes("<?xml version='1.0' encoding 'koi8-r'?><p/>"), "utf-8", 105},
        {"no declaration", Bytes("<p>text</p>"), "utf-8", 106},
        {"encoding first", Bytes("encoding='koi8-r'"), "utf-8", 106},
        {"beyond 500 characters", Bytes("<!--" + std::string(500, '-') + "--><?xml encoding='koi8-r'?>"), "utf-8", 106},
        {"declaration ends the text", Bytes("<?xml encoding"), "utf-8", 105},
        {"value ends the text", Bytes("<?xml encoding = 'koi8-r"), "koi8-r", 0},
        {"quote ends the text", Bytes("<?xml encoding='"), "utf-8", 104},
        {"empty", {}, "utf-8", 106},
        {"a mark wins over the declaration", markedDeclaring1251, "utf-8", 0},
        // Single-byte text cannot be UTF-16 whatever it declares.
        {"utf-16 declared without a mark", Bytes("<?xml version='1.0' encoding='UTF-16'?><p>x</p>"), "utf-8", 0},
    };
    for (const DeclarationCase& c : cases) {
        std::map<int, int64_t> before;
        // The counters keep running from case to case, so only differences can be compared. All
        // three are checked, which also catches an error logged under the wrong number.
        for (int error : {104, 105, 106}) before[error] = Testing::ActionCount("e" + std::to_string(error));
        Decoded decoded = Decode(c.bytes, true);
        EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
        for (int error : {104, 105, 106})
            EXPECT_EQ(Testing::ActionCount("e" + std::to_string(error)) - before[error], error == c.error ? 1 : 0)
                << c.what << ": e" << error;
    }
    // The declaration stays in the text as it was written, even though the text is now UTF-8.
    EXPECT_EQ(Decode(Encoded(koi8Document, "koi8-r"), true).text,
              "<?xml version=\"1.0\" encoding='KOI8-R'?><p>текст</p>");
    EXPECT_EQ(Decode(markedDeclaring1251, true).text, "<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>текст</p>");
}

struct EntityCase {
    const char* input;
    const char* expected;
};

class EntityConversionTest : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EntityConversionTest, NamedReferencesBecomeNumericAndLoneAmpersandsAreEscaped) {
    Testing::TestEnvironment environment;
    InitializeHtmlTables();
    // The prefix settles the encoding, so the case tests only the conversion. It must itself come
    // through unchanged.
    std::string input = std::string("<?xml encoding='utf-8'?>") + GetParam().input;
    Decoded decoded = Decode(Bytes(input), true);
    EXPECT_EQ(decoded.text, std::string("<?xml encoding='utf-8'?>") + GetParam().expected);
}

// A known name with its ";" becomes a number, even for XML's own names: &amp; turns into &#38;.
// Names are case-sensitive, as &Dagger; and &dagger; show. Without a known name the "&" is
// escaped, and a ";" that directly ends the scanned name is dropped: "&unknown;x" gives
// "&amp;unknownx". With 26 letters the scan stops after 20, before the ";", so that one stays. An
// unterminated comment is left alone up to the end of the text, while a "<" that opens neither a
// comment nor a CDATA section changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntityConversionTest,
    ::testing::Values(EntityCase{"a&nbsp;b", "a&#160;b"}, EntityCase{"&copy and", "&amp;copy and"},
                      EntityCase{"&#233;", "&#233;"}, EntityCase{"A&B", "A&amp;B"},
                      EntityCase{"&amp;&lt;&apos;", "&#38;&#60;&#39;"}, EntityCase{"&unknown;x", "&amp;unknownx"},
                      EntityCase{"&Dagger;&dagger;", "&#8225;&#8224;"}, EntityCase{"end&", "end&amp;"},
                      EntityCase{"& b", "&amp; b"}, EntityCase{"&;", "&amp;"},
                      EntityCase{"&nbsp", "&amp;nbsp"},
                      // At most 20 letters make a name; the rest is text.
                      EntityCase{"&abcdefghijklmnopqrstuvwxyz;", "&amp;abcdefghijklmnopqrstuvwxyz;"},
                      EntityCase{"&текст;", "&amp;текст"},
                      // Comments and CDATA sections are not markup: their "&" stays as written.
                      EntityCase{"<p><![CDATA[a &nbsp; & b]]>&nbsp;<!-- &copy; & --></p>",
                                 "<p><![CDATA[a &nbsp; & b]]>&#160;<!-- &copy; & --></p>"},
                      EntityCase{"<!-- unterminated &nbsp;", "<!-- unterminated &nbsp;"},
                      EntityCase{"a<b &lt;", "a<b &#60;"}));

// HTML names its charset in a meta element; where the XML declaration names
// none, that charset reads the text, unless the text reads as UTF-8.
TEST(EncodedTextReaderTest, HtmlCharsetComesFromTheMetaElement) {
    Testing::TestEnvironment environment;
    InitializeHtmlTables();
    struct Case {
        const char* what;
        std::string head;
        const char* encoding;
    };
    // A valid declaration beats the meta element, spaces and letter case around "charset" do not
    // matter, and a charset outside a meta element is ignored.
    const Case cases[] = {
        {"meta charset", "<meta charset=\"windows-1251\">", "windows-1251"},
        {"http-equiv", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; Charset = koi8-r\" />", "koi8-r"},
        {"unquoted", "<meta charset=windows-1251>", "windows-1251"},
        {"declaration first", "<?xml version='1.0' encoding='koi8-r'?><meta charset=\"windows-1251\">", "koi8-r"},
        {"unknown charset", "<meta charset=\"no-such-page\">", "utf-8"},
        {"wide charset without a mark", "<meta charset=\"utf-16\">", "utf-8"},
        {"charset outside meta", "<p>charset=windows-1251</p>", "utf-8"},
    };
    for (const Case& c : cases) {
        const std::string page = "<html><head><title>t</title>" + c.head + "</head><body><p>текст</p></body></html>";
        // Where UTF-8 is expected the page is still written in windows-1251. Its bytes are then
        // not valid UTF-8, so the answer shows that the charset was turned down, not that the text
        // happened to read as UTF-8.
        const std::vector<uint8_t> bytes = Encoded(page, Text::EqualsIgnoreAsciiCase(c.encoding, "utf-8") ? "windows-1251" : c.encoding);
        Decoded decoded = Decode(bytes, true);
        EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
        // In the UTF-8 cases the Cyrillic letters cannot be recovered from the windows-1251 bytes,
        // so only the name is checked there.
        if (!Text::EqualsIgnoreAsciiCase(c.encoding, "utf-8")) {
            EXPECT_NE(decoded.text.find("<p>текст</p>"), std::string::npos) << c.what;
        }
    }
    // Valid UTF-8 stays UTF-8 whatever the head says.
    Decoded utf8 = Decode(Bytes("<html><head><meta charset=\"iso-8859-1\"/></head><body>текст</body></html>"), true);
    EXPECT_EQ(utf8.encoding, "utf-8");
    EXPECT_NE(utf8.text.find("текст"), std::string::npos);
}

}  // namespace
}  // namespace Folionix
