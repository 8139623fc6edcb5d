/*
 * Drives the import from a book file to a package folder and checks what is on disk after success,
 * refusal, failure and interruption. The fixture gives each of its tests a separate environment,
 * sources and library; tests run an import to its end and compare folder names, file contents and
 * counter differences. Many cases replace an incomplete package: the new one is built in a work
 * folder, receives the reader's files and takes the old one's place by renames. Tests that watch
 * or break disk steps install a hook in the file layer, and must restore the previous one.
 */
#include "library/import/ImportPipeline.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "foundation/Import.h"
#include "platform/DataChanged.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "tests/formats/container/ZipWriter.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Testing::ActionCount;

// Tests name just the settings they change, as in {.key = ..., .keepWorkSuffix = true}. Designated
// initializers need a plain aggregate and must follow the order of declaration, so moving a field
// can break callers.
struct ImportOptions {
    // Without a key the package is named by the MD5 of the book's bytes. A key that is present but
    // empty is not the same as no key: it is refused.
    std::optional<std::string> key = std::nullopt;
    // A non-empty address marks the file as a download, which the import deletes once it has its
    // copy. None and "" both leave the file alone.
    std::optional<std::string> sourceUrl = std::nullopt;
    std::optional<std::string> externalCoverUrl = std::nullopt;
    // Asks for one data-changed notification when a new package arrives; a duplicate sends none
    // even when this is set.
    bool signalDataChanged = false;
    // Leaves the finished package under its key plus ".tmp" instead of the bare key.
    bool keepWorkSuffix = false;
};

class ImportPipelineTest : public ::testing::Test {
protected:
    fs::path WriteSource(const std::string& name, std::string_view bytes) {
        fs::path path = sources / name;
        FileSystem::WriteFileAtomic(path, bytes);
        return path;
    }
    // Views the bytes as characters with an explicit length, so zero bytes inside a ZIP don't cut
    // the source short.
    fs::path WriteSource(const std::string& name, const std::vector<uint8_t>& bytes) {
        return WriteSource(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // Gives each import the same fixed load time and the EPUB media type whatever the file's name,
    // so cases differ just in their bytes, name and options.
    Task<StorageFolder> Start(const fs::path& file, const ImportOptions& options = {}) {
        LocalSource source{options.sourceUrl, StorageFile(file), std::string("application/epub+zip")};
        return ImportBookAsync(options.key, DateTime(2014, 11, 1, 9, 0, 0), source, options.externalCoverUrl, library,
                               false, options.signalDataChanged, options.keepWorkSuffix);
    }
    // Runs the import to completion; a failure inside it comes out of this call as the exception,
    // which the tests for failing imports rely on.
    StorageFolder Import(const fs::path& file, const ImportOptions& options = {}) {
        return env.Run(Start(file, options));
    }

    // The names in the library folder, sorted.
    std::set<std::string> LibraryNames() const {
        std::set<std::string> names;
        std::error_code error;
        // With the error code a missing library folder gives an empty set instead of an exception.
        // Imports that are refused before the library exists can thus be checked with
        // LibraryNames().empty().
        for (const auto& entry : fs::directory_iterator(library.Path(), error)) names.insert(entry.path().filename().string());
        return names;
    }
    // Goes by the ".tmp" ending alone, so it also finds old packages set aside and packages kept
    // under their work suffix.
    std::vector<fs::path> WorkFolders() const {
        std::vector<fs::path> folders;
        for (const std::string& name : LibraryNames())
            if (name.ends_with(".tmp")) folders.push_back(library.Path() / name);
        return folders;
    }
    static std::set<std::string> FileNames(const fs::path& folder) {
        std::set<std::string> names;
        // Unlike LibraryNames this throws when the folder is missing, so a vanished package can't
        // pass for an empty one.
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    Testing::TestEnvironment env;
    // Kept apart from the library, so source files never show up among the library's names.
    Testing::TempFolder sources;
    // Built from env, so it has to be declared after it: members are initialized in the order of
    // declaration.
    StorageFolder library{env.LocalFolder() / "library"};
};

TEST_F(ImportPipelineTest, ConvertsAnEpubIntoAPackageNamedByItsDigest) {
    std::vector<uint8_t> book = Testing::SampleEpubBytes();
    fs::path file = WriteSource("small.epub", book);
    int signals = 0;
    // The callback writes to a local of the test by reference, so it has to be unsubscribed before
    // that local goes out of scope.
    ApplicationData::Token token = ApplicationData::Subscribe([&] { ++signals; });

    StorageFolder package = Import(file, {.signalDataChanged = true});
    ApplicationData::Unsubscribe(token);

    std::string key = Import::ComputeMd5Hex(std::span<const uint8_t>(book));
    EXPECT_EQ(package.Path(), library.Path() / key);
    // The exact set also proves that the work folder is gone; the check of the package's files
    // below is looser and allows further ones.
    EXPECT_EQ(LibraryNames(), std::set<std::string>{key});
    std::set<std::string> files = FileNames(package.Path());
    for (const char* expected : {"small.epub", "BookManifest.json", "BookLayout.json", "Section0.xhtml"})
        EXPECT_TRUE(files.count(expected)) << expected;
    EXPECT_EQ(signals, 1);
    EXPECT_TRUE(fs::exists(file)) << "a file the user picked stays where it is";
}

TEST_F(ImportPipelineTest, SameFileTwiceAnswersTheExistingPackageWithoutConvertingOrLeftovers) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    StorageFolder first = Import(file);
    // A converter run would rewrite the section file.
    FileSystem::WriteFileAtomic(first.Path() / "Section0.xhtml", "untouched");
    // Counters are compared as differences, so the test doesn't depend on what was counted before
    // it.
    int64_t duplicates = ActionCount("abd");
    int signals = 0;
    ApplicationData::Token token = ApplicationData::Subscribe([&] { ++signals; });

    StorageFolder second = Import(file, {.signalDataChanged = true});
    ApplicationData::Unsubscribe(token);

    // The existing package is recognized by the digest of the bytes. The altered section file has
    // to survive, since the answer must come without a conversion.
    EXPECT_EQ(second, first);
    EXPECT_EQ(ActionCount("abd"), duplicates + 1);
    EXPECT_EQ(FileSystem::ReadFile(first.Path() / "Section0.xhtml"), "untouched");
    EXPECT_EQ(signals, 0);
    EXPECT_TRUE(WorkFolders().empty()) << "the duplicate's copy of the book is removed at once";
}

TEST_F(ImportPipelineTest, PackageWithoutLayoutIsConvertedAgain) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    StorageFolder first = Import(file);
    // An EPUB package without its layout counts as incomplete, although its manifest is still
    // there. The stale section then shows whether a conversion really ran.
    fs::remove(first.Path() / "BookLayout.json");
    FileSystem::WriteFileAtomic(first.Path() / "Section0.xhtml", "stale");
    int64_t incomplete = ActionCount("e113");

    StorageFolder second = Import(file);

    EXPECT_EQ(second, first);
    EXPECT_EQ(ActionCount("e113"), incomplete + 1);
    EXPECT_TRUE(fs::exists(second.Path() / "BookLayout.json"));
    EXPECT_NE(FileSystem::ReadFile(second.Path() / "Section0.xhtml"), "stale");
    EXPECT_EQ(LibraryNames(), std::set<std::string>{second.Name()}) << "no work folder is left";
}

// A re-import must never cost the reader's marks, card file or voice notes.
TEST_F(ImportPipelineTest, IncompletePackageKeepsTheReadersFiles) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    StorageFolder package = Import(file);
    fs::remove(package.Path() / "BookLayout.json");
    // Covers the kinds of files that belong to the reader: two fixed names, a voice note known by
    // its .mp3 extension, and a cover the user chose. None of them can be made again from the
    // book.
    const std::vector<std::pair<std::string, std::string>> userFiles = {
        {"Marks.json", R"({"version":"1.0","marks":[]})"},
        {"BookMetadata.json", R"({"title":"Mine"})"},
        {"note-1.mp3", "ID3 voice"},
        {"ExternalCover.png", "the user's own cover"},
    };
    for (const auto& [name, content] : userFiles) FileSystem::WriteFileAtomic(package.Path() / name, content);

