/*
 * Converts EPUB books assembled in memory and checks the manifest data the converter builds as
 * well as the files it leaves in a work folder. ContainerXml, Opf and Chapter produce the XML of a
 * book; the fixture puts it into book_, creates a converter over that container and work_, and
 * runs ConvertBook to its end. After that the tests read the builder, the sections and the written
 * files. Entries have to be in the container before ConvertBook runs, and Built() needs a
 * converter made earlier. Some tests call the converter's static path functions alone, and the
 * last one converts a folder of real books when it is present.
 */
#include "formats/epub/EPubConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FormatErrors.h"
#include "formats/container/BookContainers.h"
#include "foundation/ByteSpan.h"
#include "foundation/SafePath.h"
#include "platform/Text.h"
#include "tests/formats/MemoryBookContainer.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Testing::MemoryBookContainer;

// A cover address in the manifest is this text followed by the file's path in the package. Tests
// cut it off by its length to get at the path.
const std::string Placeholder(EPubConverter::PlaceholderAddress);
constexpr std::string_view OpfType = "application/oebps-package+xml";

// Writes the rootfile elements in the order given, which matters because the choice between
// several package documents depends on it. Paths and types go in unescaped, so they must hold no
// quotes, ampersands or angle brackets.
std::string ContainerXml(std::initializer_list<std::pair<std::string_view, std::string_view>> rootfiles) {
    std::string xml =
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)";
    for (const auto& [path, type] : rootfiles)
        xml += "<rootfile full-path=\"" + std::string(path) + "\" media-type=\"" + std::string(type) + "\"/>";
    return xml + "</rootfiles></container>";
}

// The chapter that every package document of these tests lists first, so
// that a book has a text to convert unless its spine leaves the chapter out.
constexpr std::string_view TextItem = R"(<item id="text" href="Text/text.xhtml" media-type="application/xhtml+xml"/>)";
const std::string TextSpine = R"(<spine><itemref idref="text"/></spine>)";
// The toc attribute names a manifest item by its id, so a test that uses this spine supplies the
// item "ncx" in its manifest, or leaves the lookup to fail on purpose.
const std::string TextSpineWithToc = R"(<spine toc="ncx"><itemref idref="text"/></spine>)";

// A package document; rest follows the manifest (spine, guide).
std::string Opf(std::string_view metadata, std::string_view manifest = "", std::string_view rest = TextSpine,
                std::string_view packageAttributes = R"(version="2.0" unique-identifier="uid")") {
    // The pieces are joined as raw markup, without any escaping. TextItem goes in ahead of the
    // test's own items, so those need ids other than "text". The default attributes name "uid" as
    // the unique identifier, which has an effect once the metadata holds an identifier of that id.
    std::string opf = R"(<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" )";
    opf += packageAttributes;
    opf += R"(><metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">)";
    opf += metadata;
    opf += "</metadata><manifest>";
    opf += TextItem;
    opf += manifest;
    opf += "</manifest>";
    opf += rest;
    return opf + "</package>";
}

// Body and head are inserted as raw markup, so a test can pass elements. Broken markup in them
// would make the whole chapter invalid XML.
std::string Chapter(std::string_view body, std::string_view head = "") {
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title>)") +
           std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

// Reads in binary mode, so the bytes come back as written, line ends included. A file that cannot
// be opened gives an empty string, so a missing file shows as a failed comparison and not as an
// exception.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The data addresses that a section file's images carry, in document order.
std::vector<std::string> ImageAddresses(const std::string& section) {
    // Section files are expected to carry an image's data address in the title attribute. Skipping
    // the seven characters of title=" leaves "data:" in the result, and the address ends at the
    // next quote: title="data:image/png;base64,YWJj" gives data:image/png;base64,YWJj.
    constexpr std::string_view Start = "title=\"data:";
    std::vector<std::string> addresses;
    for (size_t at = section.find(Start); at != std::string::npos; at = section.find(Start, at + 1)) {
        const size_t begin = at + std::string_view("title=\"").size();
        addresses.push_back(section.substr(begin, section.find('"', begin) - begin));
    }
    return addresses;
}

// The search goes on one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Every regular file below root that lies below none of the folders.
std::vector<fs::path> FilesOutside(const fs::path& root, const std::vector<fs::path>& folders) {
    std::vector<std::string> prefixes;
    // Appending an empty component gives the prefix a closing separator. Without it the folder
    // "work" would also cover a neighbour such as "work2", and files in there would go unnoticed.
    for (const fs::path& folder : folders) prefixes.push_back((folder / "").lexically_normal().string());
    std::vector<fs::path> outside;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are passed over, so an empty folder created outside does not count; only files
        // do.
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().lexically_normal().string();
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return path.starts_with(p); }))
            outside.push_back(entry.path());
    }
    return outside;
}
std::vector<fs::path> FilesOutside(const fs::path& root, const fs::path& folder) {
    return FilesOutside(root, std::vector<fs::path>{folder});
}

// Holds the book, the work folder and the converter of one test. The converter works on book_
// itself and not on a copy: LoadPackageDocumentTest adds a chapter after Converter() has returned,
// and the conversion still finds it.
class EPubConverterTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(work_); }

    // Makes a new converter for the present book_ and drops the one before, so a reference from an
    // earlier call must not be used after the next. The fixed date keeps the output independent of
    // the day of the run.
    EPubConverter& Converter(std::optional<std::string> externalCover = std::nullopt, bool compatibility = false) {
        converter_ = std::make_unique<EPubConverter>(std::nullopt, "book.epub", std::move(externalCover), book_,
                                                     StorageFolder(work_), true, DateTime(2015, 1, 2, 3, 4, 5),
                                                     compatibility);
        return *converter_;
    }
    // Converts the book of package document "OEBPS/content.opf", whose
    // chapter "OEBPS/Text/text.xhtml" holds the body; answers whether some
    // part of the book could not be used.
    bool Convert(const std::string& opf, std::optional<std::string> externalCover = std::nullopt,
                 std::string_view body = "<p>text</p>") {
        // The three standard entries are added to what the test has already put into book_, so
        // images and other files have to be added first. An exception from the conversion goes on
        // to the test.
        book_.Add("META-INF/container.xml", ContainerXml({{"OEBPS/content.opf", OpfType}}));
        book_.Add("OEBPS/content.opf", opf);
        book_.Add("OEBPS/Text/text.xhtml", Chapter(body));
        return env_.Run(Converter(std::move(externalCover)).ConvertBook());
    }
    // Dereferences converter_, which is empty until Converter() or Convert() has been called in
    // the test.
    const BookManifestBuilder& Built() const { return converter_->Builder(); }
    // Runs a task to its end in the test environment. decltype(auto) passes on exactly the type
    // that env_.Run returns, a reference included.
    template <typename T>
    decltype(auto) Run(const Task<T>& task) {
        return env_.Run(task);
    }

    Testing::TestEnvironment env_;
    Testing::TempFolder root_;
    // Initialized from root_, so it must be declared after it. Lying two levels below root_ lets a
    // file that escapes by "../../" land inside root_, where FilesOutside finds it.
    fs::path work_ = root_ / "library" / "work";
    MemoryBookContainer book_;
    std::unique_ptr<EPubConverter> converter_;
};

// ---- Paths -------------------------------------------------------------------------

struct PathCase {
    // The folder of the document that holds the link, with its closing slash, or empty for the top
    // of the package. Both path tests below use this row type.
    const char* folder;
    const char* href;
    const char* expected;
};

class ResolvePackagePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolvePackagePathTest, JoinsAndRemovesDotSegments) {
    EXPECT_EQ(EPubConverter::ResolvePackagePath(GetParam().folder, GetParam().href), GetParam().expected);
}

// In the first row ".." takes away "Text/" and %20 becomes a space, which gives "OEBPS/Images/a
// b.png". A ".." at the top has nothing left to take and is dropped, so "../../x.png" from
// "OEBPS/" gives "x.png". A leading slash or backslash discards the folder and stays as a slash.
// Dots inside a name, as in "c..d.png", are part of the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePackagePathTest,
    ::testing::Values(PathCase{"OEBPS/Text/", "../Images/a%20b.png", "OEBPS/Images/a b.png"},
                      PathCase{"OEBPS/Text/", "../../x.xhtml", "x.xhtml"}, PathCase{"OEBPS/", "../../x.png", "x.png"},
                      PathCase{"OEBPS/", "..", ""}, PathCase{"OEBPS/", "/x.png", "/x.png"},
                      PathCase{"OEBPS/", "\\Images\\x.png", "/Images/x.png"}, PathCase{"", "a.xhtml", "a.xhtml"},
                      // "." segments go as ".." segments do: "./a.png" names the entry "a.png" does.
                      PathCase{"OEBPS/", "./a.png", "OEBPS/a.png"}, PathCase{"", "./images/./a.png", "images/a.png"},
                      PathCase{"OEBPS/", "a/.", "OEBPS/a"}, PathCase{"OEBPS/", ".hidden/a.png", "OEBPS/.hidden/a.png"},
                      PathCase{"OEBPS/", "a.b/c..d.png", "OEBPS/a.b/c..d.png"},
                      PathCase{"OEBPS/", "./../a.png", "a.png"},
                      // Other escapes are left for the caller.
                      PathCase{"OEBPS/", "a%C3%A9.png", "OEBPS/a%C3%A9.png"},
                      PathCase{"OEBPS/", "%2e%2e/x.png", "OEBPS/%2e%2e/x.png"}));

class ResolveAndDecodeTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolveAndDecodeTest, UnescapesBeforeResolvingSoNoDotDotSurvives) {
    const std::string path = EPubConverter::ResolveAndDecode(GetParam().folder, GetParam().href);
    EXPECT_EQ(path, GetParam().expected);
    // Goes through the path segment by segment. For the last one slash is npos, so substr takes
    // the whole rest and the loop then ends. The test is for a segment equal to "..", so a name
    // that merely contains two dots passes.
    for (std::string_view rest = path; !rest.empty();) {
        const size_t slash = rest.find('/');
        EXPECT_NE(rest.substr(0, slash), "..") << path;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
}

// Because decoding comes first, "..%2f..%2fx.png" turns into "../../x.png" and then resolves to
// "x.png". An escaped backslash, %5c, separates folders just as a slash does. %FF is a well-formed
// escape, but the byte FF does not occur in UTF-8, so it is left as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveAndDecodeTest,
    ::testing::Values(PathCase{"OEBPS/", "a%C3%A9.png", "OEBPS/a\u00e9.png"},
                      PathCase{"OEBPS/Text/", "../Images/a%20b.png", "OEBPS/Images/a b.png"},
                      PathCase{"OEBPS/Text/", "%2e%2e/%2e%2e/%2e%2e/x.png", "x.png"},
                      PathCase{"OEBPS/", "..%2f..%2fx.png", "x.png"}, PathCase{"OEBPS/", "..%5c..%5cx.png", "x.png"},
                      PathCase{"OEBPS/", "%2E%2E/%2E%2E/LibraryMetadata.json", "LibraryMetadata.json"},
                      // Decoded once: what a second decoding would turn into ".." stays a name.
                      PathCase{"OEBPS/", "%252e%252e/x.png", "OEBPS/%2e%2e/x.png"},
                      PathCase{"OEBPS/", "a%2520b.png", "OEBPS/a%20b.png"},
                      // Malformed escapes stay as written.
                      PathCase{"OEBPS/", "a%zz%4.png", "OEBPS/a%zz%4.png"},
                      PathCase{"OEBPS/", "a%FF.png", "OEBPS/a%FF.png"}));

TEST(EPubConverterFolderOfTest, TakesThePartUpToTheLastSeparator) {
    // The separator belongs to the folder, so a relative path can be appended directly. A
    // backslash counts as one and is kept as it is; a path without a separator has the empty
    // folder.
    const std::pair<const char*, const char*> cases[] = {
        {"OEBPS/content.opf", "OEBPS/"}, {"content.opf", ""}, {"a\\b.opf", "a\\"}, {"a/b/c.opf", "a/b/"}, {"", ""}};
    for (const auto& [path, folder] : cases) EXPECT_EQ(EPubConverter::FolderOf(path), folder) << path;
}

// ---- Package document ------------------------------------------------------------

struct PackageCase {
    const char* name;
    // What the archive holds apart from the chapter, which the test adds itself when opfFolder is
    // set.
    std::vector<std::pair<std::string, std::string>> entries;
    const char* opfFolder;       // when it loads: its chapter is found only there
    const char* error;           // else the message
    bool formatError = false;    // whether the error is the format error
};

