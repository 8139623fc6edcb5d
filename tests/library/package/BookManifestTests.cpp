/*
 * Builds manifests with BookManifestBuilder, reads them with BookManifest, and compares the
 * outcome with golden files, literal fragments or the values that went in. BookManifestTest
 * supplies a work folder inside the test environment, and coroutine calls run to their end through
 * env_.Run. Parameterised suites send awkward texts, cover addresses and publication dates along
 * the same path of writing and reading. StoreBookManifest may also change the builder it is called
 * on, so some tests look at the builder afterwards as well as at the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Analytics.h"
#include "foundation/AppVersion.h"
#include "foundation/Escaping.h"
#include "foundation/JsonParser.h"
#include "library/package/BookManifest.h"
#include "library/package/BookManifestBuilder.h"
#include "platform/Text.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// The golden manifests stand for any app version: "{version}" is the version
// of this build.
std::string Golden(const char* name) {
    // The comparisons are byte for byte, and the builder ends its lines with \r\n, so a golden
    // file must keep those line ends on disk.
    std::string text = Testing::ReadFileBytes(Testing::TestDataFolder() / "library" / name);
    const std::string placeholder = "{version}";
    // One placeholder is replaced, the first. A second one in a golden file would stay and make
    // the comparison fail; a file without any is returned as it is.
    if (size_t at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), AppPackageVersion);
    return text;
}

std::string ReadFile(const std::filesystem::path& path) { return Testing::ReadFileBytes(path); }

// Creates the parent folders first, so a test can name "images/cover.jpg" in a work folder that
// has no images folder yet.
void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps \r\n and a byte order mark as given on Windows too. The temporary stream
    // closes at the end of the statement, so the file is complete when a test reads it.
    std::ofstream(path, std::ios::binary) << content;
}

class BookManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LoadingFromThePackage expects absolute counts (0, then 1) of an action, so counts left
        // by earlier tests in the process must go.
        Analytics::Reset();
        std::filesystem::create_directories(work_.Path());
    }

    // The builder the golden manifest was written from.
    BookManifestBuilder GoldenBuilder() {
        // The first three arguments come back as SourceUrl, SourceFileName and ExternalCoverUrl; a
        // std::nullopt leaves its member out. The time comes back as "2014-11-01:12:00:30". A
        // change to any value here needs the golden files changed with it.
        BookManifestBuilder builder("http://example.org/books/moby.epub?x=1&y=2", "moby.epub", std::nullopt,
                                    "application/epub+zip", DateTime(2014, 11, 1, 12, 0, 30));
        builder.Title = EscapeMetadataText("Moby-Dick; or, The Whale");
        builder.Description = EscapeMetadataText("He said \"Call me Ishmael\"");
        builder.Series = "Classics";
        builder.SeriesNumber = "2";
        // The key in the address differs from the name of the work folder. What counts is the part
        // after it, images/cover.jpg, which is looked up in the folder the manifest is stored in.
        builder.CoverPageImage = "ms-appdata:///local/library/B000000000000000000/images/cover.jpg";
        // StoreBookManifest cuts this to the plain date, so the golden manifest reads back as
        // 1851-10-18.
        builder.DatePublished = "1851-10-18T00:00:00Z";
        builder.Language = "en";
        builder.Size = 123456;
        builder.TableOfContents = "TableOfContents.ncx";
        builder.Authors.push_back(Author{.Name = "Herman Melville", .Role = "aut"});
        // With an empty Name the builder composes one from the other fields; this author is
        // written as "Doe, John".
        builder.Authors.push_back(
            Author{.Name = "", .Role = "trl", .FirstName = "John", .LastName = "Doe", .Email = "jd@example.org"});
        // Both separators and a repeated genre in one text: the list becomes sf, prose_classic.
        builder.AddGenres("sf, prose_classic;sf");
        builder.Sections = {"Section0.xhtml", "Section1.xhtml"};
        return builder;
    }

    // Must be declared before work_, whose initialiser calls env_.LocalFolder(); members are
    // initialised in the order of their declaration.
    Testing::TestEnvironment env_;
    // The name is a time key for 2014-11-01 12:00:30, the time GoldenBuilder uses, with the suffix
    // of a package still being worked on.
    StorageFolder work_{env_.LocalFolder() / "library" / "B635504400305000000.tmp"};
};

// A package prepared ahead of time takes the time of the import that copies
// it: the text is then the one the builder writes at that time.
TEST_F(BookManifestTest, AnotherTimeLoadedGivesTheTextWrittenAtThatTime) {
    BookManifestBuilder then = GoldenBuilder();
    BookManifestBuilder now = GoldenBuilder();
    // The constructor turns the DateTime into the field, so a throwaway builder supplies the value
    // without repeating that conversion here.
    now.TimeLoaded = BookManifestBuilder(std::nullopt, std::nullopt, std::nullopt, "", DateTime(2026, 2, 3, 4, 5, 6)).TimeLoaded;
    std::optional<std::string> moved = BookManifestBuilder::WithTimeLoaded(then.ManifestText(), DateTime(2026, 2, 3, 4, 5, 6));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, now.ManifestText());
    // Pins the format itself, a colon between date and time: the comparison above would also pass
    // if both sides wrote the time wrongly in the same way.
    EXPECT_NE(moved->find("\"timeLoaded\":\"2026-02-03:04:05:06\","), std::string::npos);
    // A title that quotes the member is a text of the book, not the member.
    BookManifestBuilder quoting = GoldenBuilder();
    // The text imitates the start of the real member, with line break, indent and name, so a
    // careless search for the name could replace a part of the title.
    quoting.Title = EscapeMetadataText("\r\n    \"timeLoaded\":\"x\"");
    BookManifestBuilder quotingNow = quoting;
    quotingNow.TimeLoaded = now.TimeLoaded;
    EXPECT_EQ(BookManifestBuilder::WithTimeLoaded(quoting.ManifestText(), DateTime(2026, 2, 3, 4, 5, 6)),
              quotingNow.ManifestText());
    // An object without the member yields no text at all; the member is not added.
    EXPECT_EQ(BookManifestBuilder::WithTimeLoaded("{\r\n}\r\n", DateTime(2026, 2, 3, 4, 5, 6)), std::nullopt);
}

TEST_F(BookManifestTest, TheBuilderWritesTheGoldenManifest) {
    // The cover must lie in the work folder before the manifest is stored. Otherwise its address
    // would be dropped and the text would differ from the golden one.
    WriteFile(work_.Path() / "images" / "cover.jpg", "jpeg");
    BookManifestBuilder builder = GoldenBuilder();
    env_.Run(builder.StoreBookManifest(work_));
    EXPECT_EQ(ReadFile(work_.Path() / "BookManifest.json"), Golden("BookManifest.builder.json"));
}

// Takes the builder's text through Parse, ToJson and SaveOnDevice, then parses the compact text
// once more. The second ToJson must repeat the first, so loading and saving a manifest again and
// again does not alter it.
TEST_F(BookManifestTest, TheGoldenManifestReadsAndIsWrittenBackCompact) {
    std::string golden = Golden("BookManifest.builder.json");
    std::shared_ptr<BookManifest> manifest = BookManifest::Parse(golden);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "Moby-Dick; or, The Whale");
    EXPECT_EQ(manifest->Description(), "He said \"Call me Ishmael\"");
    EXPECT_EQ(manifest->TimeLoaded(), "2014-11-01:12:00:30");
    EXPECT_EQ(manifest->DatePublished(), "1851-10-18");
    // The builder holds the size as a number, but the manifest stores it as a JSON string and
    // hands it out as text.
    EXPECT_EQ(manifest->Size(), "123456");
    EXPECT_EQ(manifest->ManifestFormatVersion(), AppPackageVersion);
    ASSERT_TRUE(manifest->Authors());
    ASSERT_EQ(manifest->Authors()->size(), 2u);
    EXPECT_EQ((*manifest->Authors())[1], (SAuthor{"trl", "Doe, John", "jd@example.org"}));
    EXPECT_EQ(manifest->Genres(), (std::vector<std::string>{"sf", "prose_classic"}));
    EXPECT_EQ(manifest->Sections(), (std::vector<std::string>{"Section0.xhtml", "Section1.xhtml"}));
    // GoldenBuilder sets neither of these two; such texts read as empty.
    EXPECT_EQ(manifest->Subtitle(), "");
    EXPECT_EQ(manifest->SourceLanguage(), "");
    EXPECT_FALSE(manifest->Version26Compatible());

    std::string compact = Golden("BookManifest.compact.json");
    EXPECT_EQ(manifest->ToJson(), compact);
    env_.Run(manifest->SaveOnDevice(work_));
    EXPECT_EQ(ReadFile(work_.Path() / "BookManifest.json"), compact);

    std::shared_ptr<BookManifest> again = BookManifest::Parse(compact);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ToJson(), compact);
}

struct EscapeCase {
    // Becomes the end of the test's name, so gtest accepts just letters, digits and underscores
    // here, and two cases may not share a name.
    const char* name;
    std::string text;
};

// Not derived from BookManifestTest: the round trip happens in memory and needs no folder.
class ManifestEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Texts from books and file names from anywhere: whatever they hold, the
// manifest stays JSON and gives them back.
TEST_P(ManifestEscapeTest, EveryTextReadsBackAsGiven) {
    const std::string& text = GetParam().text;
    // These three texts go in unprepared, so the builder has to escape them itself while writing.
    BookManifestBuilder builder(text, text, text, "application/epub+zip", DateTime(2014, 11, 1, 12, 0, 30));
    builder.Title = EscapeMetadataText(text);
    builder.Series = text;  // a converter that forgot to prepare it
    builder.Authors.push_back(Author{.Name = EscapeMetadataText(text), .Role = "aut"});
    // The series and the genres are not compared below; they just have to leave the text
    // parseable.
    builder.Genres = {text, "g"};
    builder.Sections = {text};

    std::shared_ptr<BookManifest> manifest = BookManifest::Parse(builder.ManifestText());
    ASSERT_TRUE(manifest) << builder.ManifestText();
    // Blanks at the ends are expected to be cut, so a new case that starts or ends with them still
    // compares correctly.
    std::string trimmed(Text::Trim(text));
    // Unlike the title, these values keep their control characters, which travel as JSON escapes.
    EXPECT_EQ(manifest->SourceUrl(), trimmed);
    EXPECT_EQ(manifest->SourceFileName(), trimmed);
    EXPECT_EQ(manifest->ExternalCoverUrl(), trimmed);
    EXPECT_EQ(manifest->Sections()->front(), trimmed);
    // The prepared title keeps what EscapeMetadataText keeps: the text without controls.
    std::string cleaned;
    // For the case Controls, "a\tb\nc\rd\x01e" becomes "a b cde": tab and line feed turn into
    // blanks, the other controls vanish. The cast matters where char is signed, since the bytes of
    // Cyrillic letters would count as negative and be dropped.
    for (char c : text) {
        if (c == '\t' || c == '\n')
            cleaned.push_back(' ');
        else if (static_cast<unsigned char>(c) >= 0x20)
            cleaned.push_back(c);
    }
    EXPECT_EQ(manifest->Title(), std::string(Text::Trim(cleaned)));
    EXPECT_EQ(manifest->Authors()->front().Name, std::string(Text::Trim(cleaned)));

    // ToJson is a second writer beside the builder, so the texts have to survive its escaping too.
    std::shared_ptr<BookManifest> compact = BookManifest::Parse(manifest->ToJson());
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->SourceFileName(), trimmed);
    EXPECT_EQ(compact->Title(), manifest->Title());
}

// The literal in Controls is split because a hexadecimal escape takes every hex digit that
// follows: "\x01e" would be one character. InjectedMember tries to close its string and open a
// second title; as the last of two equal keys wins, a quote left unescaped could change the title.
INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestEscapeTest,
    ::testing::Values(EscapeCase{"Quote", "The \"Whale\""}, EscapeCase{"Backslash", "C:\\books\\moby.epub"},
                      EscapeCase{"EscapedQuoteAlready", "a\\\"b"}, EscapeCase{"TrailingBackslash", "ends\\"},
                      EscapeCase{"Controls", std::string("a\tb\nc\rd\x01" "e")},
                      EscapeCase{"InjectedMember", "x\",\"title\":\"injected"},
                      EscapeCase{"NonAscii", "Война и мир"}, EscapeCase{"Slashes", "</a> //x"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Looks at the raw text, as escaping more than needed would still pass a round trip: slashes,
// question marks and parentheses must appear unchanged.
TEST_F(BookManifestTest, OrdinaryTextsAreWrittenAsGiven) {
    BookManifestBuilder builder("http://a/b?c=1", "Book (2).epub", "http://a/c.jpg", "text/plain",
                                DateTime(2014, 11, 1, 12, 0, 30));
    // Not passed through EscapeMetadataText, which shows that the writer itself trims the title.
    builder.Title = "  Title with blanks  ";
    builder.Sections = {"Section0.xhtml"};
    std::string text = builder.ManifestText();
    EXPECT_NE(text.find("    \"sourceUrl\":\"http://a/b?c=1\",\r\n"), std::string::npos);
    EXPECT_NE(text.find("    \"sourceFileName\":\"Book (2).epub\",\r\n"), std::string::npos);
    EXPECT_NE(text.find("    \"title\":\"Title with blanks\",\r\n"), std::string::npos);
    // Size was not set on this builder; it is written as "0", in quotes like other sizes.
    EXPECT_NE(text.find("    \"size\":\"0\",\r\n"), std::string::npos);
}

TEST_F(BookManifestTest, WithoutAuthorsOrGenresTheArraysStayEmpty) {
    BookManifestBuilder builder(std::nullopt, "a.txt", std::nullopt, "text/plain", DateTime(2014, 11, 1, 12, 0, 30));
    std::string text = builder.ManifestText();
    // The fragment runs to the end of the object, so it also proves that no comma follows the last
    // array.
    EXPECT_NE(text.find("    \"authors\":[\r\n    ],\r\n    \"genres\":[\r\n    ],\r\n    \"sections\":[\r\n    ]\r\n}\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("sourceUrl"), std::string::npos);
    std::shared_ptr<BookManifest> manifest = BookManifest::Parse(text);
    ASSERT_TRUE(manifest);
    // Read back, the two empty arrays differ: authors give an empty list, genres give no list.
    EXPECT_EQ(manifest->Authors(), std::vector<SAuthor>{});
    EXPECT_EQ(manifest->Genres(), std::nullopt);
}

// Pins the order of the fallbacks: the name itself, then last and first name, then the home page,
// then the e-mail address, and at last an empty text.
TEST(AuthorNameTest, IsCompletedFromTheOtherFields) {
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{.Name = "A B"}), "A B");
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{.FirstName = "John", .LastName = "Doe"}), "Doe, John");
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{.FirstName = "John"}), "John");
    // The middle name does not enter the composed name, and without a first name no comma is
    // written.
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{.MiddleName = "M", .LastName = "Doe"}), "Doe");
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{.HomePage = "http://h", .Email = "e@x"}), "http://h");
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{.Email = "e@x"}), "e@x");
    EXPECT_EQ(BookManifestBuilder::CompletedAuthorName(Author{}), "");
}

TEST_F(BookManifestTest, AnAuthorWithoutNameIsWrittenWithAnEmptyName) {
    BookManifestBuilder builder(std::nullopt, "a.txt", std::nullopt, "text/plain", DateTime(2014, 11, 1, 12, 0, 30));
    builder.Authors.push_back(Author{});
    // Such an author still takes its place as an object in the array; role and e-mail are left out
    // instead of being written empty.
    EXPECT_NE(builder.ManifestText().find("        {\r\n            \"name\":\"\"\r\n        }\r\n"), std::string::npos);
}

TEST_F(BookManifestTest, GenresAreSplitTrimmedAndKeptOnce) {
    BookManifestBuilder builder(std::nullopt, "a.fb2", std::nullopt, "application/fb2+xml",
                                DateTime(2014, 11, 1, 12, 0, 30));
    // Splits at commas and semicolons, trims the pieces and drops the empty ones: two genres
    // remain of the six pieces.
    builder.AddGenres(" sf_space ; det_classic,sf_space ,, ");
    builder.AddGenres(std::nullopt);
    // Duplicates are looked for across calls but with case respected, so this spelling joins
    // det_classic in the list.
    builder.AddGenres("Det_Classic");
    EXPECT_EQ(builder.Genres, (std::vector<std::string>{"sf_space", "det_classic", "Det_Classic"}));
}

TEST_F(BookManifestTest, AnEmptyGenreIsLeftOutButTheLastIsWritten) {
    BookManifestBuilder builder(std::nullopt, "a.fb2", std::nullopt, "application/fb2+xml",
                                DateTime(2014, 11, 1, 12, 0, 30));
    builder.Genres = {"a", "", "b", ""};
    // The comma after "b" is already there, so an entry has to follow it for the text to stay
    // JSON; the last genre is therefore written even when empty.
    EXPECT_NE(builder.ManifestText().find("\"genres\":[\r\n        \"a\",\r\n        \"b\",\r\n        \"\"\r\n    ],"),
              std::string::npos);
    EXPECT_TRUE(BookManifest::Parse(builder.ManifestText()));
}

// When kept is false, the address must be empty both in the builder and in the stored manifest.
struct CoverCase {
    const char* coverPageImage;
    const char* fileWritten;  // none: the work folder holds no such file
    bool kept;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in ::testing::Test a
// second time beside the one from BookManifestTest.
class ManifestCoverTest : public BookManifestTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(ManifestCoverTest, ACoverTheWorkFolderDoesNotHoldIsDropped) {
    if (GetParam().fileWritten) WriteFile(work_.Path() / GetParam().fileWritten, "img");
    // Puts a real file beside the work folder, so the case with "/../outside.jpg" is dropped for
    // leaving the folder and not because the file is absent.
    WriteFile(work_.Path().parent_path() / "outside.jpg", "img");
    BookManifestBuilder builder(std::nullopt, "a.epub", std::nullopt, "application/epub+zip",
                                DateTime(2014, 11, 1, 12, 0, 30));
    builder.CoverPageImage = GetParam().coverPageImage;
    env_.Run(builder.StoreBookManifest(work_));
    EXPECT_EQ(builder.CoverPageImage.empty(), !GetParam().kept);
    std::shared_ptr<BookManifest> manifest = BookManifest::Parse(ReadFile(work_.Path() / "BookManifest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->CoverPageImage(), GetParam().kept ? GetParam().coverPageImage : "");
}

// A bare "c.jpg" is looked up in the work folder just like the part of a full address after the
// key.
INSTANTIATE_TEST_SUITE_P(
    Covers, ManifestCoverTest,
    ::testing::Values(
        CoverCase{"ms-appdata:///local/library/B000000000000000000/images/c.jpg", "images/c.jpg", true},
        CoverCase{"ms-appdata:///local/library/B000000000000000000/images/c.jpg", nullptr, false},
        CoverCase{"ms-appdata:///local/library/B000000000000000000/images", "images/c.jpg", false},  // a folder
        CoverCase{"ms-appdata:///local/library/B000000000000000000/../outside.jpg", nullptr, false},
        CoverCase{"c.jpg", "c.jpg", true}, CoverCase{"x", nullptr, false}));

struct DateCase {
    const char* given;
    const char* written;
};

class ManifestDateTest : public BookManifestTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(ManifestDateTest, APublicationDateThatReadsAsADateIsRewritten) {
    BookManifestBuilder builder(std::nullopt, "a.epub", std::nullopt, "application/epub+zip",
                                DateTime(2014, 11, 1, 12, 0, 30));
    builder.DatePublished = GetParam().given;
    env_.Run(builder.StoreBookManifest(work_));
    EXPECT_EQ(builder.DatePublished, GetParam().written);
}

// A full date loses its time and gains leading zeros: 2014/1/5 becomes 2014-01-05. What does not
// read as a full date, such as a lone year, month 13 or a written month, stays as given.
INSTANTIATE_TEST_SUITE_P(Dates, ManifestDateTest,
                         ::testing::Values(DateCase{"2014", "2014"}, DateCase{"2014-11-01", "2014-11-01"},
                                           DateCase{"2014/1/5", "2014-01-05"},
                                           DateCase{"2014-11-01T23:30:00+05:00", "2014-11-01"},
                                           DateCase{"2014-11-01 08:00", "2014-11-01"},
                                           DateCase{"2014-13-01", "2014-13-01"},
                                           DateCase{"1 November 2014", "1 November 2014"}, DateCase{"", ""}));

TEST_F(BookManifestTest, UnknownMembersArePassedOverEverywhere) {
    // Holds a nested unknown value, a number among the authors, an empty key and a null e-mail.
    // Each must be skipped whole, so that reading goes on at the right place after it.
    std::shared_ptr<BookManifest> manifest = BookManifest::Parse(
        R"({"future":{"a":[1,2.5e-3,{"b":true}]},"title":"T","authors":[{"role":"aut","name":"N","uri":"http://x",)"
        R"("email":null},7],"":1,"size":123,"genres":["g"],"version_2_6_compatibile":true})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "T");
    ASSERT_EQ(manifest->Authors()->size(), 1u);
    EXPECT_EQ(manifest->Authors()->front(), (SAuthor{"aut", "N", std::nullopt}));
    EXPECT_EQ(manifest->Size(), "");  // a value of another kind is passed over too
    EXPECT_EQ(manifest->Genres(), std::vector<std::string>{"g"});
    EXPECT_TRUE(manifest->Version26Compatible());
    // The spelling of this key is part of the stored format. Reader and writer have to use it
    // exactly so, or the flag would be lost from manifests already written.
    EXPECT_NE(manifest->ToJson().find(R"("version_2_6_compatibile":true})"), std::string::npos);
}

TEST_F(BookManifestTest, NullTextsReadAsEmptyAndTheLastOfTwoKeysWins) {
    std::shared_ptr<BookManifest> manifest =
        BookManifest::Parse(R"({"title":null,"series":"A","series":"B","sections":null})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Title(), "");
    EXPECT_EQ(manifest->Series(), "B");
    EXPECT_EQ(manifest->Sections(), std::nullopt);
    // The text "null" counts as no value here, not as a file called null.
    manifest->SetSourceFileName("null");
    EXPECT_EQ(manifest->SourceFileName(), "");
    manifest->SetSourceFileName("a.epub");
    EXPECT_EQ(manifest->SourceFileName(), "a.epub");
}

TEST_F(BookManifestTest, EveryPrefixOfAManifestFailsOrReads) {
    for (const char* name : {"BookManifest.builder.json", "BookManifest.compact.json"}) {
        std::string text = Golden(name);
        for (size_t length = 0; length < text.size(); ++length) {
            std::string prefix = text.substr(0, length);
            std::shared_ptr<BookManifest> manifest = BookManifest::Parse(prefix);
            // Only the whole object reads; the closing brace is the last character that matters.
            if (manifest) {
                // A prefix holds the closing brace when its length exceeds the brace's index. In
                // "{}\r\n" the brace has index 1, so length 2 is the first that may read.
                EXPECT_GT(length, text.rfind('}')) << name << " at " << length;
            }
        }
        // The loop stops one character short of the end, so the full text is checked here.
        EXPECT_TRUE(BookManifest::Parse(text)) << name;
    }
}

TEST_F(BookManifestTest, LoadingFromThePackage) {
    // Neither a missing folder nor a folder without a manifest is an error: both give null and
    // count no e43.
    EXPECT_EQ(env_.Run(BookManifest::LoadFromDeviceAsync(StorageFolder(work_.Path() / "none"))), nullptr);
    EXPECT_EQ(env_.Run(BookManifest::LoadFromDeviceAsync(work_)), nullptr);
    EXPECT_EQ(Testing::ActionCount("e43"), 0);

    // A UTF-8 byte order mark in front of the object must be skipped.
    WriteFile(work_.Path() / "BookManifest.json", "\xEF\xBB\xBF" + Golden("BookManifest.compact.json"));
    std::shared_ptr<BookManifest> manifest = env_.Run(BookManifest::LoadFromDeviceAsync(work_));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->SourceFileName(), "moby.epub");

    WriteFile(work_.Path() / "BookManifest.json", R"({"title":"T",)");
    // A file that exists but breaks off is different: still null, but e43 is counted once.
    EXPECT_EQ(env_.Run(BookManifest::LoadFromDeviceAsync(work_)), nullptr);
    EXPECT_EQ(Testing::ActionCount("e43"), 1);
}

}  // namespace
}  // namespace Folionix