    StorageFolder again = Import(file);

    EXPECT_EQ(again, package);
    EXPECT_TRUE(fs::exists(again.Path() / "BookLayout.json"));
    for (const auto& [name, content] : userFiles) EXPECT_EQ(FileSystem::ReadFile(again.Path() / name), content) << name;
    // The old package is set aside under a name containing ".old" during the replacement; such a
    // name left here would mean that the last step didn't happen.
    for (const std::string& name : LibraryNames()) EXPECT_EQ(name.find(".old"), std::string::npos) << name;
}

// The format that an existing manifest claims, and whether that manifest alone makes the package
// complete.
struct CompletenessCase {
    const char* packageFormat;
    bool complete;
};

class PackageCompletenessTest : public ImportPipelineTest, public ::testing::WithParamInterface<CompletenessCase> {};

// Text and PDF packages never get a layout file: their manifest is all there is.
TEST_P(PackageCompletenessTest, LayoutIsRequiredOnlyWhereConvertersWriteOne) {
    std::vector<uint8_t> book = Testing::SampleEpubBytes();
    fs::path file = WriteSource("small.epub", book);
    // Builds the old package by hand at the place where the import will look: the digest of the
    // same bytes that are imported below.
    fs::path existing = library.Path() / Import::ComputeMd5Hex(std::span<const uint8_t>(book));
    // The library folder doesn't have to exist yet; this creates it along with the package folder.
    fs::create_directories(existing);
    FileSystem::WriteFileAtomic(existing / "BookManifest.json",
                                std::string(R"({"manifestFormatVersion":"1.0","packageFormat":")") +
                                    GetParam().packageFormat + R"(","title":"Old"})");
    FileSystem::WriteFileAtomic(existing / "Marks.json", "marks");
    int64_t incomplete = ActionCount("e113");

    StorageFolder package = Import(file);

    EXPECT_EQ(package.Path(), existing);
    // A complete package is answered as it is and the counter stays put; an incomplete one raises
    // it by one and is converted.
    EXPECT_EQ(ActionCount("e113"), incomplete + (GetParam().complete ? 0 : 1));
    // The layout file is the trace of a conversion: for "text/plain" it must still be missing
    // afterwards, for "application/epub+zip" it must now exist.
    EXPECT_EQ(fs::exists(existing / "BookLayout.json"), !GetParam().complete);
    EXPECT_EQ(FileSystem::ReadFile(existing / "Marks.json"), "marks");
}

INSTANTIATE_TEST_SUITE_P(Formats, PackageCompletenessTest,
                         ::testing::Values(CompletenessCase{"text/plain", true},
                                           CompletenessCase{"application/pdf", true},
                                           CompletenessCase{"application/epub+zip", false},
                                           CompletenessCase{"application/fb2+zip", false}));

