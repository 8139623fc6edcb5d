#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "formats/mobi/MobiHeader.h"
#include "formats/mobi/SectionCollection.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

ByteSpan::ByteArrayPtr ReadBook(const fs::path& path) {
    std::string bytes = Testing::ReadFileBytes(path);
    return std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end());
}

// The decompressed texts were made by another reader: an independent check
// of the three decompressors and the trailing-entry rules.
TEST(MobiTextCorpusTest, DecompressedTextsEqualThoseOfAnotherReader) {
    const fs::path folder = Testing::CorpusFolder() / "mobi" / "decompressed-text";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path book = folder.parent_path() / (entry.path().stem().string() + ".mobi");
        SCOPED_TRACE(book.filename().string());
        if (!fs::is_regular_file(book)) continue;
        std::optional<SectionCollection> sections = SectionCollection::TryOpen(ReadBook(book));
        ASSERT_TRUE(sections);
        // Of a book with an old-style and a KF8 part, the other reader dumps the KF8 part.
        int32_t headerRecord = 0;
        for (int32_t i = 0; i + 1 < sections->Count(); ++i)
            if (MobiBytes::BytesEqualAscii(sections->Record(i), "BOUNDARY")) {
                headerRecord = i + 1;
                break;
            }
        MobiHeader header(*sections, headerRecord);
        // Encrypted text is never decrypted.
        if (header.IsEncrypted()) continue;
        const ByteSpan text = ReadMobiText(header);
        const std::string expected = Testing::ReadFileBytes(entry.path());
        EXPECT_EQ(text.Length(), static_cast<int32_t>(expected.size()));
        EXPECT_TRUE(MobiBytes::AsChars(text) == expected);
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

}  // namespace
}  // namespace Folionix
