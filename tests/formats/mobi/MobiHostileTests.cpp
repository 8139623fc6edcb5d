#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "formats/mobi/MobiBook.h"
#include "formats/mobi/SectionCollection.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Damaged copies of the corpus books end in an error or in a package, never
// in a crash or a hang (the sanitizer build checks every read). The damage
// lands in record 0 and the records around the indexes, where the offsets,
// counts and record numbers are.
TEST(MobiHostileTest, DamagedBooksFailCleanly) {
    const fs::path folder = Testing::CorpusFolder() / "mobi";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    std::mt19937 random(13);
    int converted = 0, refused = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".mobi") continue;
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
                if (book) {
                    for (const char* name : {"package.opf", "toc.ncx", "content.html"}) book->PackageEntry(name);
                    ++converted;
                }
            } catch (const std::exception&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(converted + refused, 0);
}

}  // namespace
}  // namespace Folionix
