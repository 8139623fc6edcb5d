/*
 * Tests adding books from files and web addresses to a library folder, and the first library load,
 * which brings in a starter book. The fixture owns an environment with its own folders; its
 * helpers start DownloadBookAsync and run the returned task to its end through that environment.
 * The answer is one text, either the key of the book or an error text beginning with "library_",
 * so tests check the prefix before using it as a folder name. Action counts are read before the
 * step under test and compared as differences afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/FormatErrors.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/import/AddBook.h"
#include "library/package/BookDownloads.h"
#include "library/tree/CardTree.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "platform/FormatException.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

struct ErrorCase {
    std::string name;
    // An exception_ptr lets rows of one type carry exceptions of different classes without losing
    // their actual type.
    std::exception_ptr error;
    // Only a view, so the text it points to has to outlive the tests, as the AddBookResult
    // constants do.
    std::string_view key;
    int32_t number;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class AddBookErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AddBookErrorTest, TellsTheKindsApart) {
    AddBookFailure failure = ClassifyAddBookError(GetParam().error);
    EXPECT_EQ(failure.resourceKey, GetParam().key);
    EXPECT_EQ(failure.errorNumber, GetParam().number);
}

// The error numbers return as action names in the tests below: 62 as "e62" for a cancelled add, 63
// as "e63" for a web page, 65 as "e65" for an unknown format. A changed number therefore affects
// the counts as well. The row names become test names and may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AddBookErrorTest,
    ::testing::Values(
        ErrorCase{"Cancelled", std::make_exception_ptr(OperationCanceledException()), AddBookResult::LoadCancelled, 62},
        ErrorCase{"WebPage", std::make_exception_ptr(HttpDownloadException("library_responseIsHtml")),
                  AddBookResult::ResponseIsHtml, 63},
        ErrorCase{"Encrypted", std::make_exception_ptr(BookEncryptedException("drm")), AddBookResult::BookIsEncrypted,
                  64},
        // A malformed header value is not taken for encryption.
        ErrorCase{"MalformedText", std::make_exception_ptr(FormatException("bad number")),
                  AddBookResult::UnspecifiedError, 66},
        ErrorCase{"Format", std::make_exception_ptr(BookFormatException("Unknown file format")),
                  AddBookResult::UnknownFormat, 65},
        ErrorCase{"Other", std::make_exception_ptr(std::runtime_error("disk")), AddBookResult::UnspecifiedError, 66}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

class AddBookTest : public ::testing::Test {
protected:
    // The options are a parameter so that a derived fixture can choose a first run before the
    // environment is built.
    explicit AddBookTest(Testing::TestEnvironment::Options options = {})
        : env_(options), library_(env_.LocalFolder() / "library"), downloads_(env_.DataFolder() / "downloads") {
        // Only the library folder is created. The downloads folder may not exist at all, which the
        // checks for leftovers have to allow for.
        fs::create_directories(library_);
    }
    // Runs what is still queued while the environment and the paths exist; the members are
    // destroyed only after this body.
    ~AddBookTest() override { env_.Scheduler().RunReady(); }

    fs::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::path path = env_.DataFolder() / name;
        FileSystem::WriteFileAtomic(path, bytes);
        return path;
    }

    // Returns the key of the book or an error text and does not throw for a failed import. The
    // tree may be null, in which case the book goes into the folder without a tree to hold its
    // card.
    std::string AddFile(const fs::path& path, std::shared_ptr<CardTree> tree) {
        return env_.Run(DownloadBookAsync(std::nullopt, StorageFile(path), std::string("null"), std::move(tree),
                                          StorageFolder(library_), StorageFolder(downloads_)));
    }
    // The counterpart of AddFile: the address is filled in, the file stays empty, and no tree
    // takes part.
    std::string AddAddress(const std::string& address) {
        return env_.Run(DownloadBookAsync(address, std::nullopt, std::nullopt, nullptr, StorageFolder(library_),
                                          StorageFolder(downloads_)));
    }

    // Has to stay the first member: members are initialized in the order of declaration, and both
    // paths below are built from its folders.
    Testing::TestEnvironment env_;
    fs::path library_;
    fs::path downloads_;
};

TEST_F(AddBookTest, TheSameFileTwiceIsOneBookWithOneCard) {
    auto tree = CardTree::Create(StorageFolder(library_));
    // This environment is not set up as a first run, so the load adds no starter book and the
    // single card counted below is the added one.
    env_.Run(tree->LoadLibraryFilesAsync());
    fs::path book = WriteFile("book.epub", Testing::SampleEpubBytes("Twice"));
    std::string first = AddFile(book, tree);
    // Stops here if an error text came back, because two equal error texts would otherwise pass as
    // the same book.
    ASSERT_FALSE(first.starts_with("library_")) << first;
    EXPECT_EQ(AddFile(book, tree), first);
    EXPECT_EQ(tree->State().EnumerateBookCards().size(), 1u);
    ASSERT_TRUE(tree->State().FindCard(first));
    EXPECT_TRUE(fs::exists(library_ / first / "BookManifest.json"));
}

// The file read, its digest and the conversion run on the engine's pool:
// the caller (the page's interface thread) has its task back before any of
// it ran.
TEST_F(AddBookTest, TheImportRunsOnThePoolNotOnTheCaller) {
    fs::path book = WriteFile("book.epub", Testing::SampleEpubBytes("Pooled"));
    Task<std::string> adding = DownloadBookAsync(std::nullopt, StorageFile(book), std::nullopt, nullptr,
                                                 StorageFolder(library_), StorageFolder(downloads_));
    // Both checks stand before env_.Run, which brings the task to its end; after that call they
    // would say nothing about where the work was done.
    EXPECT_FALSE(adding.IsDone());
    EXPECT_TRUE(fs::is_empty(library_)) << "nothing is imported on the caller's thread";
    std::string key = env_.Run(adding);
    EXPECT_FALSE(key.starts_with("library_")) << key;
    EXPECT_TRUE(fs::exists(library_ / key / "BookManifest.json"));
}

TEST_F(AddBookTest, FilesThatAreNoBooksAnswerTheirKind) {
    const int64_t unknown = Testing::ActionCount("e65"), unspecified = Testing::ActionCount("e66");
    // A proper ZIP archive that holds just a picture, so being readable as an archive is not
    // enough to count as a book.
    std::vector<uint8_t> images = Testing::ZipWriter().Add("cover.png", std::string(Testing::TinyPng())).Bytes();
    EXPECT_EQ(AddFile(WriteFile("images.zip", images), nullptr), AddBookResult::UnknownFormat);
    // The name ends in .epub but the bytes are no book, so the ending alone does not decide
    // either.
    EXPECT_EQ(AddFile(WriteFile("random.epub", {0x13, 0x37, 0x00, 0xff, 0x42, 0x42, 0x42, 0x42}), nullptr),
              AddBookResult::UnknownFormat);
    EXPECT_EQ(Testing::ActionCount("e65"), unknown + 2);
    // A file that cannot be found is not a question of format: it counts as the unspecified error
    // 66, not as 65.
    EXPECT_EQ(AddFile(env_.DataFolder() / "missing.epub", nullptr), AddBookResult::UnspecifiedError);
    EXPECT_EQ(Testing::ActionCount("e66"), unspecified + 1);
}

TEST_F(AddBookTest, DownloadsTakeTheirNameFromTheAnswerAndRefuseWebPages) {
    Testing::LoopbackServer server;
    const std::vector<uint8_t> epub = Testing::SampleEpubBytes("Downloaded");
    // The address has no file ending and the content type is generic, so the name in the header is
    // the only hint of the format outside the bytes.
    server.On("/get", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"Downloaded.epub\"");
        response.set_content(std::string(epub.begin(), epub.end()), "application/octet-stream");
    });
    server.Respond("/login", 200, "<html>sign in</html>", "text/html");

    std::string key = AddAddress(server.Url("/get"));
    ASSERT_FALSE(key.starts_with("library_")) << key;
    EXPECT_TRUE(fs::exists(library_ / key / "Downloaded.epub") || fs::exists(library_ / key / "BookManifest.json"));
    const int64_t html = Testing::ActionCount("e63");
    EXPECT_EQ(AddAddress(server.Url("/login")), AddBookResult::ResponseIsHtml);
    // No route is registered for this path, and the server's answer for it is reported like a web
    // page, which makes two counts of "e63".
    EXPECT_EQ(AddAddress(server.Url("/missing")), AddBookResult::ResponseIsHtml);
    EXPECT_EQ(Testing::ActionCount("e63"), html + 2);
    // Nothing of the downloads stays behind.
    std::error_code error;
    // The fixture does not create this folder, so a missing folder counts as empty.
    EXPECT_TRUE(!fs::exists(downloads_) || fs::is_empty(downloads_, error));
}

TEST_F(AddBookTest, ACancelledAddLeavesNoBookAndNoDownload) {
    Testing::LoopbackServer server;
    const std::vector<uint8_t> epub = Testing::SampleEpubBytes("Cancelled");
    server.Respond("/b.epub", 200, std::string(epub.begin(), epub.end()), "application/epub+zip");
    auto tree = CardTree::Create(StorageFolder(library_));
    env_.Run(tree->LoadLibraryFilesAsync());
    const int64_t cancelled = Testing::ActionCount("e62");
    CancellationSource cancel;
    Task<std::string> adding = DownloadBookAsync(server.Url("/b.epub"), std::nullopt, std::nullopt, tree,
                                                 StorageFolder(library_), StorageFolder(downloads_), cancel.Token());
    // Cancelled before env_.Run drives the task, so the request is already present then. The
    // cancellation arrives as an ordinary answer text, not as an exception, and is counted once.
    cancel.Cancel();
    EXPECT_EQ(env_.Run(adding), AddBookResult::LoadCancelled);
    EXPECT_EQ(Testing::ActionCount("e62"), cancelled + 1);
    EXPECT_EQ(tree->State().CardCount(), 0u);
    std::error_code error;
    EXPECT_TRUE(!fs::exists(downloads_) || fs::is_empty(downloads_, error));
}

// A function, because the derived fixture needs finished options inside its initializer list,
// before any constructor body runs.
Testing::TestEnvironment::Options FirstRun() {
    Testing::TestEnvironment::Options options;
    options.firstRun = true;
    return options;
}

class StarterBookTest : public AddBookTest {
protected:
    StarterBookTest() : AddBookTest(FirstRun()) {}
};

TEST_F(StarterBookTest, TheFirstLoadAddsItFirstInTheRecentListOnce) {
    const int64_t added = Testing::ActionCount("abb");
    auto tree = CardTree::Create(StorageFolder(library_));
    fs::path other = WriteFile("other.epub", Testing::SampleEpubBytes("Opened before"));
    env_.Run(tree->LoadLibraryFilesAsync());
    ASSERT_EQ(tree->State().EnumerateBookCards().size(), 1u);
    // This setting records that the first load is done; the last test shows that it stays false
    // when the starter book could not be added.
    EXPECT_TRUE(Settings::GetBool("application_initialized", false));
    EXPECT_EQ(Testing::ActionCount("abb"), added + 1);
    std::shared_ptr<ABookCard> starter = tree->State().EnumerateBookCards().front();
    // Front() on an empty list would be undefined, so the test stops here if the recent list has
    // no card.
    ASSERT_FALSE(tree->State().Mru().Cards().empty());
    // Shared pointers compare by address: the recent list must hold the same card object as the
    // library, not a second one for the same book.
    EXPECT_EQ(tree->State().Mru().Cards().front(), starter);

    // A later load leaves the library as it is.
    auto again = CardTree::Create(StorageFolder(library_));
    // A new tree on the same folder stands for a later start. The unchanged count shows that the
    // setting, not the tree object, prevents a second import.
    env_.Run(again->LoadLibraryFilesAsync());
    EXPECT_EQ(Testing::ActionCount("abb"), added + 1);
}

TEST_F(StarterBookTest, TheLoadOfTheLibraryFilesRunsOnThePoolNotOnTheCaller) {
    auto tree = CardTree::Create(StorageFolder(library_));
    Task<std::optional<StorageFile>> loading = tree->LoadLibraryFilesAsync();
    // Checked before the task is run to its end: the call has returned, but neither the load nor
    // the import of the starter book has finished.
    EXPECT_FALSE(loading.IsDone());
    EXPECT_TRUE(tree->State().EnumerateBookCards().empty()) << "the starter book is not imported on the caller's thread";
    env_.Run(loading);
    EXPECT_EQ(tree->State().EnumerateBookCards().size(), 1u);
}

TEST_F(StarterBookTest, AMissingStarterBookIsTriedAgainNextTime) {
    Testing::TestEnvironment::Options options = FirstRun();
    options.packageFolder = env_.DataFolder() / "no-package";
    // The fixture's environment is already built with its own package folder, so a second one is
    // needed that points to a folder that does not exist.
    Testing::TestEnvironment empty(options);
    const int64_t errors = Testing::ActionCount("e83");
    auto tree = CardTree::Create(StorageFolder(empty.LocalFolder() / "library"));
    empty.Run(tree->LoadLibraryFilesAsync());
    EXPECT_EQ(Testing::ActionCount("e83"), errors + 1);
    // The setting stays false after the failure, and that is what lets a later load try again.
    EXPECT_FALSE(Settings::GetBool("application_initialized", false));
    // The fixture's destructor serves only its own scheduler, so the work queued here has to run
    // before this environment goes out of scope.
    empty.Scheduler().RunReady();
}

}  // namespace
}  // namespace Folionix