// One source that can't be imported and the error it must end in. Each source is written under an
// .epub name with the EPUB media type, so what differs between the cases is the content.
struct FailureCase {
    const char* name;
    // A function rather than the bytes themselves, so an archive is built when its test runs and
    // not while the test program registers its cases.
    std::vector<uint8_t> (*bytes)();
    const char* message;  // empty: any message
    // Tells a BookFormatException from other errors. An EPUB that was recognized but lacks an
    // entry ends in the other kind.
    bool formatError;
};

// An ".opf" entry makes it an EPUB; the one its container file names is missing.
std::vector<uint8_t> EpubWithoutPackageDocument() {
    // The mimetype entry comes first and uncompressed, as the EPUB container standard asks.
    return Testing::ZipWriter()
        .Add("mimetype", "application/epub+zip", Testing::ZipWriter::Store)
        .Add("META-INF/container.xml",
             R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
             R"(<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>)"
             R"(</rootfiles></container>)")
        .Add("spare.opf", "<package/>")
        .Bytes();
}
// A valid archive that holds no book, so opening the ZIP succeeds and the format is what fails.
std::vector<uint8_t> ArchiveOfImages() {
    return Testing::ZipWriter().Add("a.png", Testing::TinyPng()).Add("b.png", Testing::TinyPng()).Bytes();
}
std::vector<uint8_t> NotAnArchive() {
    std::string text = "This is neither a ZIP archive nor a Palm database.";
    return std::vector<uint8_t>(text.begin(), text.end());
}
// Zipped HTML is refused with the same message as an archive of images; being a valid ZIP with
// something readable inside is not enough.
std::vector<uint8_t> ZippedHtml() {
    return Testing::ZipWriter().Add("book.html", "<html><body>x</body></html>").Bytes();
}

class ImportFailureTest : public ImportPipelineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImportFailureTest, LeavesNoWorkFolderAndFailsWithTheFirstError) {
    fs::path file = WriteSource(std::string(GetParam().name) + ".epub", GetParam().bytes());
    int64_t failures = ActionCount("e29");

    std::string message;
    bool formatError = false;
    try {
        Import(file);
        // Reached only if nothing was thrown. ADD_FAILURE records and goes on, so the checks after
        // the try block still report their own results.
        ADD_FAILURE() << "the import succeeded";
    } catch (const BookFormatException& e) {
        // This handler has to come before the one for std::exception, since the first handler that
        // matches is taken and the flag would otherwise stay false.
        formatError = true;
        message = e.what();
    } catch (const std::exception& e) {
        message = e.what();
    }

    EXPECT_EQ(formatError, GetParam().formatError) << message;
    // Looks at the first character: an empty message gives the terminating zero and skips the
    // comparison.
    if (*GetParam().message) {
        EXPECT_EQ(message, GetParam().message);
    }
    // Neither a work folder nor a half-built package may be left in the library.
    EXPECT_TRUE(LibraryNames().empty());
    // A failed import is counted once, however deep in the conversion the error arose.
    EXPECT_EQ(ActionCount("e29"), failures + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Books, ImportFailureTest,
    ::testing::Values(FailureCase{"no-opf", &EpubWithoutPackageDocument, "Entry is missing OEBPS/content.opf", false},
                      FailureCase{"images", &ArchiveOfImages, "Unknown file format", true},
                      FailureCase{"not-zip", &NotAnArchive, "Unknown file format", true},
                      FailureCase{"zipped-html", &ZippedHtml, "Unknown file format", true}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so the hyphens go: "not-zip"
        // becomes "notzip".
        std::string name = info.param.name;
        std::erase(name, '-');
        return name;
    });

// An incomplete package is replaced only by a complete one: a conversion
// that fails leaves it as it was, the reader's files or not.
TEST_F(ImportPipelineTest, FailedReconversionLeavesTheOldPackage) {
    for (bool withMarks : {false, true}) {
        // Each round starts without a library, so the second one can't find the package of the
        // first.
        fs::remove_all(library.Path());
        fs::path good = WriteSource(withMarks ? "good2.epub" : "good.epub", Testing::SampleEpubBytes());
        StorageFolder package = Import(good);
        fs::remove(package.Path() / "BookLayout.json");
        if (withMarks) FileSystem::WriteFileAtomic(package.Path() / "Marks.json", "marks");
        // Taken after the layout is removed. The package must therefore still be incomplete at the
        // end, not quietly repaired.
        const std::set<std::string> before = FileNames(package.Path());

        fs::path broken = WriteSource(withMarks ? "broken2.epub" : "broken.epub", EpubWithoutPackageDocument());
        // The key aims the broken book at the existing package. Without it the digest of the
        // broken bytes would name a different folder and the old package would never be at stake.
        EXPECT_ANY_THROW(Import(broken, {.key = package.Name()})) << withMarks;

        EXPECT_EQ(LibraryNames(), std::set<std::string>{package.Name()}) << withMarks;
        EXPECT_EQ(FileNames(package.Path()), before) << withMarks;
    }
}

TEST_F(ImportPipelineTest, TooLargeABookFailsBeforeItIsCopied) {
    fs::path file = sources / "huge.epub";
    { std::ofstream(file, std::ios::binary); }
    // resize_file needs an existing file, which the short-lived stream above has created. One byte
    // more than the limit is the smallest size beyond it.
    fs::resize_file(file, ImportLimits::MaxBookFileSize + 1);  // sparse: costs no disk

    EXPECT_THROW(Import(file), BookFormatException);
    // No work folder was left behind, so the refusal costs the library nothing.
    EXPECT_TRUE(LibraryNames().empty());
}

struct NameCase {
    std::string name;
    // Length of the folder path in UTF-16 units. It must be at least 1, because the test puts a
    // slash in front and fills the remaining characters.
    size_t folderCharacters;
    std::string expected;
};

class FitFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FitFileNameTest, KeepsTheTailThatFits) {
    // ASCII characters count one unit and one byte each, so the path is as long as the case says
    // under either measure.
    std::string folder = "/" + std::string(GetParam().folderCharacters - 1, 'f');
    std::string fitted = FitFileNameToFolder(GetParam().name, folder);
    EXPECT_EQ(fitted, GetParam().expected);
    // An empty result means that not one character fits, and the limits below have nothing to
    // check then.
    if (!fitted.empty()) {
        // Two limits hold together: folder and name may reach 258 UTF-16 units, and the name alone
        // 255 bytes. Which one binds depends on the characters, so both are checked for each
        // result.
        EXPECT_LE(Text::Utf16Length(folder) + Text::Utf16Length(fitted), 258u);
        EXPECT_LE(fitted.size(), 255u);
    }
}

