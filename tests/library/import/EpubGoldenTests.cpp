/*
 * Imports the small sample book with fixed arguments and compares three files of the resulting
 * package byte for byte with copies in the test data folder. In update mode the same run writes
 * those copies and compares nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/import/ImportPipeline.h"
#include "platform/FileSystem.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Only the exact value "1" turns updating on. The null test comes first because a std::string must
// not be built from a null pointer.
bool UpdateGolden() {
    const char* value = std::getenv("FOLIONIX_UPDATE_GOLDEN");
    return value && std::string(value) == "1";
}

// The byte-exact files of a package that readers of packages made elsewhere
// rely on. Regenerate on purpose only: FOLIONIX_UPDATE_GOLDEN=1.
TEST(EpubGoldenTest, SmallBookGivesTheKnownPackageFiles) {
    Testing::TestEnvironment env;
    Testing::TempFolder sources;
    fs::path file = sources / "small.epub";
    std::vector<uint8_t> book = Testing::SampleEpubBytes();
    FileSystem::WriteFileAtomic(file, std::span<const uint8_t>(book));
    LocalSource source{std::nullopt, StorageFile(file), std::string("application/epub+zip")};

    // The import date is passed in, so it does not vary with the day of the run.
    StorageFolder package = env.Run(ImportBookAsync(std::nullopt, DateTime(2014, 11, 1, 9, 0, 0), source, std::nullopt,
                                                    StorageFolder(env.LocalFolder() / "library"), false, false, false));

    fs::path golden = Testing::TestDataFolder() / "library" / "golden-epub";
    for (const char* name : {"BookLayout.json", "TableOfContents.ncx", "Section0.xhtml"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(package.Path() / name));
        std::string actual = FileSystem::ReadFile(package.Path() / name);
        if (UpdateGolden()) {
            fs::create_directories(golden);
            FileSystem::WriteFileAtomic(golden / name, actual);
            // Skips the comparison, which would only read back what was just written.
            continue;
        }
        // Ends the test before the read below, so a missing file is reported with the way to
        // create it.
        ASSERT_TRUE(fs::is_regular_file(golden / name)) << "missing golden file; run with FOLIONIX_UPDATE_GOLDEN=1";
        EXPECT_EQ(actual, FileSystem::ReadFile(golden / name));
    }
}

}  // namespace
}  // namespace Folionix
