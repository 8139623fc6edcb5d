#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <typeinfo>

#include "formats/FormatErrors.h"
#include "formats/mobi/IInflator.h"
#include "formats/mobi/MobiBook.h"
#include "formats/mobi/SectionCollection.h"
#include "platform/XmlDocument.h"
#include "tests/formats/mobi/MobiTestBooks.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

// What opening a book ends in.
enum class Outcome { NotABook, FormatError, Encrypted, Converted };

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

ByteSpan::ByteArrayPtr Bytes(const std::string& bytes) {
    return std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end());
}

// A one-text-record book with the given header and text, its file then
// changed by edit (the Palm table: the count at 76, record i's offset at 78 + 8i).
ByteSpan::ByteArrayPtr Book(const MobiRecord0& record0, std::vector<std::string> records,
                            const std::function<void(std::string&)>& edit = {}) {
    records.insert(records.begin(), record0.Bytes());
    ByteSpan::ByteArrayPtr built = PalmDatabase("BOOKMOBI", records);
    std::string bytes(built->begin(), built->end());
    if (edit) edit(bytes);
    return Bytes(bytes);
}

// The bytes of a book whose header set() changes.
std::function<ByteSpan::ByteArrayPtr()> Header(std::function<void(MobiRecord0&)> set, std::vector<std::string> records) {
    return [set = std::move(set), records = std::move(records)] {
        MobiRecord0 record0;
        set(record0);
        return Book(record0, records);
    };
}

// The bytes of a one-record book that edit() changes afterwards.
std::function<ByteSpan::ByteArrayPtr()> Edited(std::function<void(std::string&)> edit) {
    return [edit = std::move(edit)] { return Book(MobiRecord0(), {"text"}, edit); };
}

MobiRecord0 HuffHeader(uint32_t huffRecord, uint32_t huffCount) {
    MobiRecord0 record0;
    record0.compression = IInflator::Huffcdic;
    record0.huffRecord = huffRecord;
    record0.huffCount = huffCount;
    return record0;
}