std::string Repeat(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// With a folder of 10 characters 248 remain, so the name of 300 letters keeps 243 of them plus
// ".epub". The two-byte name has 250 bytes left beside its 5-byte extension, which is 125
// characters. For the emoji 8 units remain but the name needs 2 + 7 = 9, and dropping half of the
// pair is not allowed, so 7 units stay. A folder of 258 leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, FitFileNameTest,
    ::testing::Values(NameCase{"book.epub", 40, "book.epub"},
                      // 250 + 13 characters reach 259: the last 8 stay.
                      NameCase{"abcdefgh.epub", 250, "fgh.epub"},
                      NameCase{Repeat("a", 300) + ".epub", 10, Repeat("a", 243) + ".epub"},
                      // 255 bytes bind before 258 characters; two-byte characters are never split.
                      NameCase{Repeat("\xC3\xA9", 200) + ".epub", 10, Repeat("\xC3\xA9", 125) + ".epub"},
                      // A character outside the BMP counts two and goes whole.
                      NameCase{"\xF0\x9F\x98\x80" "ab.epub", 250, "ab.epub"},
                      NameCase{"book.epub", 258, ""}));

TEST_F(ImportPipelineTest, LongNameIsCutFromTheFrontKeepingTheExtension) {
    std::string name = Repeat("long-title-", 22) + "end.epub";  // 250 bytes
    fs::path file = WriteSource(name, Testing::SampleEpubBytes());

    StorageFolder package = Import(file);

    // Looks the copy up by its extension, as its exact name depends on how long the path of the
    // temporary library is.
    std::string copy;
    for (const std::string& entry : FileNames(package.Path()))
        if (entry.ends_with(".epub")) copy = entry;
    ASSERT_FALSE(copy.empty());
    // The copy must be a tail of the original name: cutting takes characters from the front and
    // changes none of the rest.
    EXPECT_TRUE(name.ends_with(copy)) << copy;
    // Measured against the work folder it was copied into: "B" + 18 digits + ".tmp" there.
    size_t workFolderCharacters = Text::Utf16Length(library.Path().string()) + 1 + 23;
    // The name is ASCII, so its size is also its UTF-16 length and the cut lands exactly on the
    // limit. If the library path has 40 characters, the work folder has 64 and the copy keeps 258
    // - 64 = 194 of the 250.
    EXPECT_EQ(workFolderCharacters + Text::Utf16Length(copy), std::min<size_t>(258, workFolderCharacters + name.size()));
}

// An address the book came from, and whether the source file must still be there after the import.
struct SourceCase {
    std::optional<std::string> sourceUrl;
    bool sourceRemains;
};

class SourceFileTest : public ImportPipelineTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceFileTest, OnlyADownloadIsDeletedAfterTheCopy) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    StorageFolder package = Import(file, {.sourceUrl = GetParam().sourceUrl});
    EXPECT_EQ(fs::exists(file), GetParam().sourceRemains);
    EXPECT_TRUE(fs::exists(package.Path() / "small.epub"));
}

// The empty address is a case of its own: it has to behave like no address, or a file the user
// picked would be deleted.
INSTANTIATE_TEST_SUITE_P(Sources, SourceFileTest,
                         ::testing::Values(SourceCase{std::nullopt, true}, SourceCase{"", true},
                                           SourceCase{"http://example.invalid/small.epub", false}));

