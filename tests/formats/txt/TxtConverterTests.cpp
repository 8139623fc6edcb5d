/*
 * Checks how plain text becomes a book: its paragraphs, section files, title and cover, and the
 * error for a container with no text entry. The fixture puts the text in an in-memory container,
 * and Make builds a converter over it without running it, so a test can step through ReadParagraph
 * itself. Convert also runs ConvertBook to its end on the test environment, after which the tests
 * look at Builder() and at the files in the work folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/txt/TxtConverter.h"
#include "platform/FileSystem.h"
#include "tests/formats/MemoryBookContainer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

class TxtConverterTest : public ::testing::Test {
protected:
    fs::path Folder() const { return env_.LocalFolder() / "work"; }

    // The container lives in the fixture because the converter is built over it and used after
    // this method returns. A second call destroys the earlier container, so finish with one
    // converter before making the next.
    std::unique_ptr<TxtConverter> Make(std::string_view text, std::string fileName = "book.txt",
                                       std::optional<std::string> externalCover = std::nullopt) {
        fs::create_directories(Folder());
        container_ = std::make_unique<Testing::MemoryBookContainer>("text/plain");
        container_->Add(fileName, text);
        return std::make_unique<TxtConverter>(std::nullopt, fileName, std::move(externalCover), *container_,
                                              StorageFolder(Folder()), false, DateTime(2014, 11, 1, 9, 0, 0));
    }
    std::unique_ptr<TxtConverter> Convert(std::string_view text, std::string fileName = "book.txt") {
        auto converter = Make(text, std::move(fileName));
        env_.Run(converter->ConvertBook());
        return converter;
    }
    std::string Read(std::string_view name) const { return FileSystem::ReadFile(Folder() / std::string(name)); }

    Testing::TestEnvironment env_;
    std::unique_ptr<Testing::MemoryBookContainer> container_;
};

TEST_F(TxtConverterTest, EveryLineIsAParagraphWithItsLeadingBlanksKept) {
    // Leading spaces become no-break spaces, but a leading tab and trailing blanks stay as they
    // are. CR LF, a lone CR and a lone LF each end one line, and the last line needs no line end.
    auto converter = Make("   Hello\r\n\tTab  \rlast\n\nend");
    std::vector<std::string> paragraphs;
    while (converter->ReadParagraph()) paragraphs.push_back(converter->Paragraph());
    EXPECT_EQ(paragraphs, (std::vector<std::string>{"\u00A0\u00A0\u00A0Hello", "\tTab  ", "last", "", "end"}));
}

TEST_F(TxtConverterTest, SectionsAreFlushedPast80000Characters) {
    std::string text;
    // The paragraph that takes a section past 80000 characters closes it: 80 lines make exactly
    // 80000, which is not yet past, so the 81st ends the section. 200 lines thus split into 81, 81
    // and 38. Size leaves out the line ends.
    for (int i = 0; i < 200; ++i) text += std::string(1000, 'x') + "\n";
    auto converter = Convert(text);
    EXPECT_EQ(converter->Builder().Sections,
              (std::vector<std::string>{"Section0.xhtml", "Section1.xhtml", "Section2.xhtml"}));
    EXPECT_EQ(converter->Builder().Size, 200'000);
    auto countParagraphs = [&](std::string_view name) {
        const std::string section = Read(name);
        size_t count = 0;
        for (size_t at = section.find("<p>"); at != std::string::npos; at = section.find("<p>", at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(countParagraphs("Section0.xhtml"), 81u);
    EXPECT_EQ(countParagraphs("Section1.xhtml"), 81u);
    EXPECT_EQ(countParagraphs("Section2.xhtml"), 38u);
    EXPECT_TRUE(Read("Section0.xhtml").starts_with("<section><p>xxx"));
    EXPECT_FALSE(fs::exists(Folder() / "BookLayout.json"));
    EXPECT_FALSE(fs::exists(Folder() / "TableOfContents.ncx"));
}

TEST_F(TxtConverterTest, AnEmptyTextOrOneOfEmptyLinesWritesNoSection) {
    for (std::string_view text : {"", "\n\n\r\n"}) {
        auto converter = Convert(text);
        EXPECT_TRUE(converter->Builder().Sections.empty());
        EXPECT_FALSE(fs::exists(Folder() / "Section0.xhtml"));
        EXPECT_TRUE(fs::exists(Folder() / "BookManifest.json"));
    }
}

TEST_F(TxtConverterTest, ControlCharactersAndMarkupDoNotFailTheBook) {
    // The form feed is dropped and does not end a paragraph, so the two pages run together. The
    // 0x01 byte goes too, while markup characters are escaped.
    Convert("Page one\fPage <two> & more\x01\n");
    EXPECT_EQ(Read("Section0.xhtml"), "<section><p>Page onePage &lt;two&gt; &amp; more</p></section>");
}

TEST_F(TxtConverterTest, TheTitleComesFromTheFileName) {
    EXPECT_EQ(TxtConverter::TitleFromFileName("my_book-part.1.txt"), "my book part 1");
    auto converter = Convert("x", "quote\"d.txt");
    // The builder holds the title with its quote already escaped by a backslash.
    EXPECT_EQ(converter->Builder().Title, "quote\\\"d");
    EXPECT_TRUE(converter->Builder().CoverPageImage.empty());
}

TEST_F(TxtConverterTest, AnExternalCoverIsSavedWhenTheImportNamesOne) {
    Testing::LoopbackServer server;
    server.Respond("/cover.png", 200, "\x89PNG-bytes", "image/png");
    auto converter = Make("text", "book.txt", server.Url("/cover.png"));
    env_.Run(converter->ConvertBook());
    EXPECT_EQ(converter->Builder().CoverPageImage,
              "ms-appdata:///local/library/B000000000000000000/ExternalCover.png");
    EXPECT_EQ(Read("ExternalCover.png"), "\x89PNG-bytes");

    // A cover that cannot be fetched leaves the book without one.
    fs::remove_all(Folder());
    // The server has no response set for this path. The folder was emptied first, so the files
    // checked below can only come from this second run.
    auto uncovered = Make("text", "book.txt", server.Url("/missing.png"));
    env_.Run(uncovered->ConvertBook());
    EXPECT_TRUE(fs::exists(Folder() / "Section0.xhtml"));
    EXPECT_EQ(Read("BookManifest.json").find("coverPageImage"), std::string::npos);
}

TEST_F(TxtConverterTest, AContainerWithoutTextFailsWithTheMissingEntry) {
    fs::create_directories(Folder());
    Testing::MemoryBookContainer container("application/txt+zip");
    container.Add("readme.md", "x");
    try {
        // The constructor itself looks for the text entry, so the error comes before any
        // ConvertBook call.
        TxtConverter converter(std::nullopt, std::string("b.zip"), std::nullopt, container, StorageFolder(Folder()),
                               false, DateTime(2014, 11, 1, 9, 0, 0));
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Entry is missing *.txt");
    }
}

}  // namespace
}  // namespace Folionix