struct HostileCase {
    const char* name;
    std::function<ByteSpan::ByteArrayPtr()> bytes;
    Outcome outcome;
    // The error's message; for a converted book, a text its "content.html" holds.
    std::string text;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class MobiHostileCaseTest : public ::testing::TestWithParam<HostileCase> {};

// Each damage that a reader must not trust ends in its own error, and a
// damage the book survives still gives its text.
TEST_P(MobiHostileCaseTest, EndsInTheOutcomeOfItsDamage) {
    const HostileCase& c = GetParam();
    Outcome outcome = Outcome::NotABook;
    std::string text;
    try {
        std::shared_ptr<MobiBook> book = MobiBook::Open(c.bytes(), std::nullopt, "hostile.mobi");
        if (book) {
            outcome = Outcome::Converted;
            text = Text(book->PackageEntry("content.html"));
        }
    } catch (const BookFormatException& error) {
        outcome = Outcome::FormatError;
        text = error.what();
    } catch (const BookEncryptedException& error) {
        outcome = Outcome::Encrypted;
        text = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << text;
    if (c.outcome == Outcome::Converted)
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    else
        EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, MobiHostileCaseTest,
    ::testing::Values(
        HostileCase{"NoPalmType", [] { return Bytes(std::string(59, 'x')); }, Outcome::NotABook, ""},
        HostileCase{"HeaderCutShort",
                    [] { return Bytes(std::string(60, '\0') + "BOOKMOBI" + std::string(2, '\0')); },
                    Outcome::FormatError, "The Palm database header is cut short"},
        HostileCase{"TableRunsPastTheEnd",
                    Edited([](std::string& b) { PutU16(b, 76, 4000); }),
                    Outcome::FormatError, "The Palm database record table runs past the end of the file"},
        HostileCase{"RecordStartsBeyondTheEnd",
                    Edited([](std::string& b) { PutU32(b, 86, 0x00FFFFFF); }),
                    Outcome::FormatError, "Palm database record 1 starts beyond the end of the file"},
        HostileCase{"RecordStartsBeforeThePreviousOne",
                    Edited([](std::string& b) { PutU32(b, 86, 10); }),
                    Outcome::FormatError, "Palm database record 1 starts before the record ahead of it"},
        HostileCase{"NoMobiHeader",
                    Edited([](std::string& b) { b.replace(b.find("MOBI", 78), 4, "MOBX"); }),
                    Outcome::FormatError, "The first record is neither a MOBI nor a PalmDOC header"},
        HostileCase{"MoreTextRecordsThanTheTable", Header([](MobiRecord0& r) { r.textRecords = 9; }, {"text"}),
                    Outcome::FormatError, "The book names 9 text records, more than its record table holds"},
        HostileCase{"UnknownCompression", Header([](MobiRecord0& r) { r.compression = 3; }, {"text"}),
                    Outcome::FormatError, "Unknown text compression 3"},
        HostileCase{"HuffRecordsOutsideTheTable",
                    Header([](MobiRecord0& r) { r = HuffHeader(40, 2); }, {"text"}),
                    Outcome::FormatError, "The HUFF and CDIC records lie outside the record table"},
        HostileCase{"HuffRecordWithoutSignature",
                    Header([](MobiRecord0& r) { r = HuffHeader(2, 1); }, {"text", std::string(32, 'H')}),
                    Outcome::FormatError, "The HUFF record has no HUFF signature"},
        // 0x80 0x08: a back-reference one byte back, at the first byte.
        HostileCase{"BackReferenceBeforeTheText",
                    Header([](MobiRecord0& r) { r.compression = IInflator::Palmdoc; }, {std::string("\x80\x08", 2)}),
                    Outcome::FormatError, "A PalmDOC back-reference points before the start of its record"},
        // 0x05: five literal bytes follow, but only two do.
        HostileCase{"LiteralRunPastTheRecord",
                    Header([](MobiRecord0& r) { r.compression = IInflator::Palmdoc; }, {std::string("\x05" "ab", 3)}),
                    Outcome::FormatError, "A PalmDOC literal run reaches past the end of its record"},
        HostileCase{"Encrypted",
                    Header([](MobiRecord0& r) { r.encryption = 2; }, {"text"}),
                    Outcome::Encrypted, "The book is encrypted"},
        // An index record beyond the table is no table of contents; the text stays.
        HostileCase{"ContentsIndexBeyondTheTable",
                    Header([](MobiRecord0& r) { r.ncx = 40; }, {"<html><body><p>kept text</p></body></html>"}),
                    Outcome::Converted, "kept text"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Damaged copies of the corpus books end in the format error or in a
// package, never in another error, a crash or a hang (the sanitizer build
// checks every read). The damage lands in record 0 and the records around
// the indexes, where the offsets, counts and record numbers are.
TEST(MobiHostileTest, DamagedBooksFailCleanly) {
    const fs::path folder = Testing::CorpusFolder() / "mobi";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    std::mt19937 random(13);
    int converted = 0, refused = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".mobi") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string original = Testing::ReadFileBytes(entry.path());
        auto bytes = std::make_shared<const ByteSpan::ByteArray>(original.begin(), original.end());
        std::optional<SectionCollection> sections;
        try {
            sections = SectionCollection::TryOpen(bytes);
        } catch (const std::exception&) {
            continue;
        }
        // Record 0 and every record that is not text: the structures.
        std::vector<std::pair<int32_t, int32_t>> targets;
        for (int32_t i = 0; i < sections->Count(); ++i) {
            const ByteSpan record = sections->Record(i);
            if (i == 0 || record.Length() < 1024) targets.emplace_back(record.Start(), record.Length());
        }
        for (int round = 0; round < 40; ++round) {
            std::string damaged = original;
            for (int k = 0; k < 1 + round % 4; ++k) {
                const auto& [start, length] = targets[random() % targets.size()];
                if (length == 0) continue;
                const size_t at = static_cast<size_t>(start) + random() % static_cast<size_t>(length);
                damaged[at] = static_cast<char>(round % 3 == 0 ? 0xFF : random());
            }
            try {
                auto book = MobiBook::Open(std::make_shared<const ByteSpan::ByteArray>(damaged.begin(), damaged.end()),
                                           std::nullopt, entry.path().filename().string());
                if (!book) continue;
                // A package that is there is whole: its documents load.
                const std::string opf = Text(book->PackageEntry("package.opf"));
                const std::string toc = Text(book->PackageEntry("toc.ncx"));
                EXPECT_NO_THROW(XmlDocument::Load(opf)) << "round " << round;
                EXPECT_NO_THROW(XmlDocument::Load(toc)) << "round " << round;
                EXPECT_TRUE(book->PackageEntry("content.html")) << "round " << round;
                ++converted;
            } catch (const BookFormatException&) {
                ++refused;
            } catch (const BookEncryptedException&) {
                ++refused;
            } catch (const std::exception& error) {
                ADD_FAILURE() << "round " << round << " ended in " << typeid(error).name() << ": " << error.what();
            }
        }
    }
    // The damage both breaks books and leaves some readable.
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace Folionix
