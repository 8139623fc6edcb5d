#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "library/import/ImportPipeline.h"
#include "library/package/BookManifest.h"
#include "library/package/MediaTypes.h"
#include "platform/FileSystem.h"
#include "platform/Regex.h"
#include "platform/XmlDocument.h"
#include "tests/formats/mobi/MobiTestBooks.h"
#include "tests/library/import/CorpusImport.h"
#include "tests/support/TempFolder.h"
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
    std::sort(files.begin(), files.end());
    return files;
}

using Testing::StartImport;

// Imports the bytes as the book file of that path; the package and its manifest.
std::pair<StorageFolder, std::shared_ptr<BookManifest>> ImportBytes(Testing::TestEnvironment& env, const fs::path& file,
                                                                    std::span<const uint8_t> bytes) {
    FileSystem::WriteFileAtomic(file, bytes);
    StorageFolder package = env.Run(StartImport(file, StorageFolder(env.LocalFolder() / "library")));
    std::shared_ptr<BookManifest> manifest = env.Run(BookManifest::LoadFromDeviceAsync(package));
    return {package, manifest};
}

std::string SectionsText(const fs::path& package, const BookManifest& manifest) {
    std::string text;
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
        ASSERT_TRUE(manifest);
        EXPECT_FALSE(manifest->Title().empty());
        EXPECT_FALSE(manifest->Language().empty());
        ASSERT_TRUE(manifest->Sections());
        EXPECT_FALSE(manifest->Sections()->empty());
        const std::string sections = SectionsText(package.Path(), *manifest);
        // The style flows of a KF8 book are not text.
        EXPECT_EQ(sections.find("font-family"), std::string::npos);
        EXPECT_EQ(sections.find("kindle:embed"), std::string::npos);

        if (name == "sample-cp1252.mobi") {
            ASSERT_TRUE(manifest->Authors());
            ASSERT_EQ(manifest->Authors()->size(), 1u);
            EXPECT_EQ(manifest->Authors()->front().Name.value_or(""), "Bartek Fabiszewski");
            EXPECT_EQ(manifest->Language(), "en-us");
            // The cover names its image by the number counted from the first image record.
            EXPECT_EQ(manifest->CoverPageImage(), "ms-appdata:///local/library/B000000000000000000/Images/image1.jpeg");
            EXPECT_TRUE(fs::is_regular_file(package.Path() / "Images" / "image1.jpeg"));
            // Images are shown inline in the sections.
            EXPECT_NE(sections.find("data:image/jpeg;base64,"), std::string::npos);
        }

        // Every table-of-contents link lands on an anchor of its section.
        if (fs::is_regular_file(package.Path() / "TableOfContents.ncx")) {
            const std::string ncx = Testing::ReadFileBytes(package.Path() / "TableOfContents.ncx");
            static const Regex link(R"re(src="(Section\d+\.xhtml)#([^"]+)")re");
            link.ForEach(ncx, [&](const Regex::Match& match) {
                const std::string section = Testing::ReadFileBytes(package.Path() / std::string(match.GroupText(1)));
                EXPECT_NE(section.find("id=\"" + std::string(match.GroupText(2)) + "\""), std::string::npos)
                    << match.GroupText(0);
            });
        }
    }
}