class LoadPackageDocumentTest : public EPubConverterTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(LoadPackageDocumentTest, FindsThePackageDocumentOrSaysWhy) {
    for (const auto& [name, content] : GetParam().entries) book_.Add(name, content);
    EPubConverter& converter = Converter();
    // The pointer decides and not the text: an empty opfFolder is a valid expectation, the top of
    // the archive, while null means that loading must fail with the error of the row.
    if (GetParam().opfFolder) {
        // The chapter's href is relative to the package document's folder:
        // the book has a section only when that folder is the one expected.
        book_.Add(std::string(GetParam().opfFolder) + "Text/text.xhtml", Chapter("<p>text</p>"));
        // False means that no part of the book went unused. The rows with a stale rootfile come
        // through here as well, so a target missing beside a good one is not reported as a
        // problem.
        EXPECT_FALSE(Run(converter.ConvertBook()));
        EXPECT_EQ(converter.Sections().size(), 1u);
        EXPECT_EQ(converter.Builder().Title, "T");
        return;
    }
    try {
        Run(converter.ConvertBook());
        FAIL() << "loaded a package document";
    } catch (const BookFormatException& error) {
        // Two kinds of refusal are told apart by type as well as by message: the format error for
        // a book that is malformed, and a plain runtime error for an entry the archive lacks. The
        // format error is caught first so that it cannot end up in the general handler.
        EXPECT_TRUE(GetParam().formatError) << error.what();
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    } catch (const std::runtime_error& error) {
        EXPECT_FALSE(GetParam().formatError) << error.what();
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

// Opf takes TextSpine as its default argument, so this constant must stay below TextSpine:
// constants of one file are initialized from top to bottom. Its title "T" is what the test looks
// for when a row loads.
const std::string SmallOpf = Opf("<dc:title>T</dc:title>");

// The search for *.opf is the way without a container.xml. Once that file is readable it decides
// alone: in OnlyOtherMediaTypes x.opf lies in the archive, yet the book fails. Of several
// rootfiles the last one whose entry exists is taken, so A/a.opf serves when gone.opf follows it.
// If all are missing, the message names the last, b.opf.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadPackageDocumentTest,
    ::testing::Values(
        PackageCase{"PatternAtTop", {{"mimetype", "application/epub+zip"}, {"book.opf", SmallOpf}}, "", nullptr},
        PackageCase{"PatternInFolder", {{"OEBPS/Book.OPF", SmallOpf}}, "OEBPS/", nullptr},
        PackageCase{"NoContainerNoOpf", {{"mimetype", "application/epub+zip"}}, nullptr, "Entry is missing *.opf"},
        PackageCase{"ContainerNamesTheOpf",
                    {{"META-INF/container.xml", ContainerXml({{"OPS/pkg.opf", OpfType}})}, {"OPS/pkg.opf", SmallOpf}},
                    "OPS/", nullptr},
        PackageCase{"OnlyOtherMediaTypes",
                    {{"META-INF/container.xml", ContainerXml({{"book.pdf", "application/pdf"}})}, {"x.opf", SmallOpf}},
                    nullptr, "OPF file cannot be found in the EPUB archive", true},
        PackageCase{"NamedOpfMissing", {{"META-INF/container.xml", ContainerXml({{"OPS/none.opf", OpfType}})}},
                    nullptr, "Entry is missing OPS/none.opf"},
        // A stale rootfile beside the real one, on either side, does not fail the book.
        PackageCase{"EarlierTargetMissing",
                    {{"META-INF/container.xml", ContainerXml({{"gone.opf", OpfType}, {"B/b.opf", OpfType}})},
                     {"B/b.opf", SmallOpf}},
                    "B/", nullptr},
        PackageCase{"LaterTargetMissing",
                    {{"META-INF/container.xml", ContainerXml({{"A/a.opf", OpfType}, {"gone.opf", OpfType}})},
                     {"A/a.opf", SmallOpf}},
                    "A/", nullptr},
        PackageCase{"LastOfTwoWins",
                    {{"META-INF/container.xml", ContainerXml({{"A/a.opf", OpfType}, {"B/b.opf", OpfType}})},
                     {"A/a.opf", SmallOpf},
                     {"B/b.opf", SmallOpf}},
                    "B/", nullptr},
        PackageCase{"AllTargetsMissing",
                    {{"META-INF/container.xml", ContainerXml({{"a.opf", OpfType}, {"b.opf", OpfType}})}}, nullptr,
                    "Entry is missing b.opf"},
        PackageCase{"OpfNotXml",
                    {{"META-INF/container.xml", ContainerXml({{"a.opf", OpfType}})}, {"a.opf", "<package><unclosed"}},
                    nullptr, "OPF file cannot be found in the EPUB archive", true},
        PackageCase{"ContainerWithoutRootfiles",
                    {{"META-INF/container.xml", R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"/>)"},
                     {"a.opf", SmallOpf}},
                    nullptr, "META-INF/container.xml has no rootfiles element", true},
        PackageCase{"RootfileWithoutMediaType",
                    {{"META-INF/container.xml",
                      R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
                      R"(<rootfile full-path="a.opf"/></rootfiles></container>)"},
                     {"a.opf", SmallOpf}},
                    nullptr, "A rootfile of META-INF/container.xml has no media-type", true}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Metadata ----------------------------------------------------------------------

TEST_F(EPubConverterTest, ReadsTheMetadataWithLaterElementsWinning) {
    // The dc-metadata block stands first, yet its title and language are expected to win and its
    // creator to come second. Its children are therefore taken after the direct children of
    // metadata; in plain document order the title would be "Second" and the language "en".
    Convert(Opf(R"(
        <dc-metadata><dc:language>fr</dc:language><dc:creator>Second Author</dc:creator><dc:title>Last</dc:title></dc-metadata>
        <dc:title>First</dc:title>
        <dc:creator opf:role="aut" opf:file-as="Doe, Jane">Jane "JD" Doe</dc:creator>
        <dc:subject>Fiction; Adventure</dc:subject>
        <dc:type>Adventure, Sea</dc:type>
        <dc:identifier id="other">urn:other</dc:identifier>
        <dc:identifier id="uid">urn:isbn:123</dc:identifier>
        <dc:identifier>urn:without-id</dc:identifier>
        <dc:title>Second</dc:title>
        <dc:publisher>Pub</dc:publisher>
        <dc:contributor opf:role="ill">Ill \ Strator</dc:contributor>
        <dc:date>2001-02-03</dc:date>
        <dc:language>en</dc:language>
        <dc:description>Line one
Line&#9;two&#13;</dc:description>
        <dc:rights>CC</dc:rights>
        <dc:source>src</dc:source>
        <dc:format>x</dc:format><dc:relation>y</dc:relation>)"));
    const BookManifestBuilder& builder = Built();

    EXPECT_EQ(builder.Title, "Last");
    EXPECT_EQ(builder.Language, "fr");
    ASSERT_EQ(builder.Authors.size(), 2u);
    // Quotes and backslashes in names come out with a backslash before them: Jane "JD" Doe is kept
    // as Jane \"JD\" Doe, and the single backslash of the contributor below is doubled.
    EXPECT_EQ(builder.Authors[0].Name, "Jane \\\"JD\\\" Doe");
    EXPECT_EQ(builder.Authors[0].Role, "aut");
    EXPECT_EQ(builder.Authors[0].FileAs, "Doe, Jane");
    EXPECT_EQ(builder.Authors[1].Name, "Second Author");
    // The subject is split at the semicolon and the type at the comma, both into one list.
    // "Adventure" occurs in each and is kept once, which leaves three genres out of four parts.
    EXPECT_EQ(builder.Genres, (std::vector<std::string>{"Fiction", "Adventure", "Sea"}));
    // The identifier whose id the package names as unique holds, even though one without an id
    // follows it.
    EXPECT_EQ(builder.Identifier, "urn:isbn:123");
    ASSERT_EQ(builder.Publishers.size(), 1u);
    EXPECT_EQ(builder.Publishers[0].Name, "Pub");
    ASSERT_EQ(builder.Contributors.size(), 1u);
    EXPECT_EQ(builder.Contributors[0].Name, "Ill \\\\ Strator");
    EXPECT_EQ(builder.Contributors[0].Role, "ill");
    EXPECT_EQ(builder.DatePublished, "2001-02-03");
    // The line break and the tab written as &#9; each become a space, and the carriage return at
    // the end is dropped.
    EXPECT_EQ(builder.Description, "Line one Line two");
    EXPECT_EQ(builder.Rights, "CC");
    EXPECT_EQ(builder.Source, "src");
    EXPECT_EQ(builder.PackageVersion, "2.0");
}

TEST_F(EPubConverterTest, TheTitleRefinedAsMainIsTheTitle) {
    struct Case {
        const char* metadata;
        const char* title;
    };
    // In the first row the later title would win if the refinement did not count. The second row
    // puts the main title between two others and has spaces around "main", which must be ignored.
    for (const Case& row : {
             Case{R"(<dc:title id="t1">Main</dc:title><dc:title id="t2">11th Edition</dc:title>
                     <meta refines="#t1" property="title-type">main</meta>
                     <meta refines="#t2" property="title-type">edition</meta>)",
                  "Main"},
             Case{R"(<dc:title id="t2">Sub</dc:title><dc:title id="t1">Main</dc:title><dc:title>Later</dc:title>
                     <meta refines="#t1" property="title-type"> main </meta>)",
                  "Main"},
             // Without a main title the later title holds.
             Case{R"(<dc:title id="t1">First</dc:title><dc:title id="t2">Second</dc:title>
                     <meta refines="#t2" property="title-type">subtitle</meta>)",
                  "Second"},
         }) {
        SCOPED_TRACE(row.metadata);
        // Emptied for each row so that no entry of the previous book is left when Convert adds the
        // new ones.
        book_ = MemoryBookContainer();
        Convert(Opf(row.metadata, "", TextSpine, R"(version="3.0")"));
        EXPECT_EQ(Built().Title, row.title);
    }
}

TEST_F(EPubConverterTest, WithoutUniqueIdentifierTakesTheLastIdentifierWithoutId) {
    Convert(Opf(R"(<dc:identifier id="a">A</dc:identifier><dc:identifier>B</dc:identifier>)"
                R"(<dc:identifier>C</dc:identifier><dc:identifier id="d">D</dc:identifier>)",
                "", TextSpine, R"(version="3.0")"));
    // The package names no unique identifier here. Of the four, B and C have no id, and C is the
    // later one; D comes last but has an id and is passed over.
    EXPECT_EQ(Built().Identifier, "C");
    EXPECT_EQ(Built().PackageVersion, "3.0");
}

struct SeriesCase {
    const char* name;
    const char* content;
    // An empty string in series or number means that the rule must leave that value unset.
    const char* series;
    const char* number;
};

class SeriesRuleTest : public EPubConverterTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(SeriesRuleTest, ReadsSeriesAndNumberFromMeta) {
    Convert(Opf(std::string(R"(<meta name=")") + GetParam().name + R"(" content=")" + GetParam().content + R"("/>)"));
    EXPECT_EQ(Built().Series, GetParam().series);
    EXPECT_EQ(Built().SeriesNumber, GetParam().number);
}

// Series names are lowercased. In a sequence the part before the semicolon is the series and the
// part after "=" the number: "Saga; number=3" gives "saga" and 3. Without a semicolon the whole
// text is the series, so "Saga=7" gives "saga=7" and still the number 7. A number that is far out
// of 32-bit range is dropped while the series stays. For the index and issue names the value must
// begin with a digit: "7b" is kept, but "x2", "IV" and " 3" are not.
INSTANTIATE_TEST_SUITE_P(
    Rules, SeriesRuleTest,
    ::testing::Values(SeriesCase{"book:series", "The Saga", "the saga", ""},
                      SeriesCase{"calibre:series", "\u0412\u043e\u0439\u043d\u0430", "\u0432\u043e\u0439\u043d\u0430", ""},
                      // "index" is looked for first, so a series_index never names the series.
                      SeriesCase{"book:series_index", "2.0", "", "2.0"},
                      SeriesCase{"book:series_index", "x2", "", ""},
                      SeriesCase{"Calibre:Series_Index", " 3", "", ""},
                      SeriesCase{"volume", "IV", "", ""}, SeriesCase{"issue-number", "7b", "", "7b"},
                      SeriesCase{"sequence", "Saga; number=3", "saga", "3"},
                      SeriesCase{"sequence", "  Saga  ", "saga", ""},
                      SeriesCase{"sequence", "Saga=7", "saga=7", "7"},
                      SeriesCase{"sequence", "Saga; number=99999999999", "saga", ""},
                      SeriesCase{"sequence", "Saga; number= -4 ", "saga", "-4"},
                      SeriesCase{"sequence", "=5", "=5", ""},
                      SeriesCase{"other", "Anything", "", ""}));

TEST_F(EPubConverterTest, SeriesRulesApplyInDocumentOrder) {
    // The first two elements set series "a" and number 1; the sequence comes later and replaces
    // both. Its "n=2" shows that the word before the equals sign need not be "number".
    Convert(Opf(R"(<meta name="series" content="A"/><meta name="series_index" content="1"/>)"
                R"(<meta name="sequence" content="B; n=2"/>)"));
    EXPECT_EQ(Built().Series, "b");
    EXPECT_EQ(Built().SeriesNumber, "2");
}

// ---- Cover -------------------------------------------------------------------------

struct CoverCase {
    const char* name;
    std::string metadata;
    std::string manifest;
    // Appended behind the spine, so it is a complete guide element or empty.
    std::string guide;
    // A row expects an image or a page or neither. A test row with an image also puts a file at
    // this path, already decoded, into the book.
    const char* image;  // the package path of coverPageImage (the book holds the file), nullptr for none
    const char* page;   // the cover page path, nullptr for none
};

class FindCoverTest : public EPubConverterTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(FindCoverTest, TakesTheFirstCandidate) {
    // A cover image is kept only when its file can be copied: every case's image is there.
    if (GetParam().image) book_.Add(GetParam().image, "IMAGE");
    Convert(Opf(GetParam().metadata, GetParam().manifest, TextSpine + GetParam().guide));
    if (GetParam().image) {
        // The address and the copied file share one path: "OEBPS/cover.jpg" stands behind the
        // placeholder in the manifest and below the work folder on disk.
        EXPECT_EQ(Built().CoverPageImage, Placeholder + GetParam().image);
        EXPECT_EQ(ReadText(work_ / GetParam().image), "IMAGE");
    } else {
        EXPECT_EQ(Built().CoverPageImage, "");
    }
    if (GetParam().page)
        EXPECT_EQ(Built().CoverPagePath, std::optional<std::string>(GetParam().page));
    else
        EXPECT_FALSE(Built().CoverPagePath);
}

// The guide is asked before the metadata, a meta element that names no item is passed over, and an
// item's id counts before its properties. The media type tells image from page. When it is unknown
// the source decides: the item named by meta cover is an image, the item with id "cover" a page,
// and "cover-image" an image. The escaped root path decodes to "/etc/x.png", which is absolute,
// and so gives no cover.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FindCoverTest,
    ::testing::Values(
        CoverCase{"GuideReference", "", "", R"(<guide><reference type="Cover" href="Text/cover.xhtml"/></guide>)",
                  nullptr, "OEBPS/Text/cover.xhtml"},
        CoverCase{"GuideReferenceToImage", "", "", R"(<guide><reference type="COVER" href="Images/c.png"/></guide>)",
                  "OEBPS/Images/c.png", nullptr},
        CoverCase{"MetaCover", R"(<meta name="cover" content="img1"/>)",
                  R"(<item id="img1" href="Images/c%20v.jpg" media-type="image/jpeg"/>)", "", "OEBPS/Images/c v.jpg",
                  nullptr},
        CoverCase{"MetaCoverOfUnknownTypeIsAnImage", R"(<meta name="Cover" content="img1"/>)",
                  R"(<item id="img1" href="c.dat" media-type="application/octet-stream"/>)", "", "OEBPS/c.dat",
                  nullptr},
        CoverCase{"Coverpage", "<coverpage>Images/c.png</coverpage>", "", "", "OEBPS/Images/c.png", nullptr},
        CoverCase{"DcMetadataCoverpage", "<dc-metadata><coverpage>c.gif</coverpage></dc-metadata>", "", "",
                  "OEBPS/c.gif", nullptr},
        CoverCase{"EmbeddedCover", "<x-metadata><embeddedcover>c%C3%A9.jpeg</embeddedcover></x-metadata>", "", "",
                  "OEBPS/c\u00e9.jpeg", nullptr},
        CoverCase{"ItemCoverImage", "", R"(<item id="cover" href="cover.jpg" media-type="image/jpeg"/>)", "",
                  "OEBPS/cover.jpg", nullptr},
        CoverCase{"ItemCoverPage", "", R"(<item id="cover" href="cover.xhtml" media-type="application/xhtml+xml"/>)",
                  "", nullptr, "OEBPS/cover.xhtml"},
        CoverCase{"ItemCoverOfUnknownTypeIsAPage", "", R"(<item id="cover" href="cover.bin"/>)", "", nullptr,
                  "OEBPS/cover.bin"},
        CoverCase{"ItemCoverImageId", "", R"(<item id="cover-image" href="c.bin" media-type="x/y"/>)", "",
                  "OEBPS/c.bin", nullptr},
        // A bitmap is no image a section shows, but it is one a cover may be;
        // a plain XML document is no chapter, but it is a cover page.
        CoverCase{"ItemCoverBitmapIsAnImage", "", R"(<item id="cover" href="c.bmp" media-type="image/bmp"/>)", "",
                  "OEBPS/c.bmp", nullptr},
        CoverCase{"MetaCoverXmlIsAPage", R"(<meta name="cover" content="p"/>)",
                  R"(<item id="p" href="cover.xml" media-type="application/xml"/>)", "", nullptr, "OEBPS/cover.xml"},
        CoverCase{"GuideBeforeMetadata", R"(<meta name="cover" content="img1"/>)",
                  R"(<item id="img1" href="c.png" media-type="image/png"/>)",
                  R"(<guide><reference type="text" href="t.xhtml"/><reference type="cover" href="p.xhtml"/></guide>)",
                  nullptr, "OEBPS/p.xhtml"},
        CoverCase{"MetaNamingNoItemGoesOn", R"(<meta name="cover" content="nothing"/>)",
                  R"(<item id="cover-image" href="c.png" media-type="image/png"/>)", "", "OEBPS/c.png", nullptr},
        // EPUB 3 marks the cover image by a property, tried after the ids.
        CoverCase{"CoverImageProperty", "",
                  R"(<item id="a" href="a.png" media-type="image/png"/>)"
                  R"(<item id="im" href="./images/c.jpg" media-type="image/jpeg" properties="svg cover-image"/>)",
                  "", "OEBPS/images/c.jpg", nullptr},
        CoverCase{"CoverIdBeforeCoverImageProperty", "",
                  R"(<item id="x" href="p.png" media-type="image/png" properties="cover-image"/>)"
                  R"(<item id="cover-image" href="c.png" media-type="image/png"/>)",
                  "", "OEBPS/c.png", nullptr},
        CoverCase{"NoCandidate", "<dc:title>T</dc:title>", R"(<item id="a" href="a.png" media-type="image/png"/>)", "",
                  nullptr, nullptr},
        // Names from the book never lead out of the package.
        CoverCase{"DotDotAboveTheTop", "", R"(<item id="cover-image" href="../../../x.png" media-type="image/png"/>)",
                  "", "x.png", nullptr},
        CoverCase{"EscapedDotDot", "", R"(<item id="cover-image" href="%2e%2e/%2e%2e/x.png" media-type="image/png"/>)",
                  "", "x.png", nullptr},
        CoverCase{"DoublyEscapedDotDotStaysAName", "",
                  R"(<item id="cover-image" href="%252e%252e/x.png" media-type="image/png"/>)", "",
                  "OEBPS/%2e%2e/x.png", nullptr},
        CoverCase{"EscapedRootPath", "", R"(<item id="cover-image" href="%2Fetc%2Fx.png" media-type="image/png"/>)",
                  "", nullptr, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Image map ---------------------------------------------------------------------

struct ImageCase {
    const char* mediaType;
    const char* expected;  // the data address of the bytes "abc", nullptr for none
};

class ImageDataAddressTest : public EPubConverterTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageDataAddressTest, HasTheMediaTypeOfTheItem) {
    // The extension .img says nothing about the kind of image, so the type in the address can come
    // only from the manifest item. The bytes "abc" are YWJj in base64.
    book_.Add("OEBPS/Images/Pic.img", "abc");
    Convert(Opf("", std::string(R"(<item id="p" href="Images/Pic.img" media-type=")") + GetParam().mediaType + R"("/>)"),
            std::nullopt, R"(<p><img src="../Images/Pic.img"/></p>)");
    const std::vector<std::string> addresses = ImageAddresses(ReadText(work_ / "Section0.xhtml"));
    if (GetParam().expected)
        EXPECT_EQ(addresses, std::vector<std::string>{GetParam().expected});
    else
        EXPECT_EQ(addresses, std::vector<std::string>());
}

// The type is copied as the manifest writes it, so image/jpg is not turned into image/jpeg. The
// comparison respects case: IMAGE/PNG is not recognized, and like SVG and BMP it leaves the
// section without a data address.
INSTANTIATE_TEST_SUITE_P(
    Types, ImageDataAddressTest,
    ::testing::Values(ImageCase{"image/jpeg", "data:image/jpeg;base64,YWJj"},
                      ImageCase{"image/jpg", "data:image/jpg;base64,YWJj"},
                      ImageCase{"image/png", "data:image/png;base64,YWJj"},
                      ImageCase{"image/gif", "data:image/gif;base64,YWJj"}, ImageCase{"image/svg+xml", nullptr},
                      ImageCase{"image/bmp", nullptr}, ImageCase{"IMAGE/PNG", nullptr}));

TEST_F(EPubConverterTest, ImageMapKeepsTheLastItemWhoseEntryExists) {
    // The contents are words, so the base64 text in the result tells which entry was used:
    // Zmlyc3Q= is "first" and dGhpcmQ= is "third".
    book_.Add("OEBPS/a.png", "first").Add("OEBPS/B.png", "second").Add("OEBPS/b.PNG", "third");
    book_.Add("OEBPS/sp ace.gif", "GIF");
    // Items are matched to images without regard to case. a2 replaces a1 only if its own entry
    // "A.png" exists, which it does not, so "first" stays. B.png and b.PNG both exist and share
    // one key, so the later item holds and both spellings in the chapter show "third".
    Convert(Opf("", R"(
        <item id="a1" href="a.png" media-type="image/png"/>
        <item id="a2" href="A.png" media-type="image/png"/>
        <item id="b1" href="B.png" media-type="image/png"/>
        <item id="b2" href="b.PNG" media-type="image/png"/>
        <item id="m" href="missing.png" media-type="image/png"/>
        <item id="e" href="sp%20ace.gif" media-type="image/gif"/>)"),
            std::nullopt,
            // The last a.png is shown again from the recent addresses; the
            // missing and the unlisted image are no image at all.
            R"(<p><img src="../a.png"/><img src="../b.png"/><img src="../B.PNG"/><img src="../sp%20ace.gif"/>)"
            R"(<img src="../missing.png"/><img src="../unlisted.png"/><img src="../a.png"/></p>)");
    const std::string section = ReadText(work_ / "Section0.xhtml");
    EXPECT_EQ(ImageAddresses(section),
              (std::vector<std::string>{"data:image/png;base64,Zmlyc3Q=",  // "A.png" is missing
                                        "data:image/png;base64,dGhpcmQ=", "data:image/png;base64,dGhpcmQ=",
                                        "data:image/gif;base64,R0lG", "data:image/png;base64,Zmlyc3Q="}));
    // The chapter names seven images. The missing and the unlisted one leave no img element
    // behind, not even one without an address, so five remain.
    EXPECT_EQ(Occurrences(section, "<img "), 5u);
}

TEST_F(EPubConverterTest, ImageTooLargeForASectionHasNoAddress) {
    // "data:image/png;base64," is 22 characters; 2,303,982 bytes make 3,071,976 more.
    book_.Add("OEBPS/fits.png", std::vector<uint8_t>(2'303'982, 0x55));
    // Three bytes more than the image that fits add four characters of base64: 3,071,980 and the
    // 22 of the prefix make 3,072,002, against 3,071,998 for the other. The limit therefore lies
    // within these four characters.
    book_.Add("OEBPS/big.png", std::vector<uint8_t>(2'303'985, 0x55));
    Convert(Opf("", R"(<item id="f" href="fits.png" media-type="image/png"/>)"
                    R"(<item id="b" href="big.png" media-type="image/png"/>)"),
            std::nullopt, R"(<p><img src="../fits.png"/><img src="../big.png"/></p>)");
    const std::string section = ReadText(work_ / "Section0.xhtml");
    const std::vector<std::string> addresses = ImageAddresses(section);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].size(), 3'071'998u);
    EXPECT_LE(addresses[0].size(), EPubConverter::LargestImageAddress);
    // The image that is too large loses its whole element and not just the address.
    EXPECT_EQ(Occurrences(section, "<img "), 1u);
}

// A container that counts the reads of each entry name.
class CountingBookContainer : public MemoryBookContainer {
public:
    // Counts before the lookup, so reads of entries that do not exist are counted as well. The key
    // is the text asked for, which may be a pattern instead of a name.
    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override {
        ++reads[std::string(nameOrPattern)];
        return MemoryBookContainer::GetEntryBytes(nameOrPattern);
    }
    std::map<std::string, int> reads;
};

// What a book names many times costs one read: a small book naming one large
// document or image thousands of times must not take thousands of reads.
TEST_F(EPubConverterTest, WhatTheBookNamesManyTimesIsReadOnce) {
    std::string items;
    std::string spine;
    // All 300 document items point at one chapter and all 300 image items at one image. The spine
    // names every document item and d0 again after each, which makes 600 references to a single
    // document.
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        items += R"(<item id="d)" + n + R"(" href="Text/ch.xhtml" media-type="application/xhtml+xml"/>)";
        items += R"(<item id="p)" + n + R"(" href="Images/big.png" media-type="image/png"/>)";
        spine += R"(<itemref idref="d)" + n + R"("/><itemref idref="d0"/>)";
    }
    // The chapter names the image 300 times. Its 2,400,000 bytes would make an address of
    // 3,200,022 characters, which is too long to show, so the refusal has to be remembered too:
    // remembering only usable addresses would read the image again each time.
    std::string body;
    for (int i = 0; i < 300; ++i) body += R"(<p>x<img src="../Images/big.png"/></p>)";

