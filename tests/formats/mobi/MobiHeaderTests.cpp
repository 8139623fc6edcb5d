/*
 * Checks what MobiHeader and ReadMobiMetadata take from a book's header record, and which language
 * tags and metadata kinds the lookup tables give. Tests build a record 0, often with MobiRecord0,
 * and change its fields or patch its bytes. OpenBook then wraps it in a Palm database in memory
 * and parses it. Several tests reuse one MobiRecord0, so later steps run with the earlier changes
 * still in place.
 */
#include <gtest/gtest.h>

#include "formats/FormatErrors.h"
#include "formats/mobi/MobiHeader.h"
#include "formats/mobi/MobiTables.h"
#include "tests/formats/mobi/MobiTestBooks.h"

namespace Folionix {
namespace {

using Testing::MobiRecord0;
using Testing::PalmDatabase;
using Testing::U32;

// The header is built from *sections, so sections comes first; members are destroyed in reverse
// order, which lets the header go before the collection.
struct Book {
    std::optional<SectionCollection> sections;
    std::unique_ptr<MobiHeader> header;
};
Book OpenBook(const std::string& record0, std::vector<std::string> records = {"text"},
              std::string_view type = "BOOKMOBI", int32_t headerRecord = 0) {
    // Inserting the header moves the records from headerRecord onwards up by one: by default the
    // header is record 0 and "text" is record 1. headerRecord must not exceed the number of
    // records given.
    records.insert(records.begin() + headerRecord, record0);
    Book book;
    book.sections = SectionCollection::TryOpen(PalmDatabase(type, records));
    book.header = std::make_unique<MobiHeader>(*book.sections, headerRecord);
    return book;
}
// Just the 16-byte PalmDOC header with no MOBI part after it: compression 1 (stored text) at
// offset 0 and the text record count at offset 8. The remaining fields stay zero.
std::string PalmdocRecord0(uint16_t textRecords = 1) {
    std::string record(16, '\0');
    Testing::PutU16(record, 0, 1);
    Testing::PutU16(record, 8, textRecords);
    return record;
}

TEST(MobiHeaderTest, APalmdocBookKeepsTheDatabaseNameWithoutItsPadding) {
    Book book = OpenBook(PalmdocRecord0(), {"text"}, "TEXtREAd");
    EXPECT_FALSE(book.header->IsMobi());
    EXPECT_EQ(book.header->FullName(), "Test_Book");
    EXPECT_FALSE(book.header->HasExth());
    EXPECT_EQ(book.header->FirstImageRecord(), -1);  // the record after the text is beyond the table
    // With one text record after the header, the first record past the text is 2. It exists only
    // now that the table holds three records.
    Book withImage = OpenBook(PalmdocRecord0(), {"text", "image"}, "TEXtREAd");
    EXPECT_EQ(withImage.header->FirstImageRecord(), 2);
    EXPECT_THROW(OpenBook(PalmdocRecord0(), {"text"}, "BOOKMOBI"), BookFormatException);
}

// A PalmDOC header keeps the reading position at offset 12, where a MOBI
// header keeps its encryption type: only a position no text can reach marks
// an encrypted book.
struct EncryptionCase {
    const char* name;
    std::string record0;
    std::string_view type;
    bool encrypted;
    int32_t encryptionType;
    // GoogleTest finds this overload by argument-dependent lookup and prints the case name instead
    // of the raw bytes of the struct.
    friend void PrintTo(const EncryptionCase& c, std::ostream* out) { *out << c.name; }
};
std::string PalmdocWithPosition(uint32_t textLength, uint32_t position) {
    std::string record = PalmdocRecord0();
    Testing::PutU32(record, 4, textLength);
    Testing::PutU32(record, 12, position);
    return record;
}
std::string MobiWithEncryption(uint16_t encryption) {
    MobiRecord0 record0;
    record0.encryption = encryption;
    return record0.Bytes();
}

class EncryptionFieldTest : public ::testing::TestWithParam<EncryptionCase> {};

TEST_P(EncryptionFieldTest, IsReadAsTheHeaderKindHoldsIt) {
    Book book = OpenBook(GetParam().record0, {"text"}, GetParam().type);
    EXPECT_EQ(book.header->IsEncrypted(), GetParam().encrypted);
    EXPECT_EQ(book.header->EncryptionType(), GetParam().encryptionType);
}

// The position 0x00012345 is 74565, below the length 95604, so the book is open, although the
// first two bytes at offset 12 would read as type 1 in a MOBI header. A position equal to the
// length still counts as within the text; 95711 against 94229 does not. Such a PalmDOC book is
// encrypted but reports type 0.
INSTANTIATE_TEST_SUITE_P(
    Headers, EncryptionFieldTest,
    ::testing::Values(EncryptionCase{"PalmdocAtTheStart", PalmdocWithPosition(4, 0), "TEXtREAd", false, 0},
                      EncryptionCase{"PalmdocWithinItsText", PalmdocWithPosition(95604, 0x00012345), "TEXtREAd", false, 0},
                      EncryptionCase{"PalmdocAtItsEnd", PalmdocWithPosition(95604, 95604), "TEXtREAd", false, 0},
                      EncryptionCase{"PalmdocBeyondItsText", PalmdocWithPosition(94229, 95711), "TEXtREAd", true, 0},
                      EncryptionCase{"MobiNotEncrypted", MobiWithEncryption(0), "BOOKMOBI", false, 0},
                      EncryptionCase{"MobiEncrypted", MobiWithEncryption(2), "BOOKMOBI", true, 2}),
    [](const ::testing::TestParamInfo<EncryptionCase>& info) { return std::string(info.param.name); });

TEST(MobiHeaderTest, ReadsTheFieldsOfTheMobiHeader) {
    MobiRecord0 record0;
    record0.encoding = 1252;
    // The name is stored in Windows-1252, where E9 and E8 are the accented letters, and holds an
    // HTML entity; FullName must give UTF-8 with the entity decoded.
    record0.fullName = "Caf\xE9 &amp; Cr\xE8me";
    record0.firstImage = 1;
    record0.ncx = 1;
    record0.exth = {{100, "Jane"}};
    Book book = OpenBook(record0.Bytes(), {"text", "image"});
    EXPECT_TRUE(book.header->IsMobi());
    EXPECT_EQ(book.header->Encoding(), MobiEncoding::Windows1252);
    EXPECT_EQ(book.header->CharsetName(), "windows-1252");
    EXPECT_EQ(book.header->FullName(), "Caf\u00E9 & Cr\u00E8me");
    EXPECT_TRUE(book.header->HasExth());
    EXPECT_EQ(book.header->ExthBytes().Length() % 4, 0);
    EXPECT_EQ(book.header->FirstImageRecord(), 1);
    EXPECT_EQ(book.header->NcxIndex(), 1);
    EXPECT_EQ(book.header->UniqueId(), 42u);

    // Record numbers beyond the table are none; so is 0xFFFFFFFF.
    record0.firstImage = 7;
    EXPECT_EQ(OpenBook(record0.Bytes()).header->FirstImageRecord(), -1);
    // A header length of 228 ends before the NCX field.
    record0.headerLength = 228;
    // The MOBI header starts 16 bytes into the record, so this length ends it at byte 244. The
    // field still holds 1, a record that exists, so only the length can make the result -1.
    EXPECT_EQ(OpenBook(record0.Bytes(), {"text", "image"}).header->NcxIndex(), -1);
    // Unknown compression.
    record0.compression = 3;
    EXPECT_THROW(OpenBook(record0.Bytes()), BookFormatException);
}

TEST(MobiHeaderTest, KindleHeadersMakeTheirRecordNumbersAbsolute) {
    MobiRecord0 record0;
    record0.headerLength = 264;
    record0.version = 8;
    record0.firstImage = 2;
    record0.fdst = 1;
    record0.fdstCount = 1;
    record0.orthographic = 1;
    // A header record at number 3 (after a first part and its boundary).
    Book book = OpenBook(record0.Bytes(), {"a", "b", "BOUNDARY", "text", "fdst", "image"}, "BOOKMOBI", 3);
    EXPECT_TRUE(book.header->IsKf8());
    // The stored number counts from the header record: 3 + 2 = 5. The FDST number below becomes 3
    // + 1 = 4 in the same way, once its count is above 1.
    EXPECT_EQ(book.header->FirstImageRecord(), 5);
    EXPECT_EQ(book.header->FdstRecord(), -1);  // a count of 1 names no table
    EXPECT_EQ(book.header->OrthographicIndex(), -1);
    record0.fdstCount = 3;
    EXPECT_EQ(OpenBook(record0.Bytes(), {"a", "b", "BOUNDARY", "text", "fdst"}, "BOOKMOBI", 3).header->FdstRecord(), 4);
}

TEST(MobiHeaderTest, APrintReplicaBookSetsNoIndexes) {
    MobiRecord0 record0;
    record0.headerLength = 264;
    record0.ncx = 1;
    // Record 1 exists and the header is long enough to hold the NCX field, so it is the "%MOP" at
    // the start of the text that makes the index -1.
    Book book = OpenBook(record0.Bytes(), {"%MOP and more", "index"});
    EXPECT_EQ(book.header->NcxIndex(), -1);
}

TEST(MobiMetadataTest, ReadsExthRecordsByKind) {
    MobiRecord0 record0;
    // The binary values pass an explicit length, since a plain C string would end at its first
    // zero byte.
    record0.exth = {{100, "Jane Doe"},
                    {100, "John Roe"},
                    {524, "fr"},
                    {201, std::string("\x00\x00\x00\x02", 4)},
                    {115, std::string("\x01\x02\x03", 3)},
                    {116, std::string("\xFF\xFF\xFF\xFF", 4)},
                    {209, std::string("\x0A\xFF", 2)},
                    {9999, "unknown"}};
    record0.locale = 0x0809;
    Book book = OpenBook(record0.Bytes());
    const MobiMetadata& metadata = ReadMobiMetadata(*book.header);
    EXPECT_EQ(metadata.at(100), (std::vector<std::string>{"Jane Doe", "John Roe"}));
    // The header's locale wins over EXTH record 524: 0x0809 splits into language 9 and
    // sub-language 2, which is "en-gb", and "fr" is dropped rather than kept beside it.
    EXPECT_EQ(metadata.at(524), std::vector<std::string>{"en-gb"});
    EXPECT_EQ(metadata.at(201), std::vector<std::string>{"2"});
    // A three-byte value is left out, while the four FF bytes of 116 are read as a signed number,
    // giving -1. Bytes of a hex type become lower-case digits.
    EXPECT_FALSE(metadata.contains(115));
    EXPECT_EQ(metadata.at(116), std::vector<std::string>{"-1"});
    EXPECT_EQ(metadata.at(209), std::vector<std::string>{"0aff"});
    EXPECT_FALSE(metadata.contains(9999));
    // Negative keys hold values from the header itself, not from EXTH records: here the charset,
    // the full name and the unique id.
    EXPECT_EQ(metadata.at(-1), std::vector<std::string>{"utf-8"});
    EXPECT_EQ(metadata.at(-2), std::vector<std::string>{"A Book"});
    EXPECT_EQ(metadata.at(-3), std::vector<std::string>{"42"});
    EXPECT_FALSE(metadata.contains(-4));
}

TEST(MobiMetadataTest, DamagedExthEndsTheReadingAndKeepsTheHeaderValues) {
    MobiRecord0 record0;
    record0.locale = 0x0419;  // Russian with a sub-language the table does not list
    record0.exth = {{100, "Jane"}, {101, "Press"}};
    std::string bytes = record0.Bytes();
    // The second record's size becomes 0: the reading stops there.
    const size_t second = 16 + record0.headerLength + 12 + 8 + 4;
    // The second record lies after the 16-byte PalmDOC header, the MOBI header, the 12-byte EXTH
    // header and the first record, which is 8 bytes plus the 4 of "Jane". Its size follows its
    // four-byte type, hence the + 4.
    Testing::PutU32(bytes, second + 4, 0);
    Book book = OpenBook(bytes);
    const MobiMetadata& metadata = ReadMobiMetadata(*book.header);
    EXPECT_EQ(metadata.at(100), std::vector<std::string>{"Jane"});
    EXPECT_FALSE(metadata.contains(101));
    // A locale without a table entry falls back to "en", not to the plain language tag "ru".
    EXPECT_EQ(metadata.at(524), std::vector<std::string>{"en"});

    // A record whose size runs past the block is not read.
    bytes = record0.Bytes();
    // This size is still positive as a signed 32-bit number, so a check for zero or negative sizes
    // alone would not stop it; it has to be compared with the bytes left in the block.
    Testing::PutU32(bytes, second + 4, 0x7FFFFFF0);
    Book past = OpenBook(bytes);
    EXPECT_FALSE(ReadMobiMetadata(*past.header).contains(101));
}

// A null tag means that the lookup must find nothing.
struct LocaleCase {
    uint32_t word;
    const char* tag;
};
class MobiLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(MobiLocaleTest, FindsOnlyExactEntries) {
    const uint32_t word = GetParam().word;
    // The low byte is the language and the bits from 10 up are the sub-language; bits 8 and 9 are
    // ignored.
    std::optional<std::string_view> tag = MobiLocaleTag(word & 0xFF, (word >> 10) & 0xFF);
    if (GetParam().tag) {
        ASSERT_TRUE(tag);
        EXPECT_EQ(*tag, GetParam().tag);
    } else {
        EXPECT_FALSE(tag);
    }
}

// The lookup itself has no fallback: 0x0419 is language 25 with sub-language 1 and finds nothing,
// though sub-language 0 gives "ru". 0x2C0A yields sub-language 11, not 44, so it misses the
// "es-ar" entry that the row built with 44 finds.
INSTANTIATE_TEST_SUITE_P(Words, MobiLocaleTest,
                         ::testing::Values(LocaleCase{0x0409, "en-us"}, LocaleCase{0x0809, "en-gb"},
                                           LocaleCase{0x0009, nullptr}, LocaleCase{0x0816, "pt"},
                                           LocaleCase{0x0416, "pt-br"}, LocaleCase{0x0019, "ru"},
                                           LocaleCase{0x0419, nullptr}, LocaleCase{0x2C0A, nullptr},
                                           LocaleCase{(44u << 10) | 10, "es-ar"}, LocaleCase{98, nullptr}));

TEST(ExthTypeTableTest, KnowsTheKindOfEachListedType) {
    EXPECT_EQ(ExthTypeTable(100), MobiTagType::String);
    EXPECT_EQ(ExthTypeTable(114), MobiTagType::String);
    EXPECT_EQ(ExthTypeTable(201), MobiTagType::Number);
    EXPECT_EQ(ExthTypeTable(207), MobiTagType::Number);
    EXPECT_EQ(ExthTypeTable(300), MobiTagType::Hex);
    // Unlisted types give an empty result rather than a default kind.
    EXPECT_FALSE(ExthTypeTable(120));
    EXPECT_FALSE(ExthTypeTable(0));
}

}  // namespace
}  // namespace Folionix
