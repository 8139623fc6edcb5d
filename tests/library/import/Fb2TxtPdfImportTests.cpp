/*
 * Runs real book files through the import and checks the package folder that comes out. The
 * parameterized test walks one corpus folder per format, imports each file into a shared library,
 * reads the manifest back to choose the checks for that format, then imports the file again to
 * prove that the package is found rather than rebuilt. The other test builds its own small inputs,
 * so it needs no corpus.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "formats/BookLayout.h"
#include "formats/FormatErrors.h"
#include "library/import/ImportPipeline.h"
#include "library/package/BookManifest.h"
#include "library/package/MediaTypes.h"
#include "platform/FileSystem.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/library/import/CorpusImport.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

using Testing::FilesIn;
using Testing::StartImport;

class CorpusImportTest : public ::testing::TestWithParam<const char*> {};

// Each book becomes a complete package or ends in the format (or encrypted
// book) error; imported again it answers the same package, with the
// reader's marks still there.
TEST_P(CorpusImportTest, EveryBookImportsOrFailsClearlyAndImportsAgainIntoTheSamePackage) {
    const fs::path folder = Testing::CorpusFolder() / GetParam();
    // GTEST_SKIP leaves the test body, so a machine without the corpus reports a skip instead of a
    // failure.
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    Testing::TestEnvironment env;
    StorageFolder library(env.LocalFolder() / "library");
    int imported = 0;
    for (const fs::path& file : FilesIn(folder, true)) {
        SCOPED_TRACE(file.filename().string());
        StorageFolder package;
        try {
            package = env.Run(StartImport(file, library));
        } catch (const BookFormatException&) {
            continue;
        } catch (const BookEncryptedException&) {
            continue;
        } catch (const std::exception& e) {
            // Any other exception is a real failure, but it is recorded without stopping, so the
            // rest of the folder still runs.
            ADD_FAILURE() << "import failed: " << e.what();
            continue;
        }
        ++imported;
        std::shared_ptr<BookManifest> manifest = env.Run(BookManifest::LoadFromDeviceAsync(package));
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(manifest->Sections());
        if (manifest->PackageFormat() == "application/pdf") {
            // "PDF" is a marker and not a file name, which is why the section loop below passes
            // over it.
            EXPECT_EQ(*manifest->Sections(), (std::vector<std::string>{"PDF"}));
            EXPECT_TRUE(fs::is_regular_file(package.Path() / "CoverImage.png"));
        } else if (manifest->PackageFormat() == "application/fb2+zip") {
            std::optional<BookLayout> layout = env.Run(ReadBookLayoutAsync(package));
            ASSERT_TRUE(layout);
            ASSERT_TRUE(layout->CharacterCounts);
            EXPECT_EQ(layout->CharacterCounts->size(), manifest->Sections()->size());
            // The manifest's size is the sum of the section counts as decimal text: counts of 120
            // and 80 must give "200". Starting from int64_t{0} makes accumulate add in 64 bits.
            EXPECT_EQ(manifest->Size(), std::to_string(std::accumulate(layout->CharacterCounts->begin(),
                                                                       layout->CharacterCounts->end(), int64_t{0})));
            EXPECT_TRUE(fs::is_regular_file(package.Path() / "TableOfContents.ncx"));
        }
        for (const std::string& section : *manifest->Sections()) {
            if (section != "PDF") {
                EXPECT_TRUE(fs::is_regular_file(package.Path() / section)) << section;
            }
        }

        // Written between the two imports: a second import that replaced the folder without
        // carrying this file over would lose it.
        FileSystem::WriteFileAtomic(package.Path() / "Marks.json", std::string_view("[]"));
        StorageFolder again = env.Run(StartImport(file, library));
        EXPECT_EQ(again.Path(), package.Path());
        EXPECT_EQ(FileSystem::ReadFile(again.Path() / "Marks.json"), "[]");
    }
    // Format errors are accepted above, so without this a folder in which each book fails would
    // pass.
    EXPECT_GT(imported, 0);
}

TEST(Fb2TxtPdfImportTest, ZippedTextImportsAndMalformedFictionBookIsAFormatError) {
    Testing::TestEnvironment env;
    StorageFolder library(env.LocalFolder() / "library");
    const fs::path sources = env.DataFolder() / "sources";
    fs::create_directories(sources);

    // The text sits in a subfolder of the archive; its two lines become two paragraphs of one
    // section.
    const std::vector<uint8_t> zip = Testing::ZipWriter().Add("notes/story.txt", "First line\nSecond").Bytes();
    FileSystem::WriteFileAtomic(sources / "story.txt.zip", std::span<const uint8_t>(zip));
    StorageFolder package = env.Run(StartImport(sources / "story.txt.zip", library));
    EXPECT_EQ(FileSystem::ReadFile(package.Path() / "Section0.xhtml"),
              "<section><p>First line</p><p>Second</p></section>");

    FileSystem::WriteFileAtomic(sources / "broken.fb2", std::string_view("<FictionBook><body><p>never closed"));
    EXPECT_THROW(env.Run(StartImport(sources / "broken.fb2", library)), BookFormatException);
}

INSTANTIATE_TEST_SUITE_P(Folders, CorpusImportTest, ::testing::Values("fb2", "txt", "pdf"));

}  // namespace
}  // namespace Folionix