    CountingBookContainer book;
    book.Add("META-INF/container.xml", ContainerXml({{"OEBPS/content.opf", OpfType}}))
        .Add("OEBPS/content.opf", Opf("", items, "<spine>" + spine + "</spine>"))
        .Add("OEBPS/Text/ch.xhtml", Chapter(body))
        .Add("OEBPS/Images/big.png", std::vector<uint8_t>(2'400'000, 0x55));  // too large to show
    // Built here and not by the fixture, whose converter is tied to book_, while the reads have to
    // be counted in a container of another type.
    EPubConverter converter(std::nullopt, "book.epub", std::nullopt, book, StorageFolder(work_), true,
                            DateTime(2015, 1, 2, 3, 4, 5), false);
    Run(converter.ConvertBook());

    // The 600 references lead to one section: a document that the spine names again is not
    // converted a second time.
    EXPECT_EQ(converter.Sections().size(), 1u);
    EXPECT_EQ(book.reads["OEBPS/Text/ch.xhtml"], 1);
    // Once for the map, once to show it, once to copy it as the cover.
    EXPECT_LE(book.reads["OEBPS/Images/big.png"], 3);
}

// ---- Cover file --------------------------------------------------------------------

TEST_F(EPubConverterTest, CopiesTheCoverImageIntoThePackageAtItsPath) {
    book_.Add("OEBPS/Images/cover.jpg", "JPEGDATA");
    const bool hadErrors = Convert(Opf("", R"(<item id="cover" href="Images/cover.jpg" media-type="image/jpeg"/>)"));
    EXPECT_EQ(Built().CoverPageImage, Placeholder + "OEBPS/Images/cover.jpg");
    EXPECT_EQ(ReadText(work_ / "OEBPS" / "Images" / "cover.jpg"), "JPEGDATA");
    EXPECT_FALSE(hadErrors);
}

TEST_F(EPubConverterTest, MissingCoverEntryGivesNoCoverOrTheExternalOne) {
    // The same book is converted twice, first without an external cover and then with one, to show
    // both ends of the search once the named cover proves missing.
    const std::optional<std::string> externalCovers[] = {std::nullopt, "http://example.invalid/covers/c.png?x=1"};
    // Converted without downloads, a book takes its external cover from the
    // package it was converted into before.
    std::ofstream(work_ / "ExternalCover.png") << "PNG";
    for (const auto& external : externalCovers) {
        book_ = MemoryBookContainer();
        const bool hadErrors =
            Convert(Opf("", R"(<item id="cover" href="Images/cover.jpg" media-type="image/jpeg"/>)"), external);
        // Only the extension of the external address goes into the file name, and the query after
        // it is ignored: c.png?x=1 stands for ExternalCover.png. That file lies in the folder in
        // both rounds, but it counts only when the book has an external cover.
        EXPECT_EQ(Built().CoverPageImage, external ? Placeholder + "ExternalCover.png" : "");
        EXPECT_FALSE(hadErrors);
        // The failed copy must not leave so much as the folder for the cover behind.
        EXPECT_FALSE(fs::exists(work_ / "OEBPS"));
    }
}

TEST_F(EPubConverterTest, FirstImageBecomesTheCoverWhenTheBookNamesNone) {
    // The manifest does not list the image: the chapter shows none, but
    // the first one it names is still the cover.
    book_.Add("OEBPS/Images/first.png", "PNG");
    Convert(Opf(""), std::nullopt, R"(<p><img src="../Images/first.png"/></p>)");
    // The chapter's "../Images/first.png" is resolved against "OEBPS/Text/", the folder of the
    // chapter, before it becomes the path of the cover.
    EXPECT_EQ(Built().CoverPageImage, Placeholder + "OEBPS/Images/first.png");
    EXPECT_EQ(ReadText(work_ / "OEBPS" / "Images" / "first.png"), "PNG");
}

TEST_F(EPubConverterTest, ExternalCoverWinsOverTheFirstImage) {
    book_.Add("OEBPS/Images/first.png", "PNG");
    // Stands for a cover that an earlier conversion left in the package; the extension must match
    // the one in the external address.
    std::ofstream(work_ / "ExternalCover.jpeg") << "JPEG";
    Convert(Opf(""), "http://example.invalid/c.jpeg", R"(<p><img src="../Images/first.png"/></p>)");
    EXPECT_EQ(Built().CoverPageImage, Placeholder + "ExternalCover.jpeg");
    // The image of the chapter is not even copied once the external cover is taken, so its folder
    // does not come into being.
    EXPECT_FALSE(fs::exists(work_ / "OEBPS"));
}

// Cover hrefs that try to leave the work folder, each with entries under every
// name the href could come to.
class CoverTraversalTest : public EPubConverterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoverTraversalTest, WritesNothingOutsideTheWorkFolder) {
    const std::string href = GetParam();
    for (const char* name : {"../../x.png", "../../../x.png", "../x.png", "x.png", "OEBPS/%2e%2e/%2e%2e/x.png",
                             "OEBPS/../../x.png", "/x.png", "..\\..\\x.png", "OEBPS/x.png"})
        book_.Add(name, "PNG");
    book_.Add(std::string("OEBPS/") + href, "PNG");
    Convert(Opf("", R"(<item id="cover-image" href=")" + href + R"(" media-type="image/png"/>)"));

