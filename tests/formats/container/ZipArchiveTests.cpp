/*
 * Exercises the ZIP reader on archives built in memory and on damaged variants of them. ZipWriter
 * makes regular archives through libzip and its Patch overwrites header fields in the finished
 * bytes, while DataDescriptorArchive lays out a streaming archive by hand with Put and RawDeflate.
 * The tests open such bytes with ZipArchive and read entries by index, passing the largest size
 * they accept. Two failures are kept apart: BookFormatException for an entry that is refused, and
 * another std::runtime_error for bytes that are no archive. The last test looks an entry up by
 * name through FileBookContainer.
 */
#include "formats/container/ZipArchive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/container/BookContainers.h"
#include "tests/formats/container/ZipWriter.h"

namespace Folionix {
namespace {

using Testing::ZipWriter;

// Makes a string of the bytes so that a failed comparison prints text instead of numbers. The
// length comes from the iterators, so zero bytes are kept.
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Repeated(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ZipArchiveTest, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
    // 22 characters repeated 5000 times make 110,000 bytes, which stay below the limit of 1 << 20
    // (1,048,576) used for the reads.
    const std::string big = Repeated("All work and no play. ", 5000);
    // The names are added against their alphabetical order, so a reader that sorted them would
    // fail the comparison of EntryNames below.
    auto bytes = ZipWriter()
                     .Add("mimetype", "application/epub+zip", ZipWriter::Store)
                     .Add("OEBPS/z-last-by-name.xhtml", big)
                     .Add("OEBPS/a-first-by-name.css", "p { }")
                     .Add("empty", "")
                     .Bytes();
    ZipArchive archive(bytes);
    EXPECT_EQ(archive.EntryNames(),
              (std::vector<std::string>{"mimetype", "OEBPS/z-last-by-name.xhtml", "OEBPS/a-first-by-name.css", "empty"}));
    EXPECT_EQ(AsText(archive.ReadEntry(0, 1 << 20)), "application/epub+zip");
    EXPECT_EQ(AsText(archive.ReadEntry(1, 1 << 20)), big);
    EXPECT_EQ(AsText(archive.ReadEntry(2, 1 << 20)), "p { }");
    // An empty entry passes even a limit of 0, because a size equal to the limit is allowed.
    EXPECT_TRUE(archive.ReadEntry(3, 0).empty());
    // Four entries have the indexes 0 to 3, so 4 is the first one out of range. std::out_of_range
    // is a logic error, which sets a wrong index apart from a bad archive.
    EXPECT_THROW(archive.ReadEntry(4, 1 << 20), std::out_of_range);
}

TEST(ZipArchiveTest, NamesThatAreNotUtf8AreReadAsCodePage437) {
    auto bytes = ZipWriter()
                     .Add("caf\x82.txt", "x")                  // 0x82 is "é" in code page 437
                     .Add("\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0.txt", "y")  // UTF-8 "книга"
                     .Bytes();
    ZipArchive archive(bytes);
    // The byte 0x82 cannot begin a UTF-8 sequence, so the whole name is taken as code page 437 and
    // comes out as UTF-8, with é as the two bytes C3 A9.
    EXPECT_EQ(archive.EntryName(0), "caf\xc3\xa9.txt");
    EXPECT_EQ(archive.EntryName(1), "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0.txt");
}

TEST(ZipArchiveTest, EntriesThatCannotBeInflatedSafelyAreRefused) {
    // A row overwrites one header field of a.txt with value and names a piece of text that the
    // error message must hold besides the entry's name.
    struct Case {
        const char* what;
        ZipWriter::Field field;
        uint32_t value;
        const char* messagePart;
    };
    const Case cases[] = {
        {"bzip2", ZipWriter::Field::Method, 12, "bzip2"},
        {"LZMA", ZipWriter::Field::Method, 14, "LZMA"},
        {"an unknown method", ZipWriter::Field::Method, 77, "method 77"},
        {"encryption", ZipWriter::Field::Flags, 1, "encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = ZipWriter().Add("a.txt", "plain", ZipWriter::Store).Add("b.txt", "second").Bytes();
        ZipWriter::Patch(bytes, "a.txt", c.field, c.value);
        // The archive is opened outside the try block: one unreadable entry must not keep the
        // archive from opening, and an exception here fails the test.
        ZipArchive archive(bytes);
        try {
            archive.ReadEntry(0, 1 << 20);
            ADD_FAILURE() << "read";
        } catch (const BookFormatException& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("a.txt"), std::string::npos) << e.what();
        }
        // The other entries stay readable.
        EXPECT_EQ(AsText(archive.ReadEntry(1, 1 << 20)), "second");
    }
}

TEST(ZipArchiveTest, SizeCapHoldsForDeclaredAndActualSizes) {
    const std::string zeros(200000, '\0');  // deflates to a few hundred bytes
    const size_t cap = 100000;
    {
        // The 200,000 zeros pass the cap twofold when inflated although their compressed data lies
        // far below it, so a check of the compressed size would not catch them.
        auto bytes = ZipWriter().Add("bomb", zeros).Add("fits", std::string(cap, 'x')).Bytes();
        ZipArchive archive(bytes);
        EXPECT_THROW(archive.ReadEntry(0, cap), BookFormatException);
        // Exactly the cap passes.
        EXPECT_EQ(archive.ReadEntry(1, cap).size(), cap);
    }
    {
        // A declared size that lies small does not let the entry past the cap.
        auto bytes = ZipWriter().Add("bomb", zeros).Bytes();
        // Both headers now declare 10 bytes while the data still inflates to 200,000, so comparing
        // the declared size with the cap would let the entry through.
        ZipWriter::Patch(bytes, "bomb", ZipWriter::Field::UncompressedSize, 10);
        ZipArchive archive(bytes);
        EXPECT_THROW(archive.ReadEntry(0, cap), BookFormatException);
    }
    {
        // A declared size far beyond the cap is refused before anything is allocated.
        auto bytes = ZipWriter().Add("huge", "tiny").Bytes();
        // 0xFFFFFFF0 is 4,294,967,280, close to the largest 32-bit size. It stays clear of
        // 0xFFFFFFFF, which ZIP64 uses to say that the size stands elsewhere.
        ZipWriter::Patch(bytes, "huge", ZipWriter::Field::UncompressedSize, 0xFFFFFFF0u);
        ZipArchive archive(bytes);
        EXPECT_THROW(archive.ReadEntry(0, cap), BookFormatException);
    }
}

TEST(ZipArchiveTest, BytesThatAreNoArchiveFailWithTheReadersError) {
    // The inputs are no bytes at all, the first half of a ZIP signature, 1000 letters with no
    // signature among them, and the start of a PDF file.
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {'P', 'K'},
        std::vector<uint8_t>(1000, 'a'),
        {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'},
    };
    for (const auto& input : inputs) {
        try {
            ZipArchive archive(input);
            ADD_FAILURE() << "opened " << input.size() << " bytes";
        } catch (const BookFormatException&) {
            ADD_FAILURE() << "a format error for " << input.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("ZIP"), std::string::npos) << e.what();
        }
    }
}

// Every prefix of a small archive opens or fails with an exception, and
// whatever opens reads its entries or fails with an exception.
TEST(ZipArchiveTest, EveryPrefixOfAnArchiveFailsCleanly) {
    auto bytes = ZipWriter()
                     .Add("mimetype", "application/epub+zip", ZipWriter::Store)
                     .Add("OEBPS/content.opf", Repeated("<package/>", 40))
                     .Add("OEBPS/text.xhtml", Repeated("<p>text</p>", 60))
                     .Bytes();
    int opened = 0;
    // The loop includes both ends: length 0 gives an empty input and length bytes.size() the
    // untouched archive, the one that opened is sure to count.
    for (size_t length = 0; length <= bytes.size(); ++length) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            ZipArchive archive(prefix);
            ++opened;
            // The entries are read inside the same try block, so a prefix that opens and then
            // fails on an entry is accepted too. What breaks the test is a crash or an exception
            // not derived from std::exception.
            for (size_t i = 0; i < archive.EntryCount(); ++i) archive.ReadEntry(i, 1 << 20);
        } catch (const std::exception&) {
        }
    }
    EXPECT_GE(opened, 1);  // the whole archive
}


