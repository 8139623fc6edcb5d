/*
 * Runs real Mobipocket and KF8 books through the whole import and checks the package that each one
 * leaves on disk. Helpers gather the book files, start the import of one file and join the text of
 * its sections. The test drives each import to its end on one shared environment and library
 * folder, then loads the manifest back and judges title, language, sections and contents links.
 * Without the corpus folders the test is skipped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "library/ImportPipeline.h"
#include "library/package/BookManifest.h"
#include "library/package/MediaTypes.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> MobipocketFilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".mobi" || extension == ".azw3")) files.push_back(entry.path());
    }
    // directory_iterator gives entries in no set order, so the sort makes each run import the
    // books in the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

Task<StorageFolder> StartImport(const fs::path& file, const StorageFolder& library) {
    LocalSource source{std::nullopt, StorageFile(file), MimeTypeFromFileName(file.filename().string())};
    return ImportBookAsync(std::nullopt, DateTime(2014, 11, 1, 9, 0, 0), source, std::nullopt, library, false, false,
                           false);
}

std::string SectionsText(const fs::path& package, const BookManifest& manifest) {
    std::string text;
    // A manifest without a section list counts as an empty list and gives empty text.
    for (const std::string& section : manifest.Sections().value_or(std::vector<std::string>{}))
        text += Testing::ReadFileBytes(package / section);
    return text;
}

// Every Mobipocket and KF8 book of the corpus imports, except the encrypted
// one (the encrypted-book error) and the one whose record table is damaged
// (the format error); none crashes the engine.
TEST(MobiCorpusTest, EveryBookImportsOrEndsInItsErrorKind) {
    std::vector<fs::path> books;
    for (const char* name : {"mobi", "made-by-tools"}) {
        const fs::path folder = Testing::CorpusFolder() / name;
        // GTEST_SKIP returns from the test, so one missing folder skips the books of the other
        // folder too.
        if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
        for (const fs::path& file : MobipocketFilesIn(folder)) books.push_back(file);
    }
    Testing::TestEnvironment env;
    StorageFolder library(env.LocalFolder() / "library");

    for (const fs::path& file : books) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        if (name == "sample-drm-v1.mobi") {
            EXPECT_THROW(env.Run(StartImport(file, library)), BookEncryptedException);
            continue;
        }
        StorageFolder package;
        try {
            package = env.Run(StartImport(file, library));
        } catch (const BookFormatException& e) {
            if (name != "sample-invalid-indx.mobi") ADD_FAILURE() << "import failed: " << e.what();
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "import failed: " << e.what();
            continue;
        }
        std::shared_ptr<BookManifest> manifest = env.Run(BookManifest::LoadFromDeviceAsync(package));
        // ASSERT_TRUE leaves the whole test, so a book without a manifest also ends the check of
        // the books after it, while a failed EXPECT lets the loop go on.
        ASSERT_TRUE(manifest);
        EXPECT_FALSE(manifest->Title().empty());
        EXPECT_FALSE(manifest->Language().empty());
        ASSERT_TRUE(manifest->Sections());
        EXPECT_FALSE(manifest->Sections()->empty());
        const std::string sections = SectionsText(package.Path(), *manifest);
        // The style flows of a KF8 book are not text.
        EXPECT_EQ(sections.find("font-family"), std::string::npos);
        // These are KF8's internal resource links, which mean nothing in an imported section.
        EXPECT_EQ(sections.find("kindle:embed"), std::string::npos);

        // Every table-of-contents link lands on an anchor of its section.
        if (fs::is_regular_file(package.Path() / "TableOfContents.ncx")) {
            const std::string ncx = Testing::ReadFileBytes(package.Path() / "TableOfContents.ncx");
            // For src="Section3.xhtml#ch1" group 1 is Section3.xhtml and group 2 is ch1, so that
            // section must contain id="ch1". Links without a fragment do not match and are not
            // checked.
            static const std::regex link(R"re(src="(Section\d+\.xhtml)#([^"]+)")re");
            for (auto it = std::sregex_iterator(ncx.begin(), ncx.end(), link); it != std::sregex_iterator(); ++it) {
                const std::string section = Testing::ReadFileBytes(package.Path() / (*it)[1].str());
                EXPECT_NE(section.find("id=\"" + (*it)[2].str() + "\""), std::string::npos) << (*it)[0].str();
            }
        }
    }
}

}  // namespace
}  // namespace Folionix
