#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/import/ImportPipeline.h"
#include "library/package/BookManifest.h"
#include "platform/XmlDocument.h"
#include "tests/library/import/CorpusImport.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// The page reads section files as HTML, but tools (and the search, which
// parses them as XML) need them well-formed with their namespaces: a prefix
// without its declaration makes the whole file unreadable as XML. A section
// file is a fragment, possibly of several top-level elements, so it is read
// inside a root element of its own.
TEST(SectionXmlCorpusTest, EverySectionFileTheCorpusBooksMakeParsesAsXmlWithNamespaces) {
    std::vector<fs::path> books;
    for (const char* name : {"epub", "epub-hostile", "fb2", "mobi", "made-by-tools", "txt"}) {
        const fs::path folder = Testing::CorpusFolder() / name;
        if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
        for (const fs::path& file : Testing::FilesIn(folder)) books.push_back(file);
    }
    Testing::TestEnvironment env;
    StorageFolder library(env.LocalFolder() / "library");

    int sections = 0;
    for (const fs::path& file : books) {
        SCOPED_TRACE(file.parent_path().filename().string() + "/" + file.filename().string());
        StorageFolder package;
        try {
            package = env.Run(Testing::StartImport(file, library));
        } catch (const std::exception&) {
            continue;  // the corpus tests of each format say which books must import
        }
        std::shared_ptr<BookManifest> manifest = env.Run(BookManifest::LoadFromDeviceAsync(package));
        ASSERT_TRUE(manifest);
        for (const std::string& section : manifest->Sections().value_or(std::vector<std::string>{})) {
            const fs::path path = package.Path() / section;
            if (!fs::is_regular_file(path)) continue;  // a PDF book's only section names no file
            SCOPED_TRACE(section);
            ++sections;
            try {
                XmlDocument document = XmlDocument::Load("<root>" + Testing::ReadFileBytes(path) + "</root>");
                for (const XmlDocument::UndeclaredPrefix& prefix : document.UndeclaredPrefixes())
                    ADD_FAILURE() << "undeclared prefix " << prefix.prefix << " at line " << prefix.line;
            } catch (const XmlException& e) {
                ADD_FAILURE() << "not well-formed: " << e.what();
            }
        }
    }
    EXPECT_GT(sections, 0);
}

}  // namespace
}  // namespace Folionix