// Appends the lowest bytes of value, least significant first, as ZIP stores its numbers. Put(out,
// 0x04034b50, 4) appends 50 4B 03 04, which reads "PK" followed by 3 and 4.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Compresses text to a bare deflate stream, as ZIP entries hold it; the negative window size -15
// tells zlib to leave out its own header and checksum. A single call with Z_FINISH is enough
// because deflateBound sizes the buffer for the complete output.
std::vector<uint8_t> RawDeflate(std::string_view text) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, text.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes really produced. The count is read before deflateEnd releases
    // the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The layout that streaming archivers (the macOS one among them) write: the
// local headers carry no CRC and no sizes, a data descriptor with its
// signature follows each entry's data, and the local header's time and extra
// field differ from the central record's.
std::vector<uint8_t> DataDescriptorArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Local headers and data go to out while the directory records collect in central. They are
    // joined at the end, since the directory follows the last entry and its offset is known only
    // then.
    std::vector<uint8_t> out, central;
    for (const auto& [name, text] : entries) {
        std::vector<uint8_t> data = RawDeflate(text);
        uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
        // Taken before the entry's first byte is written, because the central record must point at
        // the start of the local header.
        uint32_t offset = static_cast<uint32_t>(out.size());
        // The explicit length 9 is needed: the literal has a zero byte in it, and without the
        // length the string would end after three characters. The field is a two-byte id, the
        // length 5 in two bytes, and five bytes of data.
        const std::string localExtra = std::string("UT\x05\x00\x01\x10\x20\x30\x40", 9);
        Put(out, 0x04034b50, 4);
        Put(out, 20, 2);      // version needed
        // 0x0808 sets bit 3, which says that CRC and sizes follow the data, and bit 11, which
        // marks the name as UTF-8.
        Put(out, 0x0808, 2);  // data descriptor, UTF-8 names
        Put(out, 8, 2);       // deflate
        Put(out, 0x6000, 2);  // time: not the central one
        Put(out, 0x5a21, 2);  // date
        Put(out, 0, 4);       // CRC, sizes: in the descriptor
        Put(out, 0, 4);
        Put(out, 0, 4);
        Put(out, static_cast<uint32_t>(name.size()), 2);
        Put(out, static_cast<uint32_t>(localExtra.size()), 2);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), localExtra.begin(), localExtra.end());
        out.insert(out.end(), data.begin(), data.end());
        // The descriptor holds its signature, the CRC, the compressed size and the uncompressed
        // size, in this order.
        Put(out, 0x08074b50, 4);
        Put(out, crc, 4);
        Put(out, static_cast<uint32_t>(data.size()), 4);
        Put(out, static_cast<uint32_t>(text.size()), 4);

        // The central record carries the real CRC and sizes, so a reader that works from the
        // directory can inflate the entry without looking for the descriptor.
        Put(central, 0x02014b50, 4);
        Put(central, 0x0314, 2);  // made by: Unix
        Put(central, 20, 2);
        Put(central, 0x0808, 2);
        Put(central, 8, 2);
        Put(central, 0x7000, 2);
        Put(central, 0x5a21, 2);
        Put(central, crc, 4);
        Put(central, static_cast<uint32_t>(data.size()), 4);
        Put(central, static_cast<uint32_t>(text.size()), 4);
        Put(central, static_cast<uint32_t>(name.size()), 2);
        Put(central, 0, 2);  // extra
        Put(central, 0, 2);  // comment
        Put(central, 0, 2);  // disk
        Put(central, 0, 2);  // internal attributes
        Put(central, 0, 4);  // external attributes
        Put(central, offset, 4);
        central.insert(central.end(), name.begin(), name.end());
    }
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    // The end record closes the archive. The number of entries is written twice, once for this
    // disk and once in total, followed by the size and the offset of the directory.
    Put(out, 0x06054b50, 4);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, static_cast<uint32_t>(entries.size()), 2);
    Put(out, static_cast<uint32_t>(entries.size()), 2);
    Put(out, static_cast<uint32_t>(central.size()), 4);
    Put(out, centralOffset, 4);
    Put(out, 0, 2);
    return out;
}

