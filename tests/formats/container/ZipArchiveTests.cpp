#include "formats/container/ZipArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "tests/formats/container/ZipWriter.h"

namespace Folionix {
namespace {

using Testing::ZipWriter;

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Repeated(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ZipArchiveTest, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
    const std::string big = Repeated("All work and no play. ", 5000);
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
    EXPECT_TRUE(archive.ReadEntry(3, 0).empty());
    EXPECT_THROW(archive.ReadEntry(4, 1 << 20), std::out_of_range);
}

TEST(ZipArchiveTest, NamesThatAreNotUtf8AreReadAsCodePage437) {
    auto bytes = ZipWriter()
                     .Add("caf\x82.txt", "x")                  // 0x82 is "é" in code page 437
                     .Add("\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0.txt", "y")  // UTF-8 "книга"
                     .Bytes();
    ZipArchive archive(bytes);
    EXPECT_EQ(archive.EntryName(0), "caf\xc3\xa9.txt");
    EXPECT_EQ(archive.EntryName(1), "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0.txt");
}

TEST(ZipArchiveTest, EntriesThatCannotBeInflatedSafelyAreRefused) {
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
        auto bytes = ZipWriter().Add("bomb", zeros).Add("fits", std::string(cap, 'x')).Bytes();
        ZipArchive archive(bytes);
        EXPECT_THROW(archive.ReadEntry(0, cap), BookFormatException);
        // Exactly the cap passes.
        EXPECT_EQ(archive.ReadEntry(1, cap).size(), cap);
    }
    {
        // A declared size that lies small does not let the entry past the cap.
        auto bytes = ZipWriter().Add("bomb", zeros).Bytes();
        ZipWriter::Patch(bytes, "bomb", ZipWriter::Field::UncompressedSize, 10);
        ZipArchive archive(bytes);
        EXPECT_THROW(archive.ReadEntry(0, cap), BookFormatException);
    }
    {
        // A declared size far beyond the cap is refused before anything is allocated.
        auto bytes = ZipWriter().Add("huge", "tiny").Bytes();
        ZipWriter::Patch(bytes, "huge", ZipWriter::Field::UncompressedSize, 0xFFFFFFF0u);
        ZipArchive archive(bytes);
        EXPECT_THROW(archive.ReadEntry(0, cap), BookFormatException);
    }
}

TEST(ZipArchiveTest, BytesThatAreNoArchiveFailWithTheReadersError) {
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
    for (size_t length = 0; length <= bytes.size(); ++length) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            ZipArchive archive(prefix);
            ++opened;
            for (size_t i = 0; i < archive.EntryCount(); ++i) archive.ReadEntry(i, 1 << 20);
        } catch (const std::exception&) {
        }
    }
    EXPECT_GE(opened, 1);  // the whole archive
}

}  // namespace
}  // namespace Folionix
