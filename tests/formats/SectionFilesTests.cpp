/*
 * Checks that WriteTextSection turns a section element into a numbered XHTML file and records it
 * in the manifest builder. Write runs one such call over the fixture's shared folder and builder,
 * so successive calls in a test build on each other's numbering and size. Read then fetches the
 * raw bytes, which are compared whole.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/SectionFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

std::unique_ptr<XmlElement> Section(std::initializer_list<std::string> paragraphs) {
    auto section = std::make_unique<XmlElement>("section");
    for (const std::string& text : paragraphs) section->AppendElement("p").AppendText(text);
    return section;
}

TEST(SectionFileNameTest, NumbersWithoutPadding) {
    const std::pair<size_t, const char*> cases[] = {
        {0, "Section0.xhtml"}, {1, "Section1.xhtml"}, {10, "Section10.xhtml"}, {1234, "Section1234.xhtml"}};
    for (const auto& [number, name] : cases) EXPECT_EQ(SectionFileName(number), name);
}

class WriteTextSectionTest : public ::testing::Test {
protected:
    void Write(const XmlElement& section, int64_t count) {
        env.Run(WriteTextSection(folder, builder, section, count));
    }
    std::string Read(const char* name) const { return Testing::ReadFileBytes(temp / name); }

    Testing::TestEnvironment env;
    Testing::TempFolder temp;
    // Built from temp's path, so temp has to be declared before it.
    StorageFolder folder{temp.Path()};
    BookManifestBuilder builder{std::nullopt, std::string("book.txt"), std::nullopt, "TXT",
                                DateTime(2014, 11, 1, 12, 0, 0)};
};

TEST_F(WriteTextSectionTest, WritesNumberedFilesAndSkipsEmptySections) {
    // The count comes from the caller and is not derived from the text. Counts of 0 and -5 write
    // no file and use up no number, so "Last" lands in Section1.xhtml and the size is 30 + 4 = 34.
    Write(*Section({"One & two <three>", "\xC2\xA0indented \"quoted\""}), 30);
    Write(*Section({}), 0);
    Write(*Section({"never written"}), -5);
    Write(*Section({"Last"}), 4);

    EXPECT_EQ(builder.Sections, (std::vector<std::string>{"Section0.xhtml", "Section1.xhtml"}));
    EXPECT_EQ(builder.Size, 34);
    // No declaration, no byte-order mark, no line breaks added.
    EXPECT_EQ(Read("Section0.xhtml"),
              "<section><p>One &amp; two &lt;three&gt;</p><p>\xC2\xA0indented \"quoted\"</p></section>");
    EXPECT_EQ(Read("Section1.xhtml"), "<section><p>Last</p></section>");
    EXPECT_FALSE(std::filesystem::exists(temp / "Section2.xhtml"));
}

TEST_F(WriteTextSectionTest, ContinuesTheBuildersNumbering) {
    // Two names already listed make the next number 2, and the size grows from 100 to 105. The
    // file of that name on disk is overwritten in full, as the comparison of the whole content
    // shows.
    builder.Sections = {"Section0.xhtml", "Section1.xhtml"};
    builder.Size = 100;
    std::ofstream(temp / "Section2.xhtml") << "old content";
    Write(*Section({"third"}), 5);
    EXPECT_EQ(builder.Sections.back(), "Section2.xhtml");
    EXPECT_EQ(builder.Size, 105);
    EXPECT_EQ(Read("Section2.xhtml"), "<section><p>third</p></section>");
}

TEST_F(WriteTextSectionTest, DropsCharactersXmlCannotHold) {
    // Form feeds and other controls are common in plain texts.
    Write(*Section({"page\fbreak\x01\x1B", "tab\tkept\r\n", "bad \xFF byte"}), 20);
    // The carriage return is written as a character reference because an XML parser turns a raw CR
    // LF into a single LF. The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF
    // BD.
    EXPECT_EQ(Read("Section0.xhtml"),
              "<section><p>pagebreak</p><p>tab\tkept&#xD;\n</p><p>bad \xEF\xBF\xBD byte</p></section>");
}

}  // namespace
}  // namespace Folionix
