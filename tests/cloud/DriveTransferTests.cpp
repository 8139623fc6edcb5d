/*
 * Checks the drive client's uploads, downloads and quota reading against a fake Graph server that
 * records requests and can be told to fail. The fixture writes patterned files into a temporary
 * folder and keeps their bytes, so a test can compare what the fake stored with what was sent. The
 * tests look at both ends: the requests that went out, and the item or exception that came back.
 * Requests and faults gather on the fake within a test, so the clearing calls between steps
 * matter.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/GraphDrive.h"
#include "tests/cloud/CloudFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

using Testing::GraphFake;
const std::string Root(GraphFake::RootId);

class DriveTransferTest : public Testing::CloudTest {
protected:
    // A file of that many bytes whose content shows where each byte sits.
    std::filesystem::path MakeFile(const std::string& name, size_t size) {
        std::filesystem::path path = folder / name;
        std::string content(size, '\0');
        // The step of 7 alone would repeat every 26 bytes; i / 251 moves the pattern on by one
        // letter every 251 bytes. Byte 251 is therefore 'q' (1758 % 26 = 16) where the plain step
        // gives 'p', and swapped or shifted chunks show up in a comparison.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an upload can open it.
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        contents[name] = std::move(content);
        return path;
    }

    Testing::TempFolder folder;
    // Keyed by the local file name, not by the name given on the drive: "small" is what gets
    // stored as "a b#.epub".
    std::map<std::string, std::string> contents;
};

TEST_F(DriveTransferTest, SendsFilesBelowTheLimitInOnePut) {
    std::string library = fake.AddFolder(Root, "Library");
    // One byte under 4 MiB (4,194,304) is the largest size that still goes out in a single PUT.
    std::string body = Run(drive.PutFileAsync(library, "a b#.epub", MakeFile("small", 4'194'303)));
    OneDriveItem stored = ParseDriveItem(body);
    EXPECT_EQ(stored.name, "a b#.epub");
    EXPECT_EQ(fake.Find(stored.id)->content, contents["small"]);

    auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // An unescaped '#' would start the URL's fragment and cut off the rest of the path, so it has
    // to travel as %23.
    EXPECT_EQ(requests[0].target, "/v1.0/me/drive/items/" + library + ":/a%20b%23.epub:/content");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer test-token");
    EXPECT_EQ(requests[0].Header("Content-Length"), "4194303");

    OneDriveItem empty = ParseDriveItem(Run(drive.PutFileAsync(library, "empty.txt", MakeFile("empty", 0))));
    EXPECT_EQ(fake.Find(empty.id)->content, "");
    // The count runs on from the first upload, so 2 means the empty file also took exactly one
    // request.
    EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST_F(DriveTransferTest, SendsLargerFilesThroughASessionInChunks) {
    std::string library = fake.AddFolder(Root, "Library");
    // Chunks are 3,276,800 bytes, ten times 320 KiB. Two full ones cover 6,553,600 bytes and leave
    // 446,400 for the third.
    std::string body = Run(drive.PutFileAsync(library, "big book.pdf", MakeFile("big", 7'000'000)));
    OneDriveItem stored = ParseDriveItem(body);
    EXPECT_EQ(fake.Find(stored.id)->content, contents["big"]);

    auto sessions = fake.Requests("POST", "me/drive/items/");
    ASSERT_EQ(sessions.size(), 1u);
    // The session's path is escaped like every other.
    EXPECT_EQ(sessions[0].target, "/v1.0/me/drive/items/" + library + ":/big%20book.pdf:/createUploadSession");
    EXPECT_EQ(sessions[0].body, R"({"item":{"@microsoft.graph.conflictBehavior":"rename"}})");
    EXPECT_EQ(sessions[0].Header("Authorization"), "Bearer test-token");

    auto chunks = fake.Requests("PUT", "up/");
    ASSERT_EQ(chunks.size(), 3u);
    // Both ends of a range are inclusive, so the first chunk ends at 3276799 and the next starts
    // one byte later.
    const char* ranges[] = {"bytes 0-3276799/7000000", "bytes 3276800-6553599/7000000", "bytes 6553600-6999999/7000000"};
    const char* lengths[] = {"3276800", "3276800", "446400"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].Header("Content-Range"), ranges[i]);
        EXPECT_EQ(chunks[i].Header("Content-Length"), lengths[i]);
        EXPECT_FALSE(chunks[i].HasHeader("Authorization"));
    }

    // Exactly the limit already goes through a session: one opening and two chunks.
    fake.ClearRequests();
    // 4,194,304 bytes split into one full chunk of 3,276,800 and a last one of 917,504.
    Run(drive.PutFileAsync(library, "limit.pdf", MakeFile("limit", 4'194'304)));
    EXPECT_EQ(fake.Requests("POST", "me/drive/items/").size(), 1u);
    EXPECT_EQ(fake.Requests("PUT", "up/").size(), 2u);
    // A name already taken is renamed by the session, not replaced.
    Run(drive.PutFileAsync(library, "limit.pdf", MakeFile("limit2", 4'194'304)));
    // The number goes before the extension, so the file keeps its type.
    EXPECT_TRUE(fake.FindChild(library, "limit 1.pdf"));
}

TEST_F(DriveTransferTest, RefusedUploadsAreUnauthorizedBookUploads) {
    std::string library = fake.AddFolder(Root, "Library");
    fake.InjectFault("PUT", "me/drive/items/*", GraphFake::Fault::Status(401));
    LibraryException simple = FailureOf(drive.PutFileAsync(library, "s.epub", MakeFile("s", 10)));
    EXPECT_EQ(simple.ErrorCode(), "UnauthorizedBookUpload");
    EXPECT_STREQ(simple.what(), "Unauthorized");

    // Limited to one answer, because the chunk case below has to open its session with a
    // successful POST before its PUT can fail.
    fake.InjectFault("POST", "me/drive/items/*", GraphFake::Fault::Status(401).Times(1));
    LibraryException session = FailureOf(drive.PutFileAsync(library, "b.epub", MakeFile("b", 4'194'304)));
    EXPECT_EQ(session.ErrorCode(), "UnauthorizedBookUpload");

    // A chunk carries no token: its 401 is an ordinary failure, and the
    // session's pre-authenticated address shows without its query.
    fake.InjectFault("PUT", "up/*", GraphFake::Fault::Status(401));
    // Uses the 4 MiB file written for the previous case again; a smaller one would skip the
    // session and never reach the chunk fault.
    LibraryException chunk = FailureOf(drive.PutFileAsync(library, "b.epub", folder / "b"));
    EXPECT_EQ(chunk.ErrorCode(), "Error");
    std::string text = chunk.what();
    EXPECT_TRUE(text.starts_with("HTTP error (PutFileAsync-PART): Unauthorized reason=Unauthorized request=PUT " +
                                 fake.Url("/up/")))
        << text;
    EXPECT_EQ(text.find("tempauth"), std::string::npos);
    EXPECT_EQ(text.find("SESSION-SECRET"), std::string::npos);

    // A session address that would send the book in the clear elsewhere is refused.
    fake.ClearFaults();
    // Chunk PUTs of the previous case are still in the log and would spoil the check that this
    // upload sent none.
    fake.ClearRequests();
    fake.InjectFault("POST", "me/drive/items/*",
                     GraphFake::Fault::Status(200, R"({"uploadUrl":"http://example.com/up/s?tempauth=SECRET"})"));
    LibraryException refused = FailureOf(drive.PutFileAsync(library, "b.epub", folder / "b"));
    EXPECT_EQ(std::string(refused.what()).find("SECRET"), std::string::npos);
    EXPECT_TRUE(fake.Requests("PUT", "").empty());

    fake.ClearFaults();
    // A full drive gets its own error code, so callers can tell it from an ordinary failed upload.
    fake.InjectFault("PUT", "me/drive/items/*", GraphFake::Fault::Status(507));
    EXPECT_EQ(FailureOf(drive.PutFileAsync(library, "s.epub", folder / "s")).ErrorCode(), "resource_quota_exceeded");

    // A missing local file comes out as the file system's own exception, so callers of
    // PutFileAsync have two kinds of failure to handle.
    EXPECT_THROW(Run(drive.PutFileAsync(library, "gone", folder / "missing")), std::filesystem::filesystem_error);
}

TEST_F(DriveTransferTest, MovesTextsAndContent) {
    std::string library = fake.AddFolder(Root, "Library");
    OneDriveItem empty = ParseDriveItem(Run(drive.PutTextAsync(library, "Marks.json", "")));
    EXPECT_EQ(fake.Requests().back().body, "");
    EXPECT_EQ(fake.Find(empty.id)->content, "");

    // The escapes spell the UTF-8 bytes of "Été", which keeps the test independent of the encoding
    // this source is compiled with.
    const std::string text = "{\"title\":\"\xC3\x89t\xC3\xA9\"}";
    OneDriveItem stored = ParseDriveItem(Run(drive.PutTextAsync(library, "BookMetadata.json", text)));
    EXPECT_EQ(fake.Find(stored.id)->content, text);  // UTF-8, no byte-order mark

    std::vector<uint8_t> bytes = Run(drive.GetStreamAsync(stored.id));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(fake.Requests().back().target, "/v1.0/me/drive/items/" + stored.id + "/content");

    LibraryException missing = FailureOf(drive.GetStreamAsync("NOPE"));
    EXPECT_TRUE(std::string(missing.what()).starts_with("HTTP error (GetStreamAsync): code=NotFound")) << missing.what();
    fake.InjectFault("PUT", "me/drive/items/*", GraphFake::Fault::Status(500));
    EXPECT_TRUE(std::string(FailureOf(drive.PutTextAsync(library, "x", "y")).what())
                    .starts_with("HTTP error (PutTextAsync): InternalServerError"));
}

// A quota that can't be read is reported as -1 for both values instead of an exception, which
// keeps it apart from a real 0.
TEST_F(DriveTransferTest, ReadsTheQuotaAndNeverFails) {
    fake.SetQuota(5000, 1200);
    StorageQuota quota = Run(drive.ReadStorageQuotaAsync());
    EXPECT_EQ(quota.total, 5000);
    EXPECT_EQ(quota.remaining, 1200);

    struct Case {
        const char* name;
        GraphFake::Fault fault;
        // How far each error counter must rise: a well-formed answer without a quota raises
        // neither, an error object raises both, and an unreadable answer or a cut connection
        // raises only e130.
        int64_t e130, e135;
    } cases[] = {
        {"no quota", GraphFake::Fault::Status(200, R"({"id":"d"})"), 0, 0},
        {"error object", GraphFake::Fault::Status(401), 1, 1},
        {"not JSON", GraphFake::Fault::Status(500, "<html>"), 1, 0},
        {"cut", GraphFake::Fault::CutConnection(), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearFaults();
        fake.InjectFault("GET", "me/drive", c.fault);
        // The counters keep rising from case to case, so each case compares against the values
        // read just before its call.
        int64_t e130 = Testing::ActionCount("e130"), e135 = Testing::ActionCount("e135");
        quota = Run(drive.ReadStorageQuotaAsync());
        EXPECT_EQ(quota.total, -1);
        EXPECT_EQ(quota.remaining, -1);
        EXPECT_EQ(Testing::ActionCount("e130") - e130, c.e130);
        EXPECT_EQ(Testing::ActionCount("e135") - e135, c.e135);
    }
    fake.ClearFaults();
    // Both the source's token and the one held by the session have to go; with either left, the
    // request could still be authorized.
    tokens->token.reset();
    session->DropAccessToken();
    quota = Run(drive.ReadStorageQuotaAsync());
    EXPECT_EQ(quota.total, -1);
}

}  // namespace
}  // namespace Folionix
