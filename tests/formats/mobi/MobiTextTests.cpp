#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formats/FormatErrors.h"
#include "formats/mobi/HuffcdicInflator.h"
#include "formats/mobi/MobiHeader.h"
#include "formats/mobi/TextInflators.h"
#include "tests/formats/mobi/HuffcdicTestEncoder.h"
#include "tests/formats/mobi/MobiTestBooks.h"

namespace Folionix {
namespace {

using Testing::HuffcdicTestEncoder;
using Testing::MobiRecord0;
using Testing::PalmDatabase;

ByteSpan Span(const std::string& bytes) {
    return ByteSpan(std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end()));
}

std::string Inflate(IInflator& inflator, const std::string& record) {
    const ByteSpan span = Span(record);
    std::string out(static_cast<size_t>(inflator.GetLength(span)), '\0');
    size_t position = 0;
    inflator.Inflate(span, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), position);
    EXPECT_EQ(position, out.size());
    return out;
}

struct PalmdocCase {
    const char* what;
    std::string record;
    std::string expected;
};
class PalmdocInflatorTest : public ::testing::TestWithParam<PalmdocCase> {};

TEST_P(PalmdocInflatorTest, DecodesTheByteCodes) {
    PalmdocInflator inflator;
    EXPECT_EQ(Inflate(inflator, GetParam().record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PalmdocInflatorTest,
    ::testing::Values(PalmdocCase{"literal bytes", "abc", "abc"},
                      PalmdocCase{"a literal run", std::string("\x03\x01\x02\x03", 4), std::string("\x01\x02\x03", 3)},
                      PalmdocCase{"space and letter", "\xC1", " A"},
                      // distance 1, length 10: the byte just written, repeated.
                      PalmdocCase{"self-repeating copy", std::string("x\x80\x0F", 3), std::string(11, 'x')},
                      PalmdocCase{"copy from further back", std::string("abcd\x80\x20", 6), "abcdabc"},
                      PalmdocCase{"a pair cut short at the end", std::string("ab\x80", 3), "ab"}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(PalmdocInflatorTest, RefusesCopiesOfBytesNeverWritten) {
    PalmdocInflator inflator;
    // Distance 0, and a distance reaching before the record's output.
    EXPECT_THROW(Inflate(inflator, std::string("ab\x80\x00", 4)), BookFormatException);
    EXPECT_THROW(Inflate(inflator, std::string("ab\x80\x18", 4)), BookFormatException);
    // A literal run past the end of the record.
    EXPECT_THROW(Inflate(inflator, std::string("\x05" "ab", 3)), BookFormatException);
    // A buffer shorter than the record's length is never overrun.
    const ByteSpan span = Span("abcdef");
    std::string small(3, '\0');
    size_t position = 0;
    EXPECT_THROW(inflator.Inflate(span, std::span<uint8_t>(reinterpret_cast<uint8_t*>(small.data()), small.size()), position),
                 BookFormatException);
}

// A book with the given record 0 and text records, as a header.
struct Book {
    std::optional<SectionCollection> sections;
    std::unique_ptr<MobiHeader> header;
};
Book OpenBook(const MobiRecord0& record0, std::vector<std::string> records) {
    records.insert(records.begin(), record0.Bytes());
    Book book;
    book.sections = SectionCollection::TryOpen(PalmDatabase("BOOKMOBI", records));
    book.header = std::make_unique<MobiHeader>(*book.sections, 0);
    return book;
}

TEST(ReadMobiTextTest, StripsTrailingEntriesByTheFlags) {
    MobiRecord0 record0;
    record0.textRecords = 2;
    // One trailing entry (bit 1) and the multibyte marker (bit 0): the entry
    // of three bytes goes first, then (last byte & 3) + 1 bytes.
    record0.extraFlags = 0x0003;
    Book book = OpenBook(record0, {std::string("text\0xx\x83", 8), std::string("more\0\x81", 6)});
    EXPECT_EQ(MobiBytes::AsChars(ReadMobiText(*book.header)), "textmore");

    // The size is read from the last four bytes; a byte with bit 7 set starts
    // it again, so the entry's own bytes before it do not count.
    record0.extraFlags = 0x0002;
    Book restarted = OpenBook(record0, {std::string("abcdefghZZ\x80\x04", 12), "end\x81"});
    EXPECT_EQ(MobiBytes::AsChars(ReadMobiText(*restarted.header)), "abcdefghend");

    // Below reader version 5 the flags are not read at all.
    record0.minVersion = 4;
    Book old = OpenBook(record0, {"ab\x81", "cd"});
    EXPECT_EQ(MobiBytes::AsChars(ReadMobiText(*old.header)), "ab\x81" "cd");
}

TEST(ReadMobiTextTest, TextRecordsBeyondTheTableAreAFormatError) {
    MobiRecord0 record0;
    record0.textRecords = 5;
    EXPECT_THROW(OpenBook(record0, {"a", "b"}), BookFormatException);
}

// ---- HUFF/CDIC ---------------------------------------------------------------------

std::string GeneratedText(size_t size) {
    static const char* const words[] = {"the ", "and ", "of ", "a ", "reader ", "book ", "page ", "chapter ",
                                        "<p>", "</p>\n", "light", "dark ", "Über ", "naïve ", "\xE2\x80\x94"};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        if (random() % 5 == 0) text += static_cast<char>('A' + random() % 26);
    }
    text.resize(size);
    return text;
}

std::vector<std::string> EncoderWords() {
    return {"the ", "and ", "of ", "a ", "reader ", "book ", "page ", "chapter ", "<p>", "</p>\n", "light",
            "dark ", "Über ", "naïve ", "\xE2\x80\x94"};
}

TEST(HuffcdicInflatorTest, RoundTripsAMegabyteOfTextWithNestedAndReusedPhrases) {
    HuffcdicTestEncoder encoder(EncoderWords());
    const std::string text = GeneratedText(1 << 20);
    MobiRecord0 record0;
    record0.compression = IInflator::Huffcdic;
    std::vector<std::string> records;
    for (size_t at = 0; at < text.size(); at += 4096) records.push_back(encoder.EncodeText(text.substr(at, 4096)));
    record0.textRecords = static_cast<uint16_t>(records.size());
    const std::vector<std::string> cdic = encoder.Cdic(8);
    record0.huffRecord = static_cast<uint32_t>(records.size() + 1);
    record0.huffCount = static_cast<uint32_t>(1 + cdic.size());
    records.push_back(encoder.Huff());
    records.insert(records.end(), cdic.begin(), cdic.end());

    Book book = OpenBook(record0, records);
    const ByteSpan decoded = ReadMobiText(*book.header);
    ASSERT_EQ(decoded.Length(), static_cast<int32_t>(text.size()));
    EXPECT_TRUE(MobiBytes::AsChars(decoded) == text);
}

struct HuffTables {
    HuffcdicInflator inflator;
    HuffcdicTestEncoder encoder{EncoderWords()};
    HuffTables() {
        inflator.LoadHuff(Span(encoder.Huff()));
        for (const std::string& record : encoder.Cdic(8)) inflator.LoadCdic(Span(record));
    }
};

TEST(HuffcdicInflatorTest, EmptyAndPaddingOnlyRecordsWriteNothing) {
    HuffTables tables;
    EXPECT_EQ(Inflate(tables.inflator, ""), "");
    // Zero padding bits never make a whole code: the record ends at its last complete code.
    EXPECT_EQ(Inflate(tables.inflator, std::string(1, '\0')), "");
    const std::string one = tables.encoder.EncodeText("Q");
    EXPECT_EQ(Inflate(tables.inflator, one), "Q");
}

TEST(HuffcdicInflatorTest, LoadsOnlyThePhrasesStillMissingFromTheTotal) {
    HuffcdicTestEncoder encoder(EncoderWords());
    const std::vector<std::string> cdic = encoder.Cdic(8);
    ASSERT_EQ(cdic.size(), 2u);
    HuffcdicInflator inflator;
    inflator.LoadHuff(Span(encoder.Huff()));
    inflator.LoadCdic(Span(cdic[0]));
    EXPECT_EQ(inflator.PhraseCount(), 256u);
    inflator.LoadCdic(Span(cdic[1]));
    EXPECT_EQ(inflator.PhraseCount(), encoder.PhraseCount());
    EXPECT_THROW(inflator.LoadCdic(Span("CDIX" + cdic[1].substr(4))), BookFormatException);
}

// A hand-made table: every code is 8 bits, code c names phrase c.
std::string EightBitHuff(uint32_t lengthOfAll = 8) {
    std::string r = std::string("HUFF") + Testing::U32(24) + Testing::U32(24) + Testing::U32(24 + 1024);
    r.resize(24 + 1024 + 256, '\0');
    for (uint32_t t = 0; t < 256; ++t) Testing::PutU32(r, 24 + 4 * t, lengthOfAll | 0x80 | (255u << 8));
    return r;
}
// Phrases given as (stored bytes, leaf).
std::string Cdic(const std::vector<std::pair<std::string, bool>>& phrases) {
    std::string offsets, data;
    for (const auto& [bytes, leaf] : phrases) {
        Testing::PutU16(offsets, offsets.size(), static_cast<uint16_t>(2 * phrases.size() + data.size()));
        std::string word;
        Testing::PutU16(word, 0, static_cast<uint16_t>(bytes.size() | (leaf ? 0x8000 : 0)));
        data += word + bytes;
    }
    return std::string("CDIC") + Testing::U32(16) + Testing::U32(static_cast<uint32_t>(phrases.size())) +
           Testing::U32(8) + offsets + data;
}
// The code of phrase k under EightBitHuff: index = 255 - code.
char CodeOf(int k) { return static_cast<char>(255 - k); }

TEST(HuffcdicInflatorTest, HostileTablesFailInsteadOfHangingOrExploding) {
    {
        // A code length of 0 would consume no bits.
        HuffcdicInflator inflator;
        inflator.LoadHuff(Span(EightBitHuff(0)));
        inflator.LoadCdic(Span(Cdic({{"a", true}})));
        EXPECT_THROW(inflator.GetLength(Span("abc")), BookFormatException);
    }
    {
        // Phrase 0 refers to itself.
        HuffcdicInflator inflator;
        inflator.LoadHuff(Span(EightBitHuff()));
        inflator.LoadCdic(Span(Cdic({{std::string(1, CodeOf(0)), false}})));
        EXPECT_THROW(inflator.GetLength(Span(std::string(1, CodeOf(0)))), BookFormatException);
    }
    {
        // A chain of 40 phrases, each naming the next: deeper than any real book.
        std::vector<std::pair<std::string, bool>> chain;
        for (int k = 0; k < 40; ++k) chain.emplace_back(std::string(1, CodeOf(k + 1)), false);
        chain.emplace_back("x", true);
        HuffcdicInflator inflator;
        inflator.LoadHuff(Span(EightBitHuff()));
        inflator.LoadCdic(Span(Cdic(chain)));
        EXPECT_THROW(inflator.GetLength(Span(std::string(1, CodeOf(0)))), BookFormatException);
    }
    {
        // Each phrase names the one below it many times over: 2000^k bytes.
        std::vector<std::pair<std::string, bool>> bomb;
        for (int k = 0; k < 6; ++k) bomb.emplace_back(std::string(2000, CodeOf(k + 1)), false);
        bomb.emplace_back("xxxxxxxxxxxxxxxx", true);
        HuffcdicInflator inflator;
        inflator.LoadHuff(Span(EightBitHuff()));
        inflator.LoadCdic(Span(Cdic(bomb)));
        EXPECT_THROW(inflator.GetLength(Span(std::string(1, CodeOf(0)))), BookFormatException);
    }
    {
        // A code naming a phrase beyond the dictionary; a phrase running past its record.
        HuffcdicInflator inflator;
        inflator.LoadHuff(Span(EightBitHuff()));
        inflator.LoadCdic(Span(Cdic({{"a", true}})));
        EXPECT_THROW(inflator.GetLength(Span(std::string(1, CodeOf(5)))), BookFormatException);
        std::string cut = Cdic({{"abcdef", true}});
        cut.resize(cut.size() - 3);
        HuffcdicInflator fresh;
        EXPECT_THROW(fresh.LoadCdic(Span(cut)), BookFormatException);
    }
}

TEST(HuffcdicInflatorTest, AnExpandedPhraseIsReusedAcrossRecords) {
    HuffcdicInflator inflator;
    inflator.LoadHuff(Span(EightBitHuff()));
    // Phrase 0 is phrase 1 twice; phrase 1 is the leaf "ab".
    inflator.LoadCdic(Span(Cdic({{std::string(2, CodeOf(1)), false}, {"ab", true}})));
    EXPECT_EQ(Inflate(inflator, std::string(1, CodeOf(0))), "abab");
    EXPECT_EQ(Inflate(inflator, std::string(2, CodeOf(0))), "abababab");
}

}  // namespace
}  // namespace Folionix
