/*
 * Checks how a downloaded book gets its file name and media type, and how the download saves its
 * file or fails. The naming tests need no network: Answer builds a response by hand and a table
 * pairs it with the expected name and type. The download tests first register a reply with Serve
 * on a loopback server, then fetch it through Download into a temporary folder and compare the
 * bytes on disk. The cover tests add to the same fixture and also look at action counts, which are
 * cleared before each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Analytics.h"
#include "library/package/BookDownloads.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using Testing::LoopbackServer;

// The url is the one that finally answered, so after a redirect it can differ from the address
// that was asked for.
HttpResponse Answer(std::string url, std::initializer_list<std::pair<const char*, const char*>> headers) {
    HttpResponse response;
    response.statusCode = 200;
    response.url = std::move(url);
    for (const auto& [name, value] : headers) response.headers.Add(name, value);
    return response;
}

TEST(MakeFileNameFromUrlTest, GivesFormatEndingsTheirExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://www.site.org/b/123/fb2", "site.org_b_123.fb2.zip"},
        {"http://h.org/get?id=5&format=epub", "h.org_get_id_5&format.epub"},
        {"https://h.org/b/7/download.EPUB", "h.org_b_7_download.epub"},
        {"http://h.org/book.PDF", "h.org_book.pdf"},
        {"http://h.org/b/9/mobi", "h.org_b_9.mobi"},
        {"http://h.org/b/9/page", "h.org_b_9_page"},
        // A multi-byte character before the format word goes whole.
        {"http://h.org/\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0" "epub", "h.org_\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3.epub"},
        // Nothing but the format word is left to name the book by.
        {"epub", "book.epub"},
        {"fb2", "book.fb2.zip"},
        {".pdf", "book.pdf"},
    };
    for (const auto& [address, name] : cases) EXPECT_EQ(MakeFileNameFromUrl(address), name) << address;
}

// One answer with the name and type expected from it. An empty mediaType means that neither the
// headers nor the name settle the type.
struct NameCase {
    // Also becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* address;
    HttpResponse response;
    std::string fileName;
    std::optional<std::string> mediaType;
};

class MakeDownloadFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MakeDownloadFileNameTest, NamesTheBookFromTheAnswer) {
    const NameCase& c = GetParam();
    // A Content-Disposition header is tried first, and if it yields no usable name the whole
    // address is used. Without that header the last path segment of the answering URL is tried,
    // and again the whole address if nothing is left of it. This is why "/get/1" with a
    // disposition of ".." gives "h.org_get_1" and not "1".
    auto [fileName, mediaType] = MakeDownloadFileName(c.address, c.response);
    EXPECT_EQ(fileName, c.fileName);
    EXPECT_EQ(mediaType, c.mediaType);
}

// A declared type that names a format is kept, in lower case and without parameters. A general one
// such as application/octet-stream or text/xml gives way to the extension of the disposition name
// or segment. A name built from the whole address settles no type, so "h.org_format.epub" goes
// without one. Slashes in a disposition name become underscores, which turns "../../x/evil.epub"
// into one plain file name, and percent escapes are dropped, so "My%20Book.epub" becomes
// "MyBook.epub".
INSTANTIATE_TEST_SUITE_P(
    Answers, MakeDownloadFileNameTest,
    ::testing::Values(
        NameCase{"DispositionWithSpaces", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment; filename=\"My Book.epub\""},
                                               {"Content-Type", "application/octet-stream"}}),
                 "My Book.epub", "application/epub+zip"},
        NameCase{"DispositionTypeFromName", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment; filename=\"My%20Book.epub\""}}),
                 "MyBook.epub", "application/epub+zip"},
        NameCase{"DispositionToken", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment;filename=novel.pdf; size=10"}}),
                 "novel.pdf", "application/pdf"},
        NameCase{"DispositionEncodedWord", "http://h.org/get/1",
                 Answer("http://h.org/get/1",
                        {{"Content-Disposition", "attachment; filename=\"=?UTF-8?B?0JrQvdC40LPQsC5mYjI=?=\""},
                         {"Content-Type", "application/fb2+xml"}}),
                 "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0.fb2", "application/fb2+xml"},
        NameCase{"DispositionLeavingTheFolder", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment; filename=\"../../x/evil.epub\""}}),
                 ".._.._x_evil.epub", "application/epub+zip"},
        NameCase{"DispositionWithoutName", "http://h.org/b/123/fb2",
                 Answer("http://h.org/b/123/fb2",
                        {{"Content-Disposition", "attachment"}, {"Content-Type", "application/zip"}}),
                 "h.org_b_123.fb2.zip", "application/zip"},
        NameCase{"DispositionCleaningToNothing", "http://h.org/b/123/fb2",
                 Answer("http://h.org/b/123/fb2", {{"Content-Disposition", "attachment; filename=\"%20\""}}),
                 "h.org_b_123.fb2.zip", std::nullopt},
        NameCase{"DispositionDotDot", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment; filename=\"..\""}}),
                 "h.org_get_1", std::nullopt},
        NameCase{"DispositionDot", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment; filename=\" . \""}}),
                 "h.org_get_1", std::nullopt},
        NameCase{"SegmentDotDot", "http://h.org/b/..", Answer("http://h.org/b/..", {}), "h.org_b_..", std::nullopt},
        NameCase{"SegmentCleaningToNothing", "http://h.org/get/%20?id=1&format=epub",
                 Answer("http://h.org/get/%20?id=1&format=epub", {{"Content-Type", "application/epub+zip"}}),
                 "h.org_get_id_1&format.epub", "application/epub+zip"},
        NameCase{"LastSegment", "http://h.org/books/download",
                 Answer("http://h.org/books/download", {{"Content-Type", "Application/EPUB+zip; charset=binary"}}),
                 "download", "application/epub+zip"},
        NameCase{"LastSegmentAfterRedirect", "http://h.org/get/1",
                 Answer("http://cdn.h.org/files/novel.epub?sig=abc", {}), "novel.epub", "application/epub+zip"},
        NameCase{"FolderSegment", "http://h.org/books/", Answer("http://h.org/books/", {}), "books", std::nullopt},
        NameCase{"EmptyPathUsesTheAddress", "http://h.org/?format=epub", Answer("http://h.org/?format=epub", {}),
                 "h.org_format.epub", std::nullopt},
        // Types that name no format give way to the name, or to the content.
        NameCase{"XmlTypeNamedFictionBook", "http://h.org/get/1",
                 Answer("http://h.org/get/1", {{"Content-Disposition", "attachment; filename=\"War.fb2\""},
                                               {"Content-Type", "text/xml; charset=utf-8"}}),
                 "War.fb2", "application/fb2+xml"},
        NameCase{"FictionBookAliasFromTheSegment", "http://h.org/b/War.fb2",
                 Answer("http://h.org/b/War.fb2", {{"Content-Type", "application/x-fictionbook+xml"}}), "War.fb2",
                 "application/fb2+xml"},
        NameCase{"GenericTypeWithoutAnExtension", "http://h.org/b/7/download",
                 Answer("http://h.org/b/7/download", {{"Content-Type", "application/octet-stream"}}), "download",
                 std::nullopt},
        NameCase{"HtmlPage", "http://h.org/login", Answer("http://h.org/login", {{"Content-Type", "text/html"}}),
                 "login", "text/html"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(MakeDownloadFileNameLengthTest, NamesFromTheAddressAreCut) {
    std::string address = "http://h.org/?q=" + std::string(400, 'a');
    auto [fileName, mediaType] = MakeDownloadFileName(address, Answer(address, {}));
    // The address would give 408 characters: "h.org_q_" is 8 and the letters are 400. The cut
    // leaves 248, counted over the whole name and not over the letters alone.
    EXPECT_EQ(fileName, "h.org_q_" + std::string(240, 'a'));

    // Cut by characters, never inside one; and within what the file system takes.
    std::string wide = "http://h.org/?q=";
    // Each of these characters takes two bytes in UTF-8. Cutting to 248 characters alone would
    // still leave 488 bytes, too long for a file name, so the length in bytes has to be limited as
    // well.
    for (int i = 0; i < 260; ++i) wide += "\xD0\xB6";
    auto [wideName, wideType] = MakeDownloadFileName(wide, Answer(wide, {}));
    EXPECT_LE(wideName.size(), 255u);
    EXPECT_EQ(wideName.substr(0, 8), "h.org_q_");
    // The prefix is 8 single bytes and the rest are pairs, so an odd remainder would mean half a
    // character at the end.
    EXPECT_EQ((wideName.size() - 8) % 2, 0u) << "a character was split";
}

TEST(MakeDownloadFileNameLengthTest, LongDispositionNameKeepsItsExtension) {
    std::string name = std::string(300, 'n') + ".epub";
    HttpResponse response = Answer("http://h.org/x", {});
    response.headers.Add("Content-Disposition", "attachment; filename=\"" + name + "\"");
    auto [fileName, mediaType] = MakeDownloadFileName("http://h.org/x", response);
    // The cut is taken out of the stem: 250 letters and the 5 characters of ".epub" make 255.
    // Cutting at the end would lose the extension, and with no Content-Type here the media type is
    // read from it.
    EXPECT_EQ(fileName, std::string(250, 'n') + ".epub");
    EXPECT_EQ(mediaType, "application/epub+zip");
}

class BookDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cover tests compare action counts with fixed numbers, so counts from earlier tests
        // must not carry over.
        Analytics::Reset();
        // TempFolder provides only the outer folder. This one must exist before a test puts an
        // older file in it or asks whether it is empty.
        std::filesystem::create_directories(folder.Path());
    }

    // Registers the reply for one path and must be called before the request is made. A null
    // content type or disposition leaves that header out.
    void Serve(const std::string& path, int status, std::string body, const char* contentType,
               const char* disposition = nullptr) {
        // The handler runs later, on the server's side, so it keeps copies. For the two headers
        // only the pointers are copied, so they must point to text that outlives the server, as
        // string literals do.
        server.On(path, [=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.body = body;
            if (contentType) response.set_header("Content-Type", contentType);
            if (disposition) response.set_header("Content-Disposition", disposition);
        });
    }
    // Without a name the file is named from the answer; a given name is used as it is.
    LocalSource Download(const std::string& path, std::optional<std::string> name = std::nullopt) {
        return env.Run(DownloadFileAsync(server.Url(path), std::move(name), folder));
    }

    // Declared first and so destroyed last, after env and the folders. The initialiser of folder
    // reads temp, so temp has to stay above it.
    LoopbackServer server;
    Testing::TestEnvironment env;
    Testing::TempFolder temp;
    StorageFolder folder{temp / "downloads"};
};

// A 404 comes back as an ordinary response with its body, unlike DownloadFileAsync, which throws
// on it. The caller has to look at the status.
TEST_F(BookDownloadTest, NoCacheGetSendsBothHeadersAndAnswersAnyStatus) {
    Serve("/feed", 404, "not here", "text/plain");
    HttpResponse response = env.Run(GetNoCacheAsync(server.Url("/feed")));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(response.BodyText(), "not here");
    Testing::RecordedRequest request = server.LastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    // A date this far back makes a server that honours the header send the full body and not a 304
    // without one.
    EXPECT_EQ(request.Header("If-Modified-Since"), "Mon, 27 Mar 1972 00:00:00 GMT");
}

TEST_F(BookDownloadTest, SavesTheBookUnderTheAnswersName) {
    std::string body(300'000, '\0');
    // The factor is odd, so each run of 256 bytes holds all byte values, zero included. Handling
    // the body as text anywhere on the way would damage it.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31);
    Serve("/get/1", 200, body, "application/epub+zip", "attachment; filename=\"My Book.epub\"");
    // The temporary stream closes at the end of this statement, so the older file is complete on
    // disk before the download starts.
    std::ofstream(folder.Path() / "My Book.epub") << "an older download";

    LocalSource source = Download("/get/1");
    EXPECT_EQ(source.SourceUrl, server.Url("/get/1"));
    EXPECT_EQ(source.File.Name(), "My Book.epub");
    // The file lies one level deeper than the folder passed in. Each download named from its
    // answer gets a subfolder of its own, which is why the older file of the same name survives.
    EXPECT_EQ(source.File.Path().parent_path().parent_path(), folder.Path());
    EXPECT_EQ(Testing::ReadFileBytes(folder.Path() / "My Book.epub"), "an older download");
    EXPECT_EQ(source.MediaType, "application/epub+zip");
    EXPECT_EQ(Testing::ReadFileBytes(source.File.Path()), body);
}

// A name given by the caller changes two things: the file goes straight into the folder with no
// subfolder, and the type comes from the extension. The text/html header, which makes an unnamed
// download fail, is ignored here.
TEST_F(BookDownloadTest, GivenNameTakesItsTypeFromTheName) {
    Serve("/cover", 200, "PNGDATA", "text/html");
    LocalSource source = Download("/cover", "ExternalCover.png");
    EXPECT_EQ(source.File.Path(), folder.Path() / "ExternalCover.png");
    EXPECT_EQ(source.MediaType, "image/png");
    EXPECT_EQ(Testing::ReadFileBytes(source.File.Path()), "PNGDATA");
}

TEST_F(BookDownloadTest, HostileNameStaysInTheFolder) {
    Serve("/get/2", 200, "book", "application/epub+zip", "attachment; filename=\"../../escaped.epub\"");
    LocalSource source = Download("/get/2");
    // The directory parts of the header's name must not take effect, so the file is still exactly
    // one subfolder below the target.
    EXPECT_EQ(source.File.Path().parent_path().parent_path(), folder.Path());
    EXPECT_TRUE(std::filesystem::exists(source.File.Path()));
    // Two steps up lead here from the download's own subfolder, and to the parent of temp from the
    // folder itself, so both places are checked.
    EXPECT_FALSE(std::filesystem::exists(temp / "escaped.epub"));
    EXPECT_FALSE(std::filesystem::exists(temp.Path().parent_path() / "escaped.epub"));
}

TEST_F(BookDownloadTest, DownloadsNamedAlikeNeverMeet) {
    for (const char* path : {"/a/download", "/b/download"})
        Serve(path, 200, std::string("book at ") + path, "application/epub+zip");
    // Both tasks are created before either is run to its end, so the second must not pick the
    // first one's place even while that download is unfinished. Both answers come out as
    // "download", the last segment of their URLs, and only the subfolders keep them apart.
    Task<LocalSource> first = DownloadFileAsync(server.Url("/a/download"), std::nullopt, folder);
    Task<LocalSource> second = DownloadFileAsync(server.Url("/b/download"), std::nullopt, folder);
    LocalSource a = env.Run(first), b = env.Run(second);
    EXPECT_EQ(a.File.Name(), "download");
    EXPECT_EQ(b.File.Name(), "download");
    EXPECT_NE(a.File.Path(), b.File.Path());
    EXPECT_EQ(Testing::ReadFileBytes(a.File.Path()), "book at /a/download");
    EXPECT_EQ(Testing::ReadFileBytes(b.File.Path()), "book at /b/download");
}

TEST_F(BookDownloadTest, FailedDownloadsWriteNothing) {
    // Each reply fails for a different reason: a good status with an HTML page in place of a book,
    // a book's type with a 404, and a 500 with an empty body.
    Serve("/page", 200, "<html>login</html>", "text/html; charset=utf-8");
    Serve("/missing", 404, "no such book", "application/epub+zip");
    Serve("/error", 500, "", "text/plain");
    for (const char* path : {"/page", "/missing", "/error"}) {
        EXPECT_THROW(Download(path), HttpDownloadException) << path;
    }
    // The loop above checks that this download throws; it is repeated to read the message, which
    // is a text key and not a finished sentence.
    try {
        Download("/page");
    } catch (const HttpDownloadException& error) {
        EXPECT_STREQ(error.what(), "library_responseIsHtml");
    }
    // Not even an empty subfolder may stay behind, since is_empty counts folders as well as files.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(BookDownloadTest, UnreachableServerIsADownloadFailure) {
    std::string address;
    {
        // The server goes away at the end of this scope, so the address is well formed but nothing
        // listens there any more. The failed connection must surface as the same exception type as
        // a bad status, so that callers have one kind to catch.
        LoopbackServer gone;
        address = gone.Url("/book.epub");
    }
    EXPECT_THROW(env.Run(DownloadFileAsync(address, std::nullopt, folder)), HttpDownloadException);
}

class ExternalCoverTest : public BookDownloadTest {
protected:
    // Only the cover's address varies between the tests; the other values are fixed and play no
    // part in the results.
    BookManifestBuilder Builder(std::optional<std::string> coverUrl) {
        return BookManifestBuilder(std::nullopt, std::string("book.epub"), std::move(coverUrl), "EPUB",
                                   DateTime(2014, 11, 1, 12, 0, 0));
    }
    // Run drives the task to its end before returning, so a builder made in the call's argument
    // lives long enough.
    std::optional<std::string> Save(const BookManifestBuilder& builder, bool noDownload) {
        return env.Run(SaveExternalCoverImage(folder, builder, noDownload));
    }
};

// The stem is fixed and the extension is taken from the address, so "/covers/42.png" is saved as
// "ExternalCover.png". The file goes straight into the package folder.
TEST_F(ExternalCoverTest, SavesTheCoverUnderItsPackageName) {
    Serve("/covers/42.png", 200, "\x89PNG-bytes", "image/png");
    EXPECT_EQ(Save(Builder(server.Url("/covers/42.png")), false), "ExternalCover.png");
    EXPECT_EQ(Testing::ReadFileBytes(folder.Path() / "ExternalCover.png"), "\x89PNG-bytes");
    EXPECT_EQ(Testing::ActionCount("e158"), 0);
}

// With noDownload set the name is worked out from the address alone, so it can be known before the
// file exists. A missing address and an empty one both mean that there is no cover.
TEST_F(ExternalCoverTest, NamesWithoutDownloadingWhenAsked) {
    EXPECT_EQ(Save(Builder(server.Url("/covers/42.png")), true), "ExternalCover.png");
    EXPECT_EQ(Save(Builder(std::nullopt), false), std::nullopt);
    EXPECT_EQ(Save(Builder(std::string()), false), std::nullopt);
    // Covers all three calls above: none of them may reach the server.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "ExternalCover.png"));
}

// A cover that cannot be fetched is no failure for the caller: the exception stops inside
// SaveExternalCoverImage, which logs it once as "e158" and returns no name. The caller therefore
// never gets the name of a file that was not written.
TEST_F(ExternalCoverTest, FailedDownloadGivesNoneAndLogsError158) {
    Serve("/covers/1.jpg", 404, "", "text/plain");
    EXPECT_EQ(Save(Builder(server.Url("/covers/1.jpg")), false), std::nullopt);
    EXPECT_EQ(Testing::ActionCount("e158"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "ExternalCover.jpg"));
}

}  // namespace
}  // namespace Folionix