TEST_F(ImportPipelineTest, GivenKeyWithWorkSuffixNamesThePackageAndDownloadsNoCover) {
    Testing::LoopbackServer server;
    // The server would answer the request, so the count of zero below means that the import never
    // asked, not that a download failed.
    server.Respond("/cover.jpg", 200, std::string(Testing::TinyPng()), "image/png");
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    const std::string key = "0123456789abcdef0123456789abcdef";

    StorageFolder package =
        Import(file, {.key = key, .externalCoverUrl = server.Url("/cover.jpg"), .keepWorkSuffix = true});

    // The given key replaces the digest in the name, and the suffix stays on the finished package.
    EXPECT_EQ(package.Path(), library.Path() / (key + ".tmp"));
    EXPECT_EQ(LibraryNames(), std::set<std::string>{key + ".tmp"});
    EXPECT_TRUE(fs::exists(package.Path() / "BookManifest.json"));
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ImportPipelineTest, ReplacingAnEarlierWorkPackageKeepsItsReadersFiles) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    const std::string key = "0123456789abcdef0123456789abcdef";
    // A package from an earlier import with the same key and suffix. It has neither manifest nor
    // layout, just one file of the reader's and one the conversion writes.
    fs::path earlier = library.Path() / (key + ".tmp");
    fs::create_directories(earlier);
    FileSystem::WriteFileAtomic(earlier / "Marks.json", "marks");
    FileSystem::WriteFileAtomic(earlier / "Section0.xhtml", "old section");

    StorageFolder package = Import(file, {.key = key, .keepWorkSuffix = true});

    EXPECT_EQ(package.Path(), earlier);
    EXPECT_EQ(FileSystem::ReadFile(earlier / "Marks.json"), "marks");
    // Marks are carried over while sections come from the new conversion, so the two kinds of file
    // are told apart by name.
    EXPECT_NE(FileSystem::ReadFile(earlier / "Section0.xhtml"), "old section");
    EXPECT_EQ(LibraryNames(), std::set<std::string>{key + ".tmp"});
}

TEST_F(ImportPipelineTest, KeyThatIsNoFolderNameIsRefused) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    // The key becomes a folder name below the library, so separators and ".." would lead out of
    // it, and an empty one would name the library itself.
    for (const char* key : {"../outside", "a/b", "..", ""}) {
        EXPECT_THROW(Import(file, {.key = std::string(key)}), std::invalid_argument) << key;
        // Checked after each key, so a refusal that came after creating a folder would show up
        // with the key that caused it.
        EXPECT_TRUE(LibraryNames().empty()) << key;
    }
    // The place "../outside" would reach, seen from the library folder.
    EXPECT_FALSE(fs::exists(env.LocalFolder() / "outside"));
}

TEST_F(ImportPipelineTest, WorkFolderNameStaysUniqueWithTheSuffixLast) {
    fs::path file = WriteSource("broken.epub", EpubWithoutPackageDocument());
    // The clock stands still: the import meets the name it would take.
    std::string stem = "B" + std::to_string(env.Environment().Clock().Now().Ticks());
    // Occupies the name that the import derives from the clock, so it has to choose another.
    fs::create_directories(library.Path() / (stem + ".tmp"));
    // A clean-up that fails leaves the work folder to look at.
    FileFaultHook previous = FileSystem::SetFaultHook([](FileOperation operation, const fs::path&) {
        // Only removals fail; the other steps go on as usual, so the import gets as far as it
        // would without the hook and then can't clear its work folder.
        return operation == FileOperation::Remove ? std::make_error_code(std::errc::io_error) : std::error_code();
    });
    EXPECT_ANY_THROW(Import(file));
    // Restored before anything else, because the removals that clean up after the test would fail
    // as well.
    FileSystem::SetFaultHook(previous);

    // The number goes in front of ".tmp", not behind it, so the folder is still recognized as a
    // work folder by its ending.
    EXPECT_EQ(LibraryNames(), (std::set<std::string>{stem + ".tmp", stem + " (2).tmp"}));
}


// Records the steps of the file layer that an import takes, and fails the
// ones it is told to.
class FileSteps {
public:
    using Probe = std::function<void(FileOperation, const fs::path&)>;
    // Either argument may be left out: without fail nothing is made to fail, and without probe the
    // steps are just recorded. The hook keeps the address of this object, so it must not be copied
    // or moved while it is installed.
    explicit FileSteps(std::function<bool(FileOperation, const fs::path&)> fail = nullptr, Probe probe = nullptr)
        : fail_(std::move(fail)), probe_(std::move(probe)) {
        // Records first, then probes, then decides on failure, so a step that is made to fail
        // still appears in the list.
        previous_ = FileSystem::SetFaultHook([this](FileOperation operation, const fs::path& path) {
            steps.push_back({operation, path});
            if (probe_) probe_(operation, path);
            if (fail_ && fail_(operation, path)) return std::make_error_code(std::errc::io_error);
            return std::error_code();
        });
    }
    // Puts back the hook that was there before, also when an assertion leaves the test early.
    // Nested recorders have to end in the reverse order of their creation.
    ~FileSteps() { FileSystem::SetFaultHook(previous_); }
    // The position of the first step of the operation on the path; -1 when none.
    long IndexOf(FileOperation operation, const fs::path& path) const {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].first == operation && steps[i].second == path) return static_cast<long>(i);
        return -1;
    }

    // In the order in which the file layer reported them; the ordering tests compare positions in
    // this list. The tests look renames up by the new name.
    std::vector<std::pair<FileOperation, fs::path>> steps;

private:
    std::function<bool(FileOperation, const fs::path&)> fail_;
    Probe probe_;
    FileFaultHook previous_;
};

