/*
 * Imports the books of two corpus folders one after another through StartImport, each test into
 * one library shared by its books. Ordinary books must all give a package whose manifest and
 * layout agree with each other. Hostile books may fail, so that test instead compares snapshots of
 * the surrounding folders taken before the first import and after the last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "formats/BookLayout.h"
#include "library/import/ImportPipeline.h"
#include "library/package/BookManifest.h"
#include "library/package/MediaTypes.h"
#include "platform/FileSystem.h"
#include "tests/library/import/CorpusImport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

using Testing::FilesIn;
using Testing::StartImport;

TEST(EpubCorpusTest, EveryBookImportsIntoACompletePackage) {
    SKIP_WITHOUT_CORPUS("epub");
    fs::path folder = Testing::CorpusFolder() / "epub";
    Testing::TestEnvironment env;
    StorageFolder library(env.LocalFolder() / "library");

    for (const fs::path& file : FilesIn(folder)) {
        SCOPED_TRACE(file.filename().string());
        StorageFolder package;
        try {
            package = env.Run(StartImport(file, library));
        } catch (const std::exception& e) {
            // A failed import is recorded and the walk goes on, so one run reports each book that
            // fails. The assertions further down end the whole test instead, because the lines
            // after them dereference what they check.
            ADD_FAILURE() << "import failed: " << e.what();
            continue;
        }
        for (const char* name : {"BookManifest.json", "BookLayout.json", "Section0.xhtml"})
            EXPECT_TRUE(fs::is_regular_file(package.Path() / name)) << name;
        std::shared_ptr<BookManifest> manifest = env.Run(BookManifest::LoadFromDeviceAsync(package));
        std::optional<BookLayout> layout = env.Run(ReadBookLayoutAsync(package));
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(layout);
        ASSERT_TRUE(layout->CharacterCounts);
        // The type of the start value is the type of the sum; a plain 0 would add up in int.
        int64_t characters = std::accumulate(layout->CharacterCounts->begin(), layout->CharacterCounts->end(), int64_t{0});
        // The manifest keeps its size as text: counts of 1200 and 800 must give "2000".
        EXPECT_EQ(manifest->Size(), std::to_string(characters));
        ASSERT_TRUE(manifest->Sections());
        EXPECT_EQ(manifest->Sections()->size(), layout->CharacterCounts->size());
    }
}

// Every file below the root, by relative path, with its size; the folder
// below `skip` is left out.
std::map<std::string, uintmax_t> Snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, uintmax_t> entries;
    // The iterator is written out because disable_recursion_pending is called on it, which a
    // range-for would hide. The call must come before the next increment, which would otherwise
    // enter the folder.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code error;
        // Folders are listed with size 0, so a stray empty folder changes the snapshot too.
        uintmax_t size = it->is_regular_file(error) ? it->file_size(error) : 0;
        entries[fs::relative(it->path(), root).string()] = size;
    }
    return entries;
}

// Hostile books end in an error or in a package, and nothing lands outside
// the library folder. The library sits deep inside a folder of the test's
// own, so a name climbing out with "../" lands where the snapshot sees it.
TEST(EpubCorpusTest, HostileBooksFailOrImportWithoutWritingOutsideTheLibrary) {
    SKIP_WITHOUT_CORPUS("epub-hostile");
    fs::path folder = Testing::CorpusFolder() / "epub-hostile";
    Testing::TestEnvironment env;
    Testing::TempFolder root;
    // The library lies eight levels down, so a name with eight "../" steps from it still lands
    // directly in root.
    fs::path libraryPath = root / "a" / "b" / "c" / "d" / "e" / "f" / "local" / "library";
    fs::create_directories(libraryPath);
    StorageFolder library(libraryPath);
    // Taken after the folders are created, or the chain leading to the library would itself count
    // as a change.
    std::map<std::string, uintmax_t> before = Snapshot(root.Path(), libraryPath);
    std::map<std::string, uintmax_t> environmentBefore = Snapshot(env.DataFolder(), env.LocalFolder() / "library");

    int imported = 0;
    for (const fs::path& file : FilesIn(folder)) {
        SCOPED_TRACE(file.filename().string());
        try {
            StorageFolder package = env.Run(StartImport(file, library));
            EXPECT_EQ(package.Path().parent_path(), libraryPath);
            EXPECT_TRUE(fs::is_regular_file(package.Path() / "BookManifest.json"));
            ++imported;
        } catch (const std::exception&) {
            // A refusal is a sound answer to a hostile book.
        }
    }

    EXPECT_EQ(Snapshot(root.Path(), libraryPath), before);
    EXPECT_EQ(Snapshot(env.DataFolder(), env.LocalFolder() / "library"), environmentBefore);
    // Covers failed imports as well: no loose file may remain directly in the library.
    for (const auto& entry : fs::directory_iterator(libraryPath))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    // The count is only reported, since any number of refusals is acceptable.
    RecordProperty("imported", imported);
}

}  // namespace
}  // namespace Folionix
