/*
 * Checks which of the people named in an EPUB or FB2 book end up as authors on its library card. A
 * case wraps a metadata fragment into a whole book in memory; the one parameterised test writes
 * that book to a temporary folder, imports it, loads the card from the resulting package and
 * compares the names. Because the card is made from the imported package, choosing the authors,
 * turning the names round and carrying them through the package must all work for a case to pass.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/cards/BookCardFile.h"
#include "library/cards/LibraryState.h"
#include "platform/FileSystem.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/library/import/CorpusImport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// The metadata goes in verbatim, so it has to be well-formed XML. The dc prefix is declared around
// it, but opf is only the default namespace here: a fragment that writes opf:role must declare
// that prefix itself.
std::vector<uint8_t> Epub3(std::string_view metadata) {
    const std::string opf =
        R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">)"
        R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">urn:x</dc:identifier>)"
        R"(<dc:title>Two Hands</dc:title>)" +
        std::string(metadata) +
        R"(</metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>)"
        R"(<spine><itemref idref="c"/></spine></package>)";
    // The EPUB container format wants mimetype to be the first entry and uncompressed, hence its
    // place and the Store flag. The full-path in container.xml must match the name the package
    // document is added under.
    return Testing::ZipWriter()
        .Add("mimetype", "application/epub+zip", Testing::ZipWriter::Store)
        .Add("META-INF/container.xml",
             R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0"><rootfiles>)"
             R"(<rootfile full-path="OEBPS/book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .Add("OEBPS/book.opf", opf)
        .Add("OEBPS/c.xhtml", R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><p>Text</p></body></html>)")
        .Bytes();
}

std::vector<uint8_t> Fb2(std::string_view description) {
    const std::string text =
        R"(<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">)"
        R"(<description>)" +
        std::string(description) + R"(</description><body><section><p>Text</p></section></body></FictionBook>)";
    // The braces pick the iterator-pair constructor, which copies the text byte by byte.
    return {text.begin(), text.end()};
}

struct AuthorsCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    const char* fileName;
    std::vector<uint8_t> book;
    // The expected names in card order, family name first.
    std::vector<std::string> authors;
    // GoogleTest finds this by argument-dependent lookup; without it, a failure would print the
    // struct as raw bytes.
    friend void PrintTo(const AuthorsCase& c, std::ostream* out) { *out << c.name; }
};

class ImportedAuthorsTest : public ::testing::TestWithParam<AuthorsCase> {};

// What the library shows: the card made from the imported package.
TEST_P(ImportedAuthorsTest, TheCardListsTheBooksAuthors) {
    Testing::TestEnvironment env;
    Testing::TempFolder folder;
    const fs::path file = folder / GetParam().fileName;
    FileSystem::WriteFileAtomic(file, std::span<const uint8_t>(GetParam().book));
    StorageFolder package = env.Run(Testing::StartImport(file, StorageFolder(env.LocalFolder() / "library")));
    LibraryState state;
    std::shared_ptr<ABookCard> card =
        env.Run(LoadBookCardFromPackageAsync(nullptr, state, package, [](const std::string&) {}));
    ASSERT_TRUE(card);
    std::vector<std::string> authors;
    // A card may have no author list at all; that counts as an empty one, so such a card fails the
    // comparison below with a readable difference.
    for (const SValue& author : card->Authors().value_or(std::vector<SValue>{})) authors.push_back(author.value);
    EXPECT_EQ(authors, GetParam().authors);
}

// A creator without a role counts as an author: in the illustrator case Jane Doe has none and
// stays, while Ann Artist is refined to "ill" and drops out. Where both forms are present the
// attribute decides, so Tom Trans with opf:role "trl" is left out although a refinement calls him
// "aut". In FB2 the authors come from title-info alone.
INSTANTIATE_TEST_SUITE_P(
    Books, ImportedAuthorsTest,
    ::testing::Values(
        AuthorsCase{"Epub3CoAuthorsByRefinement", "two.epub",
                    Epub3(R"(<dc:creator id="a1">Jane Doe</dc:creator><dc:creator id="a2">Richard Roe</dc:creator>)"
                          R"(<meta refines="#a1" property="role" scheme="marc:relators">aut</meta>)"
                          R"(<meta refines="#a2" property="role" scheme="marc:relators">aut</meta>)"),
                    {"Doe, Jane", "Roe, Richard"}},
        AuthorsCase{"Epub3IllustratorByRefinementIsNoAuthor", "ill.epub",
                    Epub3(R"(<dc:creator id="a1">Jane Doe</dc:creator><dc:creator id="i1">Ann Artist</dc:creator>)"
                          R"(<meta refines="#i1" property="role" scheme="marc:relators">ill</meta>)"),
                    {"Doe, Jane"}},
        AuthorsCase{"Epub2RoleAttributeWinsOverARefinement", "opf.epub",
                    Epub3(R"(<dc:creator>Jane Doe</dc:creator>)"
                          R"(<dc:creator id="t1" xmlns:opf="http://www.idpf.org/2007/opf" opf:role="trl">Tom Trans</dc:creator>)"
                          R"(<meta refines="#t1" property="role" scheme="marc:relators">aut</meta>)"),
                    {"Doe, Jane"}},
        AuthorsCase{"Fb2DocumentInfoAuthorMadeTheFileNotTheBook", "book.fb2",
                    Fb2(R"(<title-info><author><first-name>Leo</first-name><last-name>Tolstoy</last-name></author>)"
                        R"(<book-title>War</book-title><lang>en</lang></title-info>)"
                        R"(<document-info><author><nickname>scanner42</nickname></author><id>x</id></document-info>)"),
                    {"Tolstoy, Leo"}},
        AuthorsCase{"Fb2TwoTitleInfoAuthors", "two.fb2",
                    Fb2(R"(<title-info><author><first-name>Ilya</first-name><last-name>Ilf</last-name></author>)"
                        R"(<author><first-name>Evgeny</first-name><last-name>Petrov</last-name></author>)"
                        R"(<book-title>Chairs</book-title></title-info>)"
                        R"(<document-info><author><nickname>maker</nickname></author></document-info>)"),
                    {"Ilf, Ilya", "Petrov, Evgeny"}}),
    [](const ::testing::TestParamInfo<AuthorsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Folionix