// A package whose layout is missing is converted again: the replacement path.
class ReplacementTest : public ImportPipelineTest {
protected:
    // Leaves a package that lacks its layout but holds marks and a voice note, so the next import
    // of the same file must replace it and carry both over.
    void SetUp() override {
        file = WriteSource("small.epub", Testing::SampleEpubBytes());
        package = Import(file).Path();
        fs::remove(package / "BookLayout.json");
        FileSystem::WriteFileAtomic(package / "Marks.json", "marks");
        FileSystem::WriteFileAtomic(package / "note.mp3", "voice");
        // Taken last, so it describes the package exactly as the import under test will find it.
        before = Snapshot(package);
    }
    // Maps names to contents, so comparing two snapshots finds changed bytes as well as missing or
    // added files. Subfolders are left out.
    static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files[entry.path().filename().string()] = FileSystem::ReadFile(entry.path());
        return files;
    }
    // Finds the work folder through the recorded steps, since it no longer exists under that name
    // once the import is done. A step counts if its path lies directly in a library subfolder
    // whose name starts with "B". Returns an empty path if there is none, which callers have to
    // check.
    fs::path WorkFolderOf(const FileSteps& steps) const {
        for (const auto& [operation, path] : steps.steps)
            if (path.parent_path().parent_path() == library.Path() && path.parent_path().filename().string().starts_with("B"))
                return path.parent_path();
        return {};
    }

    fs::path file;
    fs::path package;
    std::map<std::string, std::string> before;
};

// One step of the replacement that is made to fail. The operation and the side together pick out
// the step.
struct StepFault {
    const char* name;
    FileOperation operation;
    bool onOldPackage;  // the step fails on the old package's side, else inside the work folder
};

class ReplacementFaultTest : public ReplacementTest, public ::testing::WithParamInterface<StepFault> {};

// A listing that fails must not pass for an empty package, nor a copy that
// fails for a carried file: the import fails and the old package stays whole.
TEST_P(ReplacementFaultTest, FailedStepFailsTheImportAndKeepsTheOldPackage) {
    const StepFault fault = GetParam();
    // The hook compares paths against this one to tell the old package from the work folder.
    const fs::path old = package;
    FileSteps steps([&](FileOperation operation, const fs::path& path) {
        if (operation != fault.operation) return false;
        // A listing is reported for the folder itself, so the path has to equal the old package
        // and not lie inside it.
        if (fault.onOldPackage) return path == old;
        // Hits the marks on their way into the new package: same file name, but in a folder other
        // than the old one.
        return path.parent_path() != old && path.filename() == "Marks.json";
    });
    EXPECT_ANY_THROW(Import(file));

    // Equal contents also mean that the layout is still missing, so the next import will try the
    // conversion again.
    EXPECT_EQ(Snapshot(package), before);
    EXPECT_EQ(LibraryNames(), std::set<std::string>{package.filename().string()}) << "no work or aside folder is left";
}