    // The check covers everything below root_ and so needs no guess at where an escaping file
    // would land.
    EXPECT_EQ(FilesOutside(root_.Path(), work_), std::vector<fs::path>());
    const std::string& cover = Built().CoverPageImage;
    // Either outcome is accepted: the converter may refuse the name and give no cover, or reduce
    // it to a path inside the package. In the second case the address must point to a file that
    // was really written.
    if (!cover.empty()) {
        const std::string path = cover.substr(Placeholder.size());
        EXPECT_TRUE(IsSafePath(path)) << path;
        EXPECT_TRUE(fs::exists(work_ / path)) << path;
    }
}

// The hrefs hide the way up in different forms: escaped dots, plain "..", dots escaped twice,
// escaped backslashes, escaped slashes, a leading escaped slash, and plain backslashes.
INSTANTIATE_TEST_SUITE_P(Hrefs, CoverTraversalTest,
                         ::testing::Values("%2e%2e/%2e%2e/x.png", "../../../x.png", "%252e%252e/%252e%252e/x.png",
                                           "..%5c..%5cx.png", "..%2F..%2Fx.png", "%2F..%2F..%2Fx.png",
                                           "\\..\\..\\x.png"));

// The cover keeps its path in the package, which must not let a book replace
// the package's own files with bytes of its choosing.
TEST_F(EPubConverterTest, CoverNamingAPackageFileIsNotWritten) {
    // A text that the converter would not write by itself, so finding it in a file proves that the
    // file was filled with the book's cover.
    const std::string coverBytes = "<img src=x onerror=alert(1)>";
    // The last name is free: that the book's cover is taken at all shows in its file.
    const char* covers[] = {"Section0.xhtml", "book.epub", "TableOfContents.ncx", "ExternalCover.jpg",
                            "Marks.json",     "bookmetadata.json", "BookManifest.json", "BookLayout.json",
                            "note-1.MP3",     "free.png"};
    for (const char* name : covers) {
        fs::remove_all(work_);
        fs::create_directories(work_);
        // These three are put in place before the conversion, so replacing one shows in its
        // content. Marks.json, bookmetadata.json and note-1.MP3 are not created here and must be
        // refused all the same, so the decision has to go by the name and not by whether a file is
        // already there.
        const char* ownFiles[] = {"book.epub", "TableOfContents.ncx", "ExternalCover.jpg"};
        for (const char* written : ownFiles) std::ofstream(work_ / written) << "package's own";
        book_ = MemoryBookContainer();
        book_.Add(name, coverBytes);
        // The manifest lies in "OEBPS/", so "../" and the name give a path at the top of the
        // package, where these files belong.
        const bool hadErrors =
            Convert(Opf("", std::string(R"(<item id="cover-image" href="../)") + name + R"(" media-type="image/png"/>)"));

        // Refusing such a cover does not count as a part of the book that could not be used.
        EXPECT_FALSE(hadErrors) << name;
        if (std::string_view(name) == "free.png") {
            EXPECT_EQ(Built().CoverPageImage, Placeholder + name);
            EXPECT_EQ(ReadText(work_ / name), coverBytes);
            continue;
        }
        EXPECT_EQ(Built().CoverPageImage, "") << name;
        for (const char* written : ownFiles) EXPECT_EQ(ReadText(work_ / written), "package's own") << name;
        // The section and the manifest files are the conversion's own.
        for (const auto& entry : fs::directory_iterator(work_))
            EXPECT_NE(ReadText(entry.path()), coverBytes) << name << ": " << entry.path().filename();
    }
}

TEST_F(EPubConverterTest, ExtractFileWritesOnlySafePathsWithBytes) {
    // The unsuitable names really exist in the container, so a result of 0 for them comes from the
    // check of the path and not from a failed lookup.
    book_.Add("../escape.png", "X").Add("/abs.png", "X").Add("a//b.png", "X").Add("empty.png", "").Add("ok/c.png",
                                                                                                         "XYZ");
    const std::pair<const char*, int32_t> cases[] = {
        {"../escape.png", 0}, {"/abs.png", 0}, {"a//b.png", 0}, {"empty.png", 0}, {"missing.png", 0}, {"ok/c.png", 3}};
    // The result is the number of bytes written: 3 for "XYZ", and 0 whenever no file was made, be
    // it for the path, for an empty entry or for a missing one.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Run(ExtractFile(StorageFolder(work_), book_, path)), expected) << path;
    EXPECT_EQ(FilesOutside(root_.Path(), work_), std::vector<fs::path>());
    EXPECT_EQ(ReadText(work_ / "ok" / "c.png"), "XYZ");
    EXPECT_FALSE(fs::exists(work_ / "empty.png"));
}

TEST_F(EPubConverterTest, CoverWriteFailureIsLoggedAndTheImportGoesOn) {
    book_.Add("OEBPS/cover.png", "PNG");
    // A folder that is not empty stands where the cover should go, so writing the file has to
    // fail.
    fs::create_directories(work_ / "OEBPS" / "cover.png" / "in-the-way");
    // The counter may already hold actions of earlier tests, so the difference is checked and not
    // the value.
    const int64_t before = Testing::ActionCount("e32");
    // True, because the cover is a part of the book that could not be used; the conversion still
    // ends without an exception.
    EXPECT_TRUE(Convert(Opf("", R"(<item id="cover" href="cover.png" media-type="image/png"/>)")));
    EXPECT_EQ(Testing::ActionCount("e32"), before + 1);
}

// ---- Table of contents -------------------------------------------------------------

const std::string Ncx =
    R"(<?xml version="1.0" encoding="UTF-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">)"
    R"(<navMap><navPoint id="n1"><navLabel><text>One</text></navLabel><content src="Text/ch1.xhtml"/>)"
    R"(<navPoint id="n2"><navLabel><text>Two</text></navLabel><content src="Text/ch1.xhtml#s2"/></navPoint>)"
    R"(</navPoint><navPoint id="n3"><navLabel><text>Out</text></navLabel><content src="elsewhere.xhtml"/></navPoint>)"
    R"(</navMap></ncx>)";

// The chapter the tables of contents below point into, with the target of
// their second entry, in the package document's folder.
constexpr std::string_view ChapterOneItem = R"(<item id="ch1" href="Text/ch1.xhtml" media-type="application/xhtml+xml"/>)";
// The id "s2" is what the second entry points at by its fragment. Tests with these contents put
// the chapter where the link leads, seen from the folder of the NCX.
const std::string ChapterOne = Chapter(R"(<h1>One</h1><p id="s2">Second</p>)");

TEST_F(EPubConverterTest, WritesTheTableOfContentsWithLinksToSections) {
    // The spine's toc names the item; its href is unescaped like every other.
    // Its links are relative to its own folder: they find the chapter only
    // when that is "OEBPS/".
    book_.Add("OEBPS/t\u00f6c.ncx", Ncx).Add("OEBPS/Text/ch1.xhtml", ChapterOne);
    // The item has the media type text/plain, so it can be found only through the spine's toc
    // attribute and not by its type.
    const bool hadErrors = Convert(
        Opf("", std::string(ChapterOneItem) + R"(<item id="ncx" href="t%C3%B6c.ncx" media-type="text/plain"/>)",
            R"(<spine toc="ncx"><itemref idref="ch1"/></spine>)"));

    EXPECT_EQ(Built().TableOfContents, "TableOfContents.ncx");
    const std::string text = ReadText(work_ / "TableOfContents.ncx");
    EXPECT_TRUE(text.starts_with("<ncx ")) << text;
    // Links are rewritten to the section files: the start of the first document becomes the anchor
    // i1, and its id "s2" becomes i1_s2, so equal ids in different documents stay apart.
    EXPECT_NE(text.find(R"(src="Section0.xhtml#i1")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(src="Section0.xhtml#i1_s2")"), std::string::npos) << text;
    // The entry "Out" leads to a document outside the book. It loses its link but keeps its label,
    // so the reader still sees the heading.
    EXPECT_EQ(text.find("elsewhere"), std::string::npos) << text;
    EXPECT_NE(text.find("<text>Out</text>"), std::string::npos) << text;
    // The file is written as one line, and as checked above it begins with the root element,
    // without an XML declaration.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_FALSE(hadErrors);
}

TEST_F(EPubConverterTest, FindsTheTableOfContentsByMediaTypeWithoutTocAttribute) {
    // Its links are relative to its folder "OEBPS/nav/", where the chapter is.
    book_.Add("OEBPS/nav/toc file.ncx", Ncx).Add("OEBPS/nav/Text/ch1.xhtml", ChapterOne);
    // The spine has no toc attribute here, so the media type of the item is the one thing that
    // marks it as the table of contents.
    Convert(Opf("",
                R"(<item id="ch1" href="nav/Text/ch1.xhtml" media-type="application/xhtml+xml"/>)"
                R"(<item id="x" href="nav/toc%20file.ncx" media-type="application/x-dtbncx+xml"/>)",
                R"(<spine><itemref idref="ch1"/></spine>)"));
    EXPECT_EQ(Built().TableOfContents, "TableOfContents.ncx");
    const std::string text = ReadText(work_ / "TableOfContents.ncx");
    EXPECT_NE(text.find(R"(src="Section0.xhtml#i1")"), std::string::npos) << text;
}

TEST_F(EPubConverterTest, TableOfContentsProblems) {
    struct Case {
        const char* name;
        std::string manifest;
        std::string spine;
        bool hadErrors;
    };
    // Having no table of contents at all is no error. Naming one that the archive lacks or that is
    // not XML is: toc.ncx is added in no round, and broken.ncx holds elements that are left open.
    const Case cases[] = {
        {"NoTableOfContents", R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)", TextSpine, false},
        {"EntryMissing", R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)",
         TextSpineWithToc, true},
        {"NotXml", R"(<item id="ncx" href="broken.ncx" media-type="application/x-dtbncx+xml"/>)",
         TextSpineWithToc, true},
    };
    for (const Case& c : cases) {
        book_ = MemoryBookContainer();
        book_.Add("OEBPS/broken.ncx", "<ncx><navMap>");
        EXPECT_EQ(Convert(Opf("", c.manifest, c.spine)), c.hadErrors) << c.name;
        EXPECT_EQ(Built().TableOfContents, "") << c.name;
        // The name in the manifest and the file go together, so a table that could not be read
        // must leave neither.
        EXPECT_FALSE(fs::exists(work_ / "TableOfContents.ncx")) << c.name;
    }
}

// An EPUB 3 navigation document: its toc nav, beside a landmarks nav that comes first.
const std::string NavigationDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="landmarks"><ol><li><a href="Text/ch1.xhtml">Landmark</a></li></ol></nav>
<nav epub:type="toc" id="toc"><h1>Contents</h1><ol>
  <li><a href="Text/ch1.xhtml">Chapter
      One</a></li>
  <li><span>Part Two</span><ol><li><a href="Text/ch1.xhtml#s2">Section <b>2</b></a></li>
                                <li><a href="elsewhere.xhtml">Gone</a></li></ol></li>
  <li><a href="Text/ch1.xhtml"></a></li>
</ol></nav></body></html>)";

class NavigationTableOfContents : public EPubConverterTest, public ::testing::WithParamInterface<const char*> {};

// Without an NCX, or with one the archive lacks, the navigation document gives
// the table of contents, in the NCX's form and with its links rewritten alike.
TEST_P(NavigationTableOfContents, IsBuiltFromTheTocNav) {
    book_.Add("OEBPS/nav.xhtml", NavigationDocument).Add("OEBPS/Text/ch1.xhtml", ChapterOne);
    // The spine names "ncx" in both cases. In the first no item has that id, in the second the
    // item is listed but its file is not in the archive.
    const bool hadErrors = Convert(Opf(
        "",
        std::string(ChapterOneItem) +
            R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)" + GetParam(),
        R"(<spine toc="ncx"><itemref idref="ch1"/></spine>)", R"(version="3.0")"));

    EXPECT_EQ(Built().TableOfContents, "TableOfContents.ncx");
    // A listed NCX without an entry counts as an error in TableOfContentsProblems. Here the
    // navigation document takes its place, so nothing of the book is lost.
    EXPECT_FALSE(hadErrors);
    const std::string text = ReadText(work_ / "TableOfContents.ncx");
    // The landmarks nav is passed over although it comes first. "Chapter" and "One" are joined
    // across the line break by one space. "Part Two" has no link and takes that of its first
    // child, i1_s2. "Gone" leads outside the book and keeps its label with an empty content
    // element, while the last item has no label and is left out. Ids and playOrder count in
    // reading order, parents before their children.
    EXPECT_EQ(text,
              R"(<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head />)"
              R"(<docTitle><text>Contents</text></docTitle><navMap>)"
              R"(<navPoint id="navPoint-1" playOrder="1"><navLabel><text>Chapter One</text></navLabel>)"
              R"(<content src="Section0.xhtml#i1" /></navPoint>)"
              R"(<navPoint id="navPoint-2" playOrder="2"><navLabel><text>Part Two</text></navLabel>)"
              R"(<content src="Section0.xhtml#i1_s2" />)"
              R"(<navPoint id="navPoint-3" playOrder="3"><navLabel><text>Section 2</text></navLabel>)"
              R"(<content src="Section0.xhtml#i1_s2" /></navPoint>)"
              R"(<navPoint id="navPoint-4" playOrder="4"><navLabel><text>Gone</text></navLabel>)"
              R"(<content /></navPoint></navPoint></navMap></ncx>)");
}

// The rows hold markup, which cannot be a test name, so the index supplies the name.
INSTANTIATE_TEST_SUITE_P(Cases, NavigationTableOfContents,
                         ::testing::Values("", R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)"),
                         [](const auto& row) { return row.index == 0 ? "NoNcx" : "NcxMissingFromTheArchive"; });

TEST_F(EPubConverterTest, TableOfContentsWriteFailureIsLoggedAndKeepsTheName) {
    book_.Add("OEBPS/toc.ncx", Ncx);
    // A folder in the place of the file makes the write fail after the table itself has been read
    // and built.
    fs::create_directories(work_ / "TableOfContents.ncx" / "in-the-way");
    const int64_t before = Testing::ActionCount("e30");
    const bool hadErrors =
        Convert(Opf("", R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)", TextSpineWithToc));
    EXPECT_EQ(Testing::ActionCount("e30"), before + 1);
    EXPECT_EQ(Built().TableOfContents, "TableOfContents.ncx");
    // Unlike a cover that cannot be written, this failure is only logged: the manifest keeps the
    // name and the conversion does not report a lost part.
    EXPECT_FALSE(hadErrors);
}

// ---- Whole books ---------------------------------------------------------------------

const std::string TwoChapterOpf = Opf(R"(<dc:title>Two Chapters</dc:title><meta name="cover" content="cov"/>)",
                                      R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="c1" href="Text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="Text/ch%202.xhtml" media-type="application/xhtml+xml"/>
    <item id="cov" href="Images/cover.png" media-type="image/png"/>
    <item id="css" href="Styles/style.css" media-type="text/css"/>)",
                                      R"(<spine toc="ncx"><itemref idref="c1"/><itemref idref="gone"/>)"
                                      R"(<itemref idref="css"/><itemref idref="c2"/></spine>)");

const std::string TwoChapterContainer = ContainerXml({{"OEBPS/content.opf", OpfType}});

// Adds a complete small book whose chapters link to each other and whose second chapter shows the
// image that is also the cover. Container and package document can be replaced, which lets the
// truncation test cut either one and leave the rest whole. "ch%202.xhtml" in the links and the
// manifest stands for the entry "ch 2.xhtml".
void AddTwoChapterBook(MemoryBookContainer& book, std::string_view containerXml = TwoChapterContainer,
                       std::string_view opf = TwoChapterOpf) {
    book.Add("mimetype", "application/epub+zip")
        .Add("META-INF/container.xml", containerXml)
        .Add("OEBPS/content.opf", opf)
        .Add("OEBPS/toc.ncx", Ncx)
        .Add("OEBPS/Text/ch1.xhtml",
             Chapter(R"(<h1>One</h1><p>First <a href="ch%202.xhtml#end">to two</a></p><p id="s2">Second</p>)",
                     R"(<link rel="stylesheet" type="text/css" href="../Styles/style.css"/>)"))
        .Add("OEBPS/Text/ch 2.xhtml", Chapter(R"(<p id="end">The end <img src="../Images/cover.png"/></p>)"))
        .Add("OEBPS/Images/cover.png", "PNGBYTES")
        .Add("OEBPS/Styles/style.css", "p { margin: 0 }");
}

TEST_F(EPubConverterTest, ConvertsABookIntoAPackage) {
    AddTwoChapterBook(book_);
    EPubConverter& converter = Converter();
    const bool hadErrors = Run(converter.ConvertBook());
    // The spine also names "gone", which has no item, and the style sheet, which is no chapter.
    // Both are passed over without counting as errors.
    EXPECT_FALSE(hadErrors);

    const BookManifestBuilder& builder = converter.Builder();
    ASSERT_FALSE(builder.Sections.empty());
    int64_t characters = 0;
    for (const SectionData& section : converter.Sections()) {
        characters += section.CharacterCount;
        EXPECT_TRUE(fs::exists(work_ / section.Name)) << section.Name;
    }
    // The size of the book is the sum of the characters of its sections and not a number of bytes.
    EXPECT_EQ(builder.Size, characters);
    EXPECT_EQ(builder.Title, "Two Chapters");
    EXPECT_EQ(builder.CoverPageImage, Placeholder + "OEBPS/Images/cover.png");
    EXPECT_EQ(ReadText(work_ / "OEBPS" / "Images" / "cover.png"), "PNGBYTES");
    EXPECT_EQ(builder.TableOfContents, "TableOfContents.ncx");
    const std::string toc = ReadText(work_ / "TableOfContents.ncx");
    EXPECT_NE(toc.find(R"(src="Section0.xhtml#i1")"), std::string::npos) << toc;
    EXPECT_NE(toc.find(R"(src="Section0.xhtml#i1_s2")"), std::string::npos) << toc;
    EXPECT_TRUE(fs::exists(work_ / "BookManifest.json"));
    EXPECT_TRUE(fs::exists(work_ / "BookLayout.json"));
    const std::string manifest = ReadText(work_ / "BookManifest.json");
    // The size is written as a JSON string, with quotes around the digits, and must agree with the
    // sum over the sections.
    EXPECT_NE(manifest.find("\"size\":\"" + std::to_string(characters) + "\""), std::string::npos) << manifest;
    // The only image file of the package is the cover.
    size_t imageFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(work_))
        if (entry.is_regular_file() && entry.path().extension() == ".png") ++imageFiles;
    // The second chapter shows the same image, but sections carry their images as data addresses,
    // so no further file is made.
    EXPECT_EQ(imageFiles, 1u);
    EXPECT_EQ(FilesOutside(root_.Path(), work_), std::vector<fs::path>());
}

TEST_F(EPubConverterTest, BookWithoutTextSectionsFails) {
    struct Case {
        const char* name;
        std::string manifest;
        std::string spine;
    };
    const Case cases[] = {
        {"AllDocumentsMissing", R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)",
         R"(<itemref idref="a"/>)"},
        {"NoBody", R"(<item id="nb" href="nobody.xhtml" media-type="application/xhtml+xml"/>)",
         R"(<itemref idref="nb"/>)"},
        // A plain XML document may be a cover page, never a chapter.
        {"OtherMediaTypes",
         R"(<item id="s" href="pic.svg" media-type="image/svg+xml"/><item id="t" href="t.txt" media-type="text/plain"/>)"
         R"(<item id="x" href="x.xml" media-type="application/xml"/>)",
         R"(<itemref idref="s"/><itemref idref="t"/><itemref idref="x"/><itemref idref="none"/>)"},
        {"EmptySpine", R"(<item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>)", ""},
    };
    // The document a.xhtml is left out on purpose, since AllDocumentsMissing needs it absent.
    // nobody.xhtml is valid XML with a head but no body, and x.xml holds a proper chapter whose
    // media type rules it out.
    const auto addEntries = [](MemoryBookContainer& book) {
        book.Add("OEBPS/nobody.xhtml", R"(<html xmlns="http://www.w3.org/1999/xhtml"><head/></html>)")
            .Add("OEBPS/b.xhtml", Chapter("<p>b</p>"))
            .Add("OEBPS/pic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)")
            .Add("OEBPS/t.txt", "text")
            .Add("OEBPS/x.xml", Chapter("<p>x</p>"));
    };
    const std::string withB = R"(<item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>)";
    for (const Case& c : cases) {
        book_ = MemoryBookContainer();
        addEntries(book_);
        // There is no container.xml, so the package document is found by its extension. The item
        // "text" that Opf lists has no entry here either, but no spine of these cases names it, so
        // it does not count as a missing document.
        book_.Add("OEBPS/book.opf", Opf("", c.manifest, "<spine>" + c.spine + "</spine>"));
        try {
            Run(Converter().ConvertBook());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const BookFormatException& error) {
            EXPECT_STREQ(error.what(), "No text sections found in the book") << c.name;
        }
        // The same spine with one chapter more converts; only a missing
        // document counts as a part of the book that could not be used.
        book_ = MemoryBookContainer();
        addEntries(book_);
        book_.Add("OEBPS/book.opf", Opf("", c.manifest + withB, "<spine>" + c.spine + R"(<itemref idref="b"/></spine>)"));
        // Only the first case has a spine item whose entry is absent, so only there must the
        // result be true. In EmptySpine the item "b" is now listed twice in the manifest, and
        // still one section comes out.
        EXPECT_EQ(Run(Converter().ConvertBook()), std::string_view(c.name) == "AllDocumentsMissing") << c.name;
        EXPECT_EQ(converter_->Sections().size(), 1u) << c.name;
    }
}

TEST_F(EPubConverterTest, EmptyBodyStillMakesASection) {
    book_.Add("OEBPS/empty.xhtml", Chapter(""));
    Convert(Opf("", R"(<item id="e" href="empty.xhtml" media-type="application/xhtml+xml"/>)",
                R"(<spine><itemref idref="e"/></spine>)"));
    // The body element is there but holds nothing, which is enough for a section; a document
    // without any body, as in the test above, gives none.
    EXPECT_EQ(Built().Sections, std::vector<std::string>{"Section0.xhtml"});
    EXPECT_TRUE(fs::exists(work_ / "Section0.xhtml"));
}

TEST_F(EPubConverterTest, PackageWithoutManifestOrSpineFails) {
    // The first package lacks a manifest and the second a spine, while the third has another root
    // element and so neither of them.
    const std::string opfs[] = {
        R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata/><spine/></package>)",
        R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata/><manifest/></package>)",
        R"(<notapackage xmlns="http://www.idpf.org/2007/opf"/>)",
    };
    for (const std::string& opf : opfs) {
        book_ = MemoryBookContainer();
        book_.Add("book.opf", opf);
        // Made outside EXPECT_THROW, so that the expected exception can come only from the
        // conversion and not from creating the converter.
        EPubConverter& converter = Converter();
        EXPECT_THROW(Run(converter.ConvertBook()), BookFormatException) << opf;
        EXPECT_FALSE(fs::exists(work_ / "BookManifest.json"));
    }
}

TEST_F(EPubConverterTest, LayoutCarriesTheStyleLineOnlyWithoutCompatibility) {
    // Both rounds write into the same work folder, so the second layout replaces the first and the
    // text read below belongs to the converter of its round.
    for (const bool compatibility : {false, true}) {
        book_ = MemoryBookContainer();
        AddTwoChapterBook(book_);
        EPubConverter& converter = Converter(std::nullopt, compatibility);
        Run(converter.ConvertBook());
        const std::string layout = ReadText(work_ / "BookLayout.json");
        // Compares two truth values: the entry must be present without compatibility and absent
        // with it, and the converter's own answer must agree.
        EXPECT_EQ(layout.find("hasOriginalStyle") != std::string::npos, !compatibility) << layout;
        EXPECT_EQ(converter.HasOriginalStyle(), !compatibility);
    }
}

// Every cut of the package document fails the book with the format error
// and leaves no manifest; a cut container file is no container, and the
// package document found by its name converts the book. None may crash it.
TEST_F(EPubConverterTest, TruncatedPackageFilesFailCleanly) {
    for (const bool cutContainer : {false, true}) {
        const std::string& whole = cutContainer ? TwoChapterContainer : TwoChapterOpf;
        // Stops one character short of the whole text, because the complete document would
        // convert. Length 0 gives an empty entry.
        for (size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE((cutContainer ? "container.xml cut at " : "package document cut at ") + std::to_string(length));
            const std::string part = whole.substr(0, length);
            book_ = MemoryBookContainer();
            AddTwoChapterBook(book_, cutContainer ? part : TwoChapterContainer, cutContainer ? TwoChapterOpf : part);
            // Cleared in each round: a BookManifest.json from an earlier cut that converted would
            // otherwise make a later failure look as if it had written one.
            fs::remove_all(work_);
            fs::create_directories(work_);
            EPubConverter& converter = Converter();
            try {
                Run(converter.ConvertBook());
                // Getting here is right only when the container file was cut. The search by name
                // then finds the untouched OEBPS/content.opf, and its title must appear in the
                // manifest.
                EXPECT_TRUE(cutContainer);
                EXPECT_NE(ReadText(work_ / "BookManifest.json").find("Two Chapters"), std::string::npos);
            } catch (const BookFormatException& error) {
                // A cut package document must fail, while a cut container file must not.
                EXPECT_FALSE(cutContainer);
                EXPECT_STREQ(error.what(), "OPF file cannot be found in the EPUB archive");
                EXPECT_FALSE(fs::exists(work_ / "BookManifest.json"));
            }
        }
    }
    EXPECT_EQ(FilesOutside(root_.Path(), work_), std::vector<fs::path>());
}

// Real books, the hostile conformance cases among them: each converts or fails
// with an error, never writes outside its work folder, and a converted
// package is consistent.
TEST_F(EPubConverterTest, CorpusBooksConvertOrFailCleanly) {
    SKIP_WITHOUT_CORPUS("epub", "epub-hostile", "made-by-tools");
    const fs::path corpus = Testing::CorpusFolder();
    if (!fs::is_directory(corpus / "epub")) GTEST_SKIP() << "no corpus at " << (corpus / "epub").string();
    std::vector<fs::path> workFolders;
    size_t converted = 0;
    for (const char* folder : {"epub", "epub-hostile", "made-by-tools"}) {
        for (const auto& file : fs::directory_iterator(corpus / folder)) {
            if (file.path().extension() != ".epub") continue;
            SCOPED_TRACE(file.path().string());
            const std::string bytes = Testing::ReadFileBytes(file.path());
            auto array = std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end());
            FileBookContainer container(ByteSpan(array), "application/epub+zip");
            // Deep enough that a "../" that got through would still land below root_.
            const fs::path work = root_ / "corpus" / folder / file.path().stem() / "a" / "b" / "work";
            fs::create_directories(work);
            // Recorded before the conversion, so the folder is known to the final check even if
            // the book is refused halfway and leaves files there.
            workFolders.push_back(work);
            EPubConverter converter(std::nullopt, file.path().filename().string(), std::nullopt, container,
                                    StorageFolder(work), true, DateTime(2015, 1, 2, 3, 4, 5), false);
            try {
                Run(converter.ConvertBook());
            } catch (const BookFormatException&) {
                // A refused book ends its round here; the checks below apply to converted packages
                // alone.
                continue;
            } catch (const std::runtime_error& error) {
                // The other refusal: a package document the container names
                // and the archive does not hold.
                EXPECT_TRUE(std::string_view(error.what()).starts_with(ABookContainer::EntryIsMissingMessage))
                    << error.what();
                continue;
            }
            // Counted after both refusals, so the total holds only books that came through.
            ++converted;
            int64_t characters = 0;
            for (const SectionData& section : converter.Sections()) {
                characters += section.CharacterCount;
                EXPECT_TRUE(fs::exists(work / section.Name)) << section.Name;
            }
            EXPECT_EQ(converter.Builder().Size, characters);
            const std::string& cover = converter.Builder().CoverPageImage;
            // A book may have no cover, but one that names a cover must also hold the file.
            if (!cover.empty()) {
                EXPECT_TRUE(fs::exists(work / cover.substr(Placeholder.size()))) << cover;
            }
            EXPECT_TRUE(fs::exists(work / "BookManifest.json"));
            EXPECT_TRUE(fs::exists(work / "BookLayout.json"));
            // Real books, EPUB 3 ones with only a navigation document among
            // them, all have contents.
            if (std::string_view(folder) == "epub") {
                EXPECT_TRUE(fs::exists(work / "TableOfContents.ncx"));
                EXPECT_EQ(converter.Builder().TableOfContents, "TableOfContents.ncx");
            }
        }
    }
    // One check over all books together: whatever lies below root_ must be in one of the recorded
    // work folders.
    EXPECT_EQ(FilesOutside(root_.Path(), workFolders), std::vector<fs::path>());
    // Without a lower bound the test would pass even if the converter refused every book.
    EXPECT_GE(converted, 10u);
}

}  // namespace
}  // namespace Folionix