// The local header's modification time of the named entry, set apart from the central one.
void ChangeLocalTime(std::vector<uint8_t>& zip, std::string_view name) {
    // Goes through the bytes one by one looking for a local header signature. The fixed part of
    // that header is 30 bytes long, with the name's length at offset 26 and the name itself right
    // behind it.
    for (size_t at = 0; at + 30 <= zip.size(); ++at) {
        if (std::memcmp(&zip[at], "PK\x03\x04", 4) != 0) continue;
        size_t length = zip[at + 26] | (zip[at + 27] << 8);
        if (length == name.size() && std::memcmp(&zip[at + 30], name.data(), length) == 0) {
            // Offset 10 is the low byte of the modification time. XOR with a nonzero value changes
            // the byte whatever it was, so the header is certain to differ from before.
            zip[at + 10] ^= 0x5A;
            return;
        }
    }
    throw std::runtime_error("no local header of " + std::string(name));
}

// Archives that every other reader opens open here too: the reader does not
// hold the local headers to the central directory's copy.
TEST(ZipArchiveTest, ReadsArchivesWhoseLocalHeadersDifferFromTheDirectory) {
    const std::string chapter = Repeated("<p>Call me Ishmael.</p>", 300);
    {
        SCOPED_TRACE("local time differs");
        auto bytes = ZipWriter().Add("mimetype", "application/epub+zip", ZipWriter::Store).Add("ch1.xhtml", chapter).Bytes();
        ChangeLocalTime(bytes, "ch1.xhtml");
        ChangeLocalTime(bytes, "mimetype");
        ZipArchive archive(bytes);
        EXPECT_EQ(AsText(archive.ReadEntry(0, 1 << 20)), "application/epub+zip");
        EXPECT_EQ(AsText(archive.ReadEntry(1, 1 << 20)), chapter);
    }
    {
        SCOPED_TRACE("data descriptors");
        auto bytes = DataDescriptorArchive({{"mimetype", "application/epub+zip"}, {"OEBPS/ch1.xhtml", chapter}});
        ZipArchive archive(bytes);
        EXPECT_EQ(archive.EntryNames(), (std::vector<std::string>{"mimetype", "OEBPS/ch1.xhtml"}));
        EXPECT_EQ(AsText(archive.ReadEntry(0, 1 << 20)), "application/epub+zip");
        EXPECT_EQ(AsText(archive.ReadEntry(1, 1 << 20)), chapter);
    }
}