INSTANTIATE_TEST_SUITE_P(Steps, ReplacementFaultTest,
                         ::testing::Values(StepFault{"listing", FileOperation::List, true},
                                           StepFault{"copy", FileOperation::Copy, false},
                                           StepFault{"sync", FileOperation::Flush, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The order that keeps the reader's files through a power loss: the carried
// copies are durable before the old package moves, both renames are durable
// before it is deleted, and all of it runs under the library's lock.
TEST_F(ReplacementTest, CarriedFilesAndRenamesAreDurableUnderTheLockBeforeTheOldPackageGoes) {
    int unlockedSteps = 0;
    FileSteps steps(nullptr, [&](FileOperation operation, const fs::path& path) {
        // The renames and removals at the top level of the library are the steps that other
        // processes could collide with; work inside the packages is not looked at.
        if (operation != FileOperation::Rename && operation != FileOperation::Remove) return;
        if (path.parent_path() != library.Path()) return;
        // Another process's attempt, by the rules of advisory locks: one per open of the folder.
        int fd = ::open(library.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A lock of this kind belongs to the open folder, not to the process, so this second open
        // conflicts with the import's lock even here. LOCK_NB makes the attempt return at once
        // instead of waiting for itself. Getting the lock means that the import did not hold it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ++unlockedSteps;
        ::close(fd);
    });
    Import(file);

    fs::path work = WorkFolderOf(steps);
    ASSERT_FALSE(work.empty());
    fs::path aside = library.Path() / (package.filename().string() + ".old.tmp");
    // Position of the sync of the copied marks inside the work folder, before they move into place
    // with it.
    long carriedSynced = steps.IndexOf(FileOperation::Flush, work / "Marks.json");
    // Syncing the folder makes its entries durable; syncing the files alone would not guarantee
    // that their names survive.
    long workSynced = steps.IndexOf(FileOperation::Flush, work);
    long movedAside = steps.IndexOf(FileOperation::Rename, aside);
    long movedIn = steps.IndexOf(FileOperation::Rename, package);
    // One sync of the library folder covers both renames, since both change entries of that
    // folder. This is the first such sync, so none may come before the new package is in place.
    long librarySynced = steps.IndexOf(FileOperation::Flush, library.Path());
    long removed = steps.IndexOf(FileOperation::Remove, aside);
    // IndexOf gives -1 for a step that never happened. With this one at 0 or above and each later
    // position strictly greater, none of the others can be missing unnoticed.
    ASSERT_GE(carriedSynced, 0);
    EXPECT_LT(carriedSynced, workSynced);
    EXPECT_LT(workSynced, movedAside);
    EXPECT_LT(movedAside, movedIn);
    EXPECT_LT(movedIn, librarySynced);
    EXPECT_LT(librarySynced, removed);
    EXPECT_EQ(unlockedSteps, 0);
    EXPECT_EQ(FileSystem::ReadFile(package / "Marks.json"), "marks");
    EXPECT_EQ(FileSystem::ReadFile(package / "note.mp3"), "voice");
}

// One durability barrier per package: each file of the work folder is synced
// once, the work folder once, and the writes inside it sync nothing of their own.
TEST_F(ImportPipelineTest, EachPackageFileIsSyncedOnceBeforeTheRenameIntoPlace) {
    fs::path file = WriteSource("small.epub", Testing::SampleEpubBytes());
    FileSteps steps;
    StorageFolder package = Import(file);

    // Counts syncs by path, so a second sync of the same file shows as 2.
    std::map<fs::path, int> flushes;
    for (const auto& [operation, path] : steps.steps)
        if (operation == FileOperation::Flush) ++flushes[path];
    // The work folder is the synced folder directly below the library that isn't the package, as
    // the syncs happen before it gets its final name.
    fs::path work;
    for (const auto& [path, count] : flushes)
        if (path.parent_path() == library.Path() && path != package.Path()) work = path;
    ASSERT_FALSE(work.empty());
    for (const auto& entry : fs::recursive_directory_iterator(package.Path())) {
        // The file was synced under its path in the work folder, so its final path is translated
        // back to look up the count.
        fs::path inWork = work / fs::relative(entry.path(), package.Path());
        EXPECT_EQ(flushes[inWork], 1) << inWork;
    }
    EXPECT_EQ(flushes[work], 1);
    EXPECT_EQ(flushes[library.Path()], 1);
    // Subfolders count as entries too. The 2 added below are the work folder and the library
    // folder: a package of 4 entries must give 6 synced paths.
    size_t packageEntries = std::distance(fs::recursive_directory_iterator(package.Path()), {});
    EXPECT_EQ(flushes.size(), packageEntries + 2) << "nothing else is synced";
}

// A crash between moving the old package aside and renaming the new one into
// place leaves only the aside package: the next import puts it back.
TEST_F(ReplacementTest, AsidePackageIsPutBackWhenNothingTookItsPlace) {
    // The file only has to exist for the package to count as complete. Without it the import would
    // convert again and the comparison below would fail.
    FileSystem::WriteFileAtomic(package / "BookLayout.json", "{}");  // complete again
    std::map<std::string, std::string> complete = Snapshot(package);
    fs::path aside = library.Path() / (package.filename().string() + ".old.tmp");
    // Recreates by hand the state after the first of the two renames: nothing stands under the
    // package's name.
    fs::rename(package, aside);

    StorageFolder again = Import(file);

    EXPECT_EQ(again.Path(), package);
    // An equal snapshot still holds the "{}" layout, which a conversion would have overwritten.
    EXPECT_EQ(Snapshot(package), complete) << "answered as the existing package, reader's files and all";
    EXPECT_EQ(LibraryNames(), std::set<std::string>{package.filename().string()});
}

// When a package did take its place, the aside one gives it the reader's
// files it lacks before it goes; the reader's files in place are the newer.
TEST_F(ReplacementTest, AsidePackageGivesItsReadersFilesToThePackageInItsPlace) {
    // A numbered aside name has to be recognized as well, not just the plain ".old.tmp".
    fs::path aside = library.Path() / (package.filename().string() + ".old (2).tmp");
    fs::create_directories(aside);
    // The package in place has marks of its own, so these must lose, while the card below exists
    // only here and must be taken over.
    FileSystem::WriteFileAtomic(aside / "Marks.json", "older marks");
    FileSystem::WriteFileAtomic(aside / "BookMetadata.json", "card");
    FileSystem::WriteFileAtomic(aside / "Section0.xhtml", "old section");

    StorageFolder again = Import(file);

    EXPECT_EQ(again.Path(), package);
    EXPECT_EQ(FileSystem::ReadFile(package / "Marks.json"), "marks");
    EXPECT_EQ(FileSystem::ReadFile(package / "BookMetadata.json"), "card");
    EXPECT_EQ(FileSystem::ReadFile(package / "note.mp3"), "voice");
    // Sections are not the reader's files, so the old one must not come along.
    EXPECT_NE(FileSystem::ReadFile(package / "Section0.xhtml"), "old section");
    EXPECT_EQ(LibraryNames(), std::set<std::string>{package.filename().string()});
}

class PackageFileNameTest : public ImportPipelineTest, public ::testing::WithParamInterface<const char*> {};

// A book file named like a file the package writes or carries keeps its
// bytes apart from that file.
TEST_P(PackageFileNameTest, BookCopyNeverTakesTheNameOfAPackageFile) {
    std::vector<uint8_t> book = Testing::SampleEpubBytes();
    const std::string name = GetParam();
    fs::path file = WriteSource(name, book);

    StorageFolder package = Import(file);

    // A voice note's extension is ended otherwise too.
    const std::string copyName = "Book_" + name + (name.ends_with(".mp3") ? "_" : "");
    fs::path copy = package.Path() / copyName;
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(FileSystem::ReadFile(copy), std::string(book.begin(), book.end()));
    // Where the package has a file of that name too, it must not contain the book's bytes.
    if (fs::exists(package.Path() / name)) {
        EXPECT_NE(FileSystem::ReadFile(package.Path() / name), FileSystem::ReadFile(copy)) << name;
    }
    // The manifest names the copy by its changed name, quotes included, so the book can be found
    // again.
    EXPECT_NE(FileSystem::ReadFile(package.Path() / "BookManifest.json").find("\"" + copyName + "\""), std::string::npos);
}

// "section12.XHTML" shows that the comparison ignores case and that any section number is
// reserved, not just those this book fills.
INSTANTIATE_TEST_SUITE_P(Names, PackageFileNameTest,
                         ::testing::Values("BookManifest.json", "Section0.xhtml", "section12.XHTML", "Marks.json",
                                           "BookMetadata.json", "TableOfContents.ncx", "ExternalCover.jpg",
                                           "voice.mp3", "BookLayout.json"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '.');
                             return name;
                         });

// Every file below a folder, by its path there, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Goes into subfolders, unlike Snapshot, and uses forward slashes in the keys.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = FileSystem::ReadFile(entry.path());
    return files;
}

// The first run copies the starter book's package that the build converted
// (PreparedPackages of the app package folder) instead of converting the book
// again: the files are the bytes a conversion at that time writes.
TEST(PreparedPackageTest, TheStarterBooksPreparedPackageIsItsConversionAtTheTimeOfTheImport) {
    // The manifest records the load time, so both imports must use the same one for their bytes to
    // match.
    const DateTime loaded(2026, 3, 4, 5, 6, 7);
    fs::path appPackage;
    fs::path starter;
    std::string key;
    std::map<std::string, std::string> converted;
    // Stands outside the blocks because the second environment reads its package folder from here.
    Testing::TempFolder withoutPrepared;
    {
        // Serves only to find the starter book and its prepared package; nothing is imported in
        // this block.
        Testing::TestEnvironment built;
        appPackage = built.Environment().PackageFolder();
        starter = appPackage / "BeginnersBook" / "en-US" / "BeginnersBook.epub";
        ASSERT_TRUE(fs::exists(starter)) << starter;
        key = Import::ComputeMd5Hex(FileSystem::ReadFile(starter));
        ASSERT_TRUE(fs::exists(appPackage / "PreparedPackages" / key / "BookManifest.json"))
            << "the build prepares the starter book's package (folionix_prepared_packages)";
        // Takes the book folder along but not PreparedPackages, which leaves the second
        // environment no choice but to convert.
        fs::copy(appPackage / "BeginnersBook", withoutPrepared / "BeginnersBook", fs::copy_options::recursive);
    }
    {
        Testing::TestEnvironment::Options options;
        options.packageFolder = withoutPrepared.Path();
        Testing::TestEnvironment env(options);
        // The same starter file as in the import below, with no address, so the two runs differ
        // just in whether a prepared package is available.
        LocalSource source{std::nullopt, StorageFile(starter), std::string("application/epub+zip")};
        StorageFolder package = env.Run(ImportBookAsync(std::nullopt, loaded, source, std::nullopt,
                                                        StorageFolder(env.LocalFolder() / "library"), false, false, false));
        converted = FilesBelow(package.Path());
    }
    Testing::TestEnvironment env;
    int copies = 0;
    FileFaultHook previous = FileSystem::SetFaultHook([&](FileOperation operation, const fs::path&) {
        // Counts copies and lets each one go ahead. The test below expects none during a plain
        // conversion, so a copy here points to the prepared package.
        if (operation == FileOperation::Copy) ++copies;
        return std::error_code();
    });
    LocalSource source{std::nullopt, StorageFile(starter), std::string("application/epub+zip")};
    StorageFolder package = env.Run(ImportBookAsync(std::nullopt, loaded, source, std::nullopt,
                                                    StorageFolder(env.LocalFolder() / "library"), false, false, false));
    FileSystem::SetFaultHook(previous);

    EXPECT_EQ(package.Name(), key);
    EXPECT_GT(copies, 0) << "the prepared package was copied";
    // Compares paths and bytes over the whole folder; a difference in a single manifest field
    // would show.
    EXPECT_EQ(FilesBelow(package.Path()), converted);
    // Guards against both runs agreeing on a wrong time. If the manifest were missing, the lookup
    // would give an empty text and the search would fail.
    EXPECT_NE(converted["BookManifest.json"].find("\"timeLoaded\":\"2026-03-04:05:06:07\""), std::string::npos);
}

// A book that differs from the prepared one in anything the conversion reads
// (an address, a cover address) is converted: the copy would not be its package.
TEST(PreparedPackageTest, TheStarterBookFromAnAddressIsConverted) {
    Testing::TestEnvironment env;
    fs::path starter = env.Environment().PackageFolder() / "BeginnersBook" / "en-US" / "BeginnersBook.epub";
    ASSERT_TRUE(fs::exists(starter)) << starter;
    Testing::TempFolder sources;
    // The address makes this file a download, which the import deletes, so it works on a copy and
    // the starter book itself stays.
    fs::copy_file(starter, sources / "BeginnersBook.epub");
    int copies = 0;
    FileFaultHook previous = FileSystem::SetFaultHook([&](FileOperation operation, const fs::path&) {
        if (operation == FileOperation::Copy) ++copies;
        return std::error_code();
    });
    LocalSource source{std::string("https://example.org/BeginnersBook.epub"), StorageFile(sources / "BeginnersBook.epub"),
                       std::string("application/epub+zip")};
    StorageFolder package = env.Run(ImportBookAsync(std::nullopt, DateTime(2026, 3, 4, 5, 6, 7), source, std::nullopt,
                                                    StorageFolder(env.LocalFolder() / "library"), false, false, false));
    FileSystem::SetFaultHook(previous);
    // The bytes and so the digest match the prepared package; the address alone has to rule it
    // out.
    EXPECT_EQ(copies, 0);
    // The address ends up in the manifest, which is why a package prepared without one would be
    // wrong here.
    EXPECT_NE(FileSystem::ReadFile(package.Path() / "BookManifest.json").find("\"sourceUrl\":\"https://example.org/BeginnersBook.epub\""),
              std::string::npos);
}

}  // namespace
}  // namespace Folionix
