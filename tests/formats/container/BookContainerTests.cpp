/*
 * Checks how DetectBookContainer picks a container for a book from its bytes and file name, and
 * how the containers then answer requests for entries. The books are built in memory: ZipWriter
 * makes archives, PalmDatabase makes Palm files, and Share wraps the bytes for the containers.
 * SourceNamed supplies a file name and the media type derived from it. SectionCollection and
 * FileBookContainer are also tested directly, and the last tests run whole folders of books and
 * every prefix of a small archive through detection.
 */
#include "formats/container/BookContainers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "foundation/SafePath.h"
#include "formats/mobi/SectionCollection.h"
#include "library/package/MediaTypes.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

using Testing::ZipWriter;

// Takes the bytes by value, so a named vector is copied and can be changed or shared again
// afterwards, as the tests do with palm and fb2Zip.
ByteSpan::ByteArrayPtr Share(std::vector<uint8_t> bytes) {
    return std::make_shared<const ByteSpan::ByteArray>(std::move(bytes));
}
ByteSpan::ByteArrayPtr Share(std::string_view text) { return Share(std::vector<uint8_t>(text.begin(), text.end())); }

// Gives a missing entry a text of its own, so that it differs from an empty entry and shows up
// readably in a failed comparison.
std::string AsText(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// Only the name matters here: the tests hand the bytes over separately, and the media type follows
// from the same name.
LocalSource SourceNamed(const std::string& fileName) {
    return LocalSource{std::nullopt, StorageFile(std::filesystem::path("/books") / fileName),
                       MimeTypeFromFileName(fileName)};
}

std::string MediaTypeOf(const std::unique_ptr<ABookContainer>& container) {
    return container ? container->MediaType() : std::string("<none>");
}

// A Palm database: a 78-byte header, the record table, two bytes of gap, the records.
std::vector<uint8_t> PalmDatabase(std::string_view typeAndCreator, const std::vector<std::string>& records) {
    std::vector<uint8_t> bytes(78, 0);
    std::string name = "Test_Book";
    std::copy(name.begin(), name.end(), bytes.begin());
    // Type and creator are four characters each and fill bytes 60 to 67, as in "BOOKMOBI".
    std::copy(typeAndCreator.begin(), typeAndCreator.end(), bytes.begin() + 60);
    // The record count is a 16-bit number with the high byte first, like the offsets below.
    bytes[76] = static_cast<uint8_t>(records.size() >> 8);
    bytes[77] = static_cast<uint8_t>(records.size());
    // The first record starts after the header, eight table bytes per record and the gap: with two
    // records at 78 + 16 + 2 = 96.
    uint32_t offset = static_cast<uint32_t>(78 + 8 * records.size() + 2);
    for (size_t i = 0; i < records.size(); ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(offset >> shift));
        // The second half of a table entry is three zero bytes and the record's index.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(k == 3 ? i : 0));
        // An empty record does not move the offset, so it and the next record start at the same
        // place.
        offset += static_cast<uint32_t>(records[i].size());
    }
    // These two bytes are the gap already counted in the first offset. Both places have to change
    // together, or every record would be read from the wrong position.
    bytes.push_back(0);
    bytes.push_back(0);
    for (const std::string& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

// Overwrites the offset of one record in the table to make a malformed file. Table entries are
// eight bytes long, so the offset of record 1 fills bytes 86 to 89, high byte first.
void SetOffset(std::vector<uint8_t>& palm, size_t record, uint32_t offset) {
    for (int k = 0; k < 4; ++k) palm[78 + 8 * record + static_cast<size_t>(k)] = static_cast<uint8_t>(offset >> (24 - 8 * k));
}

TEST(DetectBookContainerTest, ZipArchivesAreKnownByTheirEntries) {
    struct Case {
        std::vector<std::string> entries;
        const char* expected;
    };
    // The kind of entry decides, not its place: an FB2, OPF or PDF entry wins over a text file
    // listed before it, and case is ignored. The last row has an entry named "fb2" without a dot,
    // which does not count as a book.
    const Case cases[] = {
        {{"book.txt", "book.fb2"}, "application/fb2+zip"},
        {{"images/a.png", "book.TXT", "OPS/Content.OPF", "b.pdf"}, "application/epub+zip"},
        {{"notes.txt", "Book.Pdf"}, "application/pdf+zip"},
        {{"dir/", "dir/story.txt"}, "application/txt+zip"},
        {{"a.png", "b.jpg", "fb2"}, "<none>"},
    };
    for (const Case& c : cases) {
        ZipWriter writer;
        for (const std::string& entry : c.entries) writer.Add(entry, "content of " + entry);
        // The name "download" has no extension, so the result has to come from the entries.
        auto container = DetectBookContainer(SourceNamed("download"), Share(writer.Bytes()));
        EXPECT_EQ(MediaTypeOf(container), c.expected) << c.entries.front();
    }
}

TEST(DetectBookContainerTest, SingleFileBooksAreKnownByName) {
    const std::string fb2 = "<FictionBook><body/></FictionBook>";
    auto container = DetectBookContainer(SourceNamed("Book.FB2"), Share(fb2));
    ASSERT_EQ(MediaTypeOf(container), "application/fb2+xml");
    // A single-file container answers only the pattern of its own format. Even the book's real
    // file name gives nothing.
    EXPECT_EQ(AsText(container->GetEntryBytes("*.fb2")), fb2);
    EXPECT_FALSE(container->GetEntryBytes("*.txt"));
    EXPECT_FALSE(container->GetEntryBytes("Book.FB2"));

    container = DetectBookContainer(SourceNamed("notes.txt"), Share("just text"));
    ASSERT_EQ(MediaTypeOf(container), "text/plain");
    EXPECT_EQ(AsText(container->GetEntryBytes("*.txt")), "just text");
    EXPECT_FALSE(container->GetEntryBytes("*.fb2"));

    container = DetectBookContainer(SourceNamed("paper.pdf"), Share("%PDF-1.4"));
    ASSERT_EQ(MediaTypeOf(container), "application/pdf");
    try {
        // A PDF is detected, but reading it through the container throws. ADD_FAILURE is reached
        // only if no exception comes.
        container->GetEntryBytes("*.pdf");
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "We are not supposed to use the book container for pdf. Initial file is used directly instead");
    }
}

// A ZIP named like a single-file book (a download saved as "x.pdf.zip",
// which names a PDF) is read by its entries.
TEST(DetectBookContainerTest, ZipNamedLikeASingleFileBookIsReadByContent) {
    auto zip = ZipWriter().Add("paper.pdf", "%PDF-1.4").Bytes();
    EXPECT_EQ(MediaTypeOf(DetectBookContainer(SourceNamed("paper.pdf.zip"), Share(zip))), "application/pdf+zip");
    auto fb2Zip = ZipWriter().Add("book.fb2", "<FictionBook/>").Bytes();
    EXPECT_EQ(MediaTypeOf(DetectBookContainer(SourceNamed("book.fb2"), Share(fb2Zip))), "application/fb2+zip");
    // The entries outweigh the name: an archive holding an FB2 file is found as such even when it
    // is called book.txt.
    EXPECT_EQ(MediaTypeOf(DetectBookContainer(SourceNamed("book.txt"), Share(fb2Zip))), "application/fb2+zip");
}

struct RootCase {
    const char* name;
    // A std::string, because the UTF-16 case contains zero bytes at which a C string would end.
    std::string bytes;
    bool fictionBook;
    // Makes GoogleTest print the case's name instead of the whole document.
    friend void PrintTo(const RootCase& c, std::ostream* out) { *out << c.name; }
};

class FictionBookByContentTest : public ::testing::TestWithParam<RootCase> {};

// A FictionBook document that its name or type does not announce (a
// download answered as "application/octet-stream" under no name) is known
// by its root element.
TEST_P(FictionBookByContentTest, IsKnownByItsRootElement) {
    // One name without an extension, one that says only XML, and one that speaks of an archive
    // although the bytes are bare XML. The outcome must be the same for all three.
    for (const char* name : {"download", "book.xml", "book.fb2.zip"}) {
        auto container = DetectBookContainer(SourceNamed(name), Share(GetParam().bytes));
        if (GetParam().fictionBook) {
            ASSERT_EQ(MediaTypeOf(container), "application/fb2+xml") << name;
            EXPECT_EQ(AsText(container->GetEntryBytes("*.fb2")), GetParam().bytes);
        } else {
            EXPECT_EQ(container, nullptr) << name;
        }
    }
}

// Writes the little-endian byte order mark and then each character followed by a zero byte, which
// is correct for ASCII only.
std::string Utf16Le(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    // The braces make a string of two characters. With parentheses, c would be taken as a count of
    // zero bytes.
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

// The prologue case puts a byte order mark, a comment, a processing instruction and a DOCTYPE
// before the root. The entity value "<b>" inside that DOCTYPE must be taken neither for the root
// nor for the end of the declaration. In the refused cases the name stands in text or in a
// comment, is part of a longer name, or follows a declaration that never closes. The case names
// become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Roots, FictionBookByContentTest,
    ::testing::Values(
        RootCase{"Bare", "<FictionBook><body/></FictionBook>", true},
        RootCase{"WithPrologue",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!-- made by hand -->"
                 "<?xml-stylesheet href=\"x\"?><!DOCTYPE FictionBook [<!ENTITY a \"<b>\">]>\n"
                 "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body/></FictionBook>",
                 true},
        RootCase{"Prefixed", "<fb:FictionBook xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\"/>", true},
        RootCase{"Utf16", Utf16Le("<?xml version=\"1.0\" encoding=\"utf-16\"?><FictionBook/>"), true},
        RootCase{"OtherRoot", "<?xml version=\"1.0\"?><html><body>FictionBook</body></html>", false},
        RootCase{"NameOnlyBeginsAlike", "<FictionBooks/>", false},
        RootCase{"RootInAComment", "<!-- <FictionBook> -->", false},
        RootCase{"UnclosedDeclaration", "<?xml version=\"1.0\" <FictionBook/>", false},
        RootCase{"TextFirst", "Once upon a time <FictionBook/>", false}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// Neither a Palm database nor a ZIP archive: no book the engine knows.
TEST(DetectBookContainerTest, BytesThatAreNeitherPalmNorZipAreNoBook) {
    // A familiar extension is not enough: without matching bytes the answer is null, not an
    // exception.
    for (std::string_view name : {"book", "book.epub", "book.azw3", "book.zip"})
        EXPECT_EQ(DetectBookContainer(SourceNamed(std::string(name)), Share("This is no archive at all.")), nullptr)
            << name;
}

TEST(DetectBookContainerTest, PalmDatabasesGoThroughTheMobipocketReader) {
    auto epub = ZipWriter().Add("mimetype", "application/epub+zip", ZipWriter::Store).Add("content.opf", "<package/>").Bytes();
    // The record starts with its four-letter mark and 12 filler bytes, 16 in all, and then holds a
    // complete EPUB archive.
    const std::string sourceRecord = "SRCS" + std::string(12, '\x01') + std::string(epub.begin(), epub.end());

    // A first record that is neither a MOBI nor a PalmDOC header is the
    // format error, whatever the other records hold.
    auto withSource = Share(PalmDatabase("BOOKMOBI", {"record zero", "text", sourceRecord, "SRCS second"}));
    EXPECT_THROW(DetectBookContainer(SourceNamed("book.azw3"), withSource), BookFormatException);
    EXPECT_THROW(DetectBookContainer(SourceNamed("book.prc"), Share(PalmDatabase("TEXtREAd", {"record zero", "text"}))),
                 BookFormatException);

    // A PalmDOC book is converted into the Mobipocket package.
    const std::string palmdoc("\0\1\0\0\0\0\0\x0b\0\1\x10\0\0\0\0\0", 16);
    auto converted = DetectBookContainer(SourceNamed("book.pdb"),
                                         Share(PalmDatabase("TEXtREAd", {palmdoc, "<p>a book</p>"})));
    ASSERT_EQ(MediaTypeOf(converted), "application/x-mobipocket-ebook");
    // The title is the name that PalmDatabase writes at the start of the file, since the text
    // itself names none.
    EXPECT_NE(AsText(converted->GetEntryBytes("*.opf")).find("<dc:title>Test_Book</dc:title>"), std::string::npos);
    EXPECT_EQ(converted->EntryName(), "package.opf");

    // A malformed record table is a format error.
    auto broken = PalmDatabase("BOOKMOBI", {"record zero", "text"});
    // Moves the start of the second record one byte beyond the end of the file.
    SetOffset(broken, 1, static_cast<uint32_t>(broken.size() + 1));
    EXPECT_THROW(DetectBookContainer(SourceNamed("book.mobi"), Share(broken)), BookFormatException);
}

TEST(SectionCollectionTest, ReadsTheRecordTableAndRefusesOffsetsOutsideTheFile) {
    // Three records put the first at 78 + 24 + 2 = 104. "zero" fills 104 to 107, the empty record
    // and "second" both start at 108, and the file ends at 114.
    auto palm = PalmDatabase("BOOKMOBI", {"zero", "", "second"});
    auto sections = SectionCollection::TryOpen(Share(palm));
    ASSERT_TRUE(sections);
    EXPECT_EQ(sections->TypeAndCreator(), "BOOKMOBI");
    // The name comes back with its padding, filling the whole field: 9 characters and 23 zero
    // bytes make 32.
    EXPECT_EQ(sections->Name(), std::string("Test_Book") + std::string(23, '\0'));
    ASSERT_EQ(sections->Count(), 3);
    // The offsets end with the file's size, which closes the last record: 114 - 108 gives the six
    // bytes of "second".
    EXPECT_EQ(sections->Offsets().back(), static_cast<int32_t>(palm.size()));
    EXPECT_EQ(sections->Record(0).ToString(), "zero");
    EXPECT_TRUE(sections->Record(1).IsEmpty());
    EXPECT_EQ(sections->Record(2).ToString(), "second");
    EXPECT_THROW(sections->Record(3), std::out_of_range);

    // An empty result means that this is no Palm book at all: here the file ends one byte before
    // the type and creator are complete, and below the creator is unknown. A recognised type with
    // a damaged table throws instead.
    EXPECT_FALSE(SectionCollection::TryOpen(Share(std::string(67, ' ') + "")));
    EXPECT_FALSE(SectionCollection::TryOpen(Share(PalmDatabase("BOOKMOBX", {"zero"}))));

    struct Broken {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto decreasing = palm;
    // Record 2 would now start at 10, before record 1 at 108.
    SetOffset(decreasing, 2, 10);
    auto cutTable = palm;
    // Leaves the header and two of the three table entries that the header announces.
    cutTable.resize(78 + 8 * 2);
    auto cutHeader = palm;
    // Type and creator end at byte 68 and are still readable, but the record count at byte 76 is
    // gone.
    cutHeader.resize(70);
    for (const Broken& broken : {Broken{"decreasing offsets", decreasing}, Broken{"table past the end", cutTable},
                                 Broken{"header cut short", cutHeader}}) {
        EXPECT_THROW(SectionCollection::TryOpen(Share(broken.bytes)), BookFormatException) << broken.what;
    }
}

TEST(FileBookContainerTest, EntriesByExactNameOrLowerCasePattern) {
    auto zip = ZipWriter()
                   .Add("OEBPS/Text/Chapter.XHTML", "chapter")
                   .Add("OEBPS/content.opf", "opf")
                   .Add("OEBPS/other.opf", "second opf")
                   .Bytes();
    FileBookContainer container(ByteSpan(Share(zip)), "application/epub+zip");
    EXPECT_EQ(AsText(container.GetEntryBytes("OEBPS/Text/Chapter.XHTML")), "chapter");
    EXPECT_EQ(container.EntryName(), "OEBPS/Text/Chapter.XHTML");
    EXPECT_EQ(AsText(container.GetEntryBytes("*.opf")), "opf");  // the first in directory order
    EXPECT_EQ(container.EntryName(), "OEBPS/content.opf");
    // The entry is stored as "Chapter.XHTML" and matches because its name is compared in lower
    // case. For the same reason a pattern in capitals finds nothing below.
    EXPECT_EQ(AsText(container.GetEntryBytes("*.xhtml")), "chapter");
    // Exact names are case-sensitive; patterns are written in lower case.
    EXPECT_FALSE(container.GetEntryBytes("oebps/text/chapter.xhtml"));
    EXPECT_FALSE(container.GetEntryBytes("*.XHTML"));
    // An exact name has to include the folders, even if only one entry ends that way.
    EXPECT_FALSE(container.GetEntryBytes("content.opf"));
    EXPECT_EQ(container.EntryNames().size(), 3u);
}

TEST(FileBookContainerTest, EveryEntryOfALargeArchiveIsFoundByItsName) {
    ZipWriter writer;
    // Each entry's content is its own number, so an answer from the wrong entry shows up at once.
    for (int i = 0; i < 3000; ++i) writer.Add("OEBPS/t/" + std::to_string(i) + ".xhtml", std::to_string(i));
    FileBookContainer container(ByteSpan(Share(writer.Bytes())), "application/epub+zip");
    // Counting down makes entry 0 the last one found, which the check after the two misses relies
    // on.
    for (int i = 2999; i >= 0; --i) {
        const std::string name = "OEBPS/t/" + std::to_string(i) + ".xhtml";
        ASSERT_EQ(AsText(container.GetEntryBytes(name)), std::to_string(i));
        ASSERT_EQ(container.EntryName(), name);
    }
    EXPECT_FALSE(container.GetEntryBytes("OEBPS/t/3000.xhtml"));
    EXPECT_FALSE(container.GetEntryBytes(""));
    EXPECT_EQ(container.EntryName(), "OEBPS/t/0.xhtml");  // a miss leaves the last name answered
}

// The container hands out names just as the archive stores them and refuses none. Whoever uses a
// name as a path has to ask IsSafePath first.
TEST(FileBookContainerTest, HostileNamesComeBackAsStoredAndAreNotSafe) {
    auto zip = ZipWriter()
                   .Add("../evil.txt", "up")
                   .Add("/abs.txt", "root")
                   .Add("OEBPS/../../x.css", "up twice")
                   .Add("C:/win.txt", "drive")
                   .Add("OEBPS/good.xhtml", "fine")
                   .Bytes();
    FileBookContainer container(ByteSpan(Share(zip)), "application/txt+zip");
    std::vector<std::string> names = container.EntryNames();
    EXPECT_EQ(names, (std::vector<std::string>{"../evil.txt", "/abs.txt", "OEBPS/../../x.css", "C:/win.txt",
                                                "OEBPS/good.xhtml"}));
    EXPECT_EQ(AsText(container.GetEntryBytes("*.txt")), "up");
    EXPECT_EQ(container.EntryName(), "../evil.txt");
    // Runs over all names but the last, which is the one name expected to pass.
    for (size_t i = 0; i + 1 < names.size(); ++i) EXPECT_FALSE(IsSafePath(names[i])) << names[i];
    EXPECT_TRUE(IsSafePath(names.back()));
    // Backslashes that lead upwards are refused as well, and so is a name that ends in a slash.
    EXPECT_FALSE(IsSafePath("OEBPS\\..\\x"));
    EXPECT_FALSE(IsSafePath("dir/"));
}

TEST(FileBookContainerTest, ZipBombEntriesAreFormatErrors) {
    auto zip = ZipWriter().Add("content.opf", "<package/>").Add("bomb.xhtml", "small").Bytes();
    // Only the recorded size is raised to one byte above the limit. The stored data stays tiny, so
    // the test needs no huge archive.
    ZipWriter::Patch(zip, "bomb.xhtml", ZipWriter::Field::UncompressedSize,
                     static_cast<uint32_t>(ABookContainer::MaxEntrySize + 1));
    FileBookContainer container(ByteSpan(Share(zip)), "application/epub+zip");
    // The other entry stays readable, so a bad size fails on reading its own entry and not on
    // opening the archive.
    EXPECT_EQ(AsText(container.GetEntryBytes("*.opf")), "<package/>");
    EXPECT_THROW(container.GetEntryBytes("bomb.xhtml"), BookFormatException);
}

TEST(FileBookContainerTest, Bzip2EntriesAreFormatErrors) {
    SKIP_WITHOUT_CORPUS("epub-hostile");
    auto bzip2 = Testing::ReadFileBytes(Testing::CorpusFolder() / "epub-hostile" / "ocf-zip-comp-bzip2.epub");
    auto detected = DetectBookContainer(SourceNamed("ocf-zip-comp-bzip2.epub"), Share(bzip2));
    ASSERT_EQ(MediaTypeOf(detected), "application/epub+zip");
    // Detection and the mimetype entry still work. The exception comes only when the package entry
    // is read, and its message has to name the compression method.
    EXPECT_EQ(AsText(detected->GetEntryBytes("mimetype")), "application/epub+zip");
    try {
        detected->GetEntryBytes("*.opf");
        ADD_FAILURE() << "read";
    } catch (const BookFormatException& e) {
        EXPECT_NE(std::string(e.what()).find("bzip2"), std::string::npos) << e.what();
    }
}

TEST(BookContainerCorpusTest, EveryBookOpensOrFailsWithAnException) {
    SKIP_WITHOUT_CORPUS("epub", "epub-hostile", "fb2", "mobi", "made-by-tools");
    int opened = 0;
    for (std::string_view folder : {"epub", "epub-hostile", "fb2", "mobi", "made-by-tools"}) {
        for (const auto& file : std::filesystem::directory_iterator(Testing::CorpusFolder() / folder)) {
            if (!file.is_regular_file()) continue;
            SCOPED_TRACE(file.path().string());
            auto bytes = Share(Testing::ReadFileBytes(file.path()));
            std::unique_ptr<ABookContainer> container;
            try {
                container = DetectBookContainer(SourceNamed(file.path().filename().string()), bytes);
            } catch (const std::exception&) {
                continue;
            }
            if (!container) continue;
            ++opened;
            // Only a FileBookContainer can list its entries. Other containers count as opened, but
            // nothing is read from them.
            auto* zip = dynamic_cast<FileBookContainer*>(container.get());
            if (!zip) continue;
            for (const std::string& name : zip->EntryNames()) {
                try {
                    zip->GetEntryBytes(name);
                } catch (const BookFormatException&) {
                }
            }
        }
    }
    // Without a minimum the test would also pass if every book were refused.
    EXPECT_GE(opened, 10);
}

TEST(BookContainerCorpusTest, EveryPrefixOfASmallBookGivesAContainerOrAnException) {
    auto epub = ZipWriter()
                    .Add("mimetype", "application/epub+zip", ZipWriter::Store)
                    .Add("META-INF/container.xml", "<container><rootfiles/></container>")
                    .Add("OEBPS/content.opf", "<package><manifest/></package>")
                    .Bytes();
    // Starts with no bytes at all and includes the full length. A ZIP's directory stands at the
    // end, so cutting the file short damages or removes it.
    for (size_t length = 0; length <= epub.size(); ++length) {
        auto prefix = Share(std::vector<uint8_t>(epub.begin(), epub.begin() + static_cast<std::ptrdiff_t>(length)));
        try {
            auto container = DetectBookContainer(SourceNamed("book.epub"), prefix);
            // No result is compared here, as null, a container and a standard exception are all
            // accepted. The test is that nothing else happens, such as a crash or an endless loop.
            if (container) container->GetEntryBytes("*.opf");
        } catch (const std::exception&) {
        }
    }
    // The uncut archive is recognised, so the prefixes above were taken from a valid book.
    auto whole = DetectBookContainer(SourceNamed("book.epub"), Share(epub));
    EXPECT_EQ(MediaTypeOf(whole), "application/epub+zip");
}

}  // namespace
}  // namespace Folionix