// A PalmDOC book keeps its reading position where a MOBI book keeps its
// encryption type: a book put down part-way through is no encrypted book,
// and it imports with the same text as at its start.
TEST(MobiCorpusTest, APalmdocBookWithAReadingPositionImportsWithAllItsText) {
    SKIP_WITHOUT_CORPUS("mobi");
    const std::string original = Testing::ReadFileBytes(Testing::CorpusFolder() / "mobi" / "sample-textread.mobi");
    ASSERT_GT(original.size(), 86u);
    // Record 0 starts where the first entry of the record table points.
    const size_t record0 = (static_cast<uint8_t>(original[78]) << 24) | (static_cast<uint8_t>(original[79]) << 16) |
                           (static_cast<uint8_t>(original[80]) << 8) | static_cast<uint8_t>(original[81]);
    std::string moved = original;
    Testing::PutU32(moved, record0 + 12, 0x00012345);
    ASSERT_EQ(moved.size(), original.size());

    Testing::TestEnvironment env;
    Testing::TempFolder folder;
    std::string texts[2];
    int i = 0;
    const std::string* books[] = {&original, &moved};
    for (const std::string* bytes : books) {
        auto [package, manifest] =
            ImportBytes(env, folder / ("book" + std::to_string(i) + ".mobi"),
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
        ASSERT_TRUE(manifest);
        texts[i++] = SectionsText(package.Path(), *manifest);
    }
    EXPECT_GT(texts[0].size(), 80'000u);
    EXPECT_EQ(texts[1], texts[0]);
}

// Mobipocket page and dictionary markup uses its prefixes undeclared; the
// section files declare them, so they read as XML with namespaces.
TEST(MobiImportTest, PageAndDictionaryMarkupIsDeclaredInTheSectionFiles) {
    Testing::MobiRecord0 record0;
    const std::string text =
        "<html><head></head><body><mbp:frameset><p>a</p></mbp:frameset>"
        "<idx:entry><idx:orth value=\"w\">word</idx:orth></idx:entry></body></html>";
    auto bytes = Testing::PalmDatabase("BOOKMOBI", {record0.Bytes(), text, std::string("\xE9\x8E\x0D\x0A", 4)});
    Testing::TestEnvironment env;
    Testing::TempFolder folder;
    auto [package, manifest] = ImportBytes(env, folder / "dictionary.mobi", std::span<const uint8_t>(*bytes));
    ASSERT_TRUE(manifest);
    const std::string sections = SectionsText(package.Path(), *manifest);
    EXPECT_NE(sections.find("<idx:orth>word</idx:orth>"), std::string::npos) << sections;
    EXPECT_NE(sections.find("<mbp:frameset xmlns:mbp="), std::string::npos) << sections;
    XmlDocument parsed = XmlDocument::Load(sections);
    EXPECT_FALSE(parsed.HasUndeclaredPrefixes()) << sections;
}

// The manifest of a converted book carries what the book's header and EXTH
// records say.
TEST(MobiImportTest, TheManifestCarriesTheBookMetadata) {
    Testing::MobiRecord0 record0;
    record0.fullName = "Tom & Jerry";
    record0.locale = 0x0407;  // German
    record0.firstImage = 2;
    record0.exth = {{100, "Jane Doe"}, {101, "The Press"}, {103, "A <b>bold</b> book"}, {105, "Fiction"},
                    {105, "Cats"}, {110, "FIC000000"}, {201, std::string("\0\0\0\0", 4)}};
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(64, 'j');
    auto bytes = Testing::PalmDatabase("BOOKMOBI", {record0.Bytes(), "<html><head></head><body><p>A book</p></body></html>",
                                                    jpeg, std::string("\xE9\x8E\x0D\x0A", 4)});
    Testing::TestEnvironment env;
    Testing::TempFolder folder;
    auto [package, manifest] = ImportBytes(env, folder / "book.mobi", std::span<const uint8_t>(*bytes));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "Tom & Jerry");
    EXPECT_EQ(manifest->Language(), "de");
    EXPECT_EQ(manifest->Description(), "A <b>bold</b> book");
    EXPECT_EQ(manifest->Genres(), (std::vector<std::string>{"Fiction", "Cats"}));
    ASSERT_TRUE(manifest->Authors());
    EXPECT_EQ(manifest->Authors()->front().Name.value_or(""), "Jane Doe");
    EXPECT_EQ(manifest->CoverPageImage(), "ms-appdata:///local/library/B000000000000000000/Images/image0.jpeg");
    EXPECT_EQ(Testing::ReadFileBytes(package.Path() / "Images" / "image0.jpeg"), jpeg);
}

}  // namespace
}  // namespace Folionix