// A book as a whole may not inflate past its cap, however its entries share it out.
TEST(ZipArchiveTest, InflatedBytesOfTheWholeArchiveAreCapped) {
    const std::string part(60000, 'z');
    auto bytes = ZipWriter().Add("a", part).Add("b", part).Add("c", part).Bytes();
    // The second argument caps the sum over all entries. Two parts of 60,000 bytes make 120,000
    // and pass; the third would bring the sum to 180,000, past 150,000. The limit given to
    // ReadEntry is far larger, so it cannot be the one that refuses.
    ZipArchive archive(bytes, 150000);
    EXPECT_EQ(archive.ReadEntry(0, 1 << 20).size(), part.size());
    EXPECT_EQ(archive.ReadEntry(1, 1 << 20).size(), part.size());
    try {
        archive.ReadEntry(2, 1 << 20);
        ADD_FAILURE() << "read past the cap";
    } catch (const BookFormatException& e) {
        EXPECT_NE(std::string(e.what()).find("150000"), std::string::npos) << e.what();
    }
}


// Two entries of one name: the book is read by the first, as the directory lists it.
TEST(ZipArchiveTest, DuplicateNamesAnswerTheFirstEntry) {
    // Built by hand because libzip refuses to add a second entry under a name that is already
    // there.
    auto bytes = DataDescriptorArchive({{"OEBPS/ch.xhtml", "first"}, {"OEBPS/ch.xhtml", "second"}});
    auto content = std::make_shared<ByteSpan::ByteArray>(bytes.begin(), bytes.end());
    FileBookContainer container(ByteSpan(content), "application/epub+zip");
    EXPECT_EQ(container.EntryNames(), (std::vector<std::string>{"OEBPS/ch.xhtml", "OEBPS/ch.xhtml"}));
    std::optional<std::vector<uint8_t>> entry = container.GetEntryBytes("OEBPS/ch.xhtml");
    ASSERT_TRUE(entry);
    EXPECT_EQ(AsText(*entry), "first");
}

}  // namespace
}  // namespace Folionix
