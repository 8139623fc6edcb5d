/*
 * Tests the fake Graph server itself, because the cloud tests can only be relied on if the fake is
 * as strict as the real drive. Requests go through the real HTTP client to the fake's address, and
 * the results are read both from the answers and from the fake's stored items. The fixture's
 * helper signs its requests with the test token; upload chunks are built separately, as they must
 * go without one. Quota, request limit and clock are set on the fake by the tests that need them.
 */
#include <gtest/gtest.h>

#include "foundation/JsonParser.h"
#include "cloud/GraphRequest.h"
#include "platform/HttpClient.h"
#include "tests/support/GraphFake.h"

namespace Folionix {
namespace {

using Testing::GraphFake;

// 327,680 bytes, the unit in which the drive accepts upload chunks.
constexpr size_t Fragment = 320 * 1024;

// Expects uploadUrl to be the first key of the answer; a fake that wrote another key before it
// would fail here, not in the upload that follows.
std::string UploadUrlOf(const HttpResponse& opened) {
    const std::string answer = opened.BodyText();
    JsonParser parser(answer);
    parser.ReadObjectStart();
    EXPECT_EQ(parser.ReadKey(), "uploadUrl");
    return parser.ReadString().value_or("");
}

class GraphFakeTest : public ::testing::Test {
protected:
    // Takes a path relative to the API's base address and always sends the token, so it doesn't
    // fit upload addresses, which are complete URLs and refuse a token.
    HttpResponse Send(HttpMethod method, const std::string& path, std::string body = {}) {
        HttpRequest request(method, fake.BaseAddress() + path);
        request.headers.Set("Authorization", "Bearer test-token");
        if (!body.empty()) request.headers.Set("Content-Type", "application/json");
        request.SetBody(body);
        return HttpClient::Send(request);
    }
    GraphFake fake;
};

// The fake is only worth its tests when it refuses what the drive refuses.
TEST_F(GraphFakeTest, RefusesWhatTheDriveRefuses) {
    // Unlike the fixture's Send, takes a complete URL and lets the caller leave the token out or
    // add headers, which the upload session needs.
    auto send = [&](HttpMethod method, const std::string& url, bool token, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest request(method, url);
        if (token) request.headers.Set("Authorization", "Bearer test-token");
        for (auto& [name, value] : headers) request.headers.Set(name, value);
        request.SetBody(body);
        return HttpClient::Send(request);
    };

    HttpResponse anonymous = send(HttpMethod::Get, fake.BaseAddress() + "me/drive", false);
    EXPECT_EQ(anonymous.statusCode, 401);
    EXPECT_NE(anonymous.BodyText().find("\"InvalidAuthenticationToken\""), std::string::npos);
    // Revoking and accepting the same token shows that the answer depends on the token's present
    // standing, not just on the header being there.
    fake.RevokeToken("test-token");
    EXPECT_EQ(send(HttpMethod::Get, fake.BaseAddress() + "me/drive", true).statusCode, 401);
    fake.AcceptToken("test-token");
    EXPECT_EQ(send(HttpMethod::Get, fake.BaseAddress() + "me/drive", true).statusCode, 200);

    HttpResponse opened = send(HttpMethod::Post, fake.BaseAddress() + "me/drive/root:/f.bin:/createUploadSession",
                               true, R"({"item":{"@microsoft.graph.conflictBehavior":"rename"}})");
    ASSERT_EQ(opened.statusCode, 200);
    const std::string uploadUrl = UploadUrlOf(opened);

    // Chunks must not carry the token, must start where the last one ended,
    // must say their length right, and all but the last are whole 320 KiB.
    const std::string first(Fragment, 'a'), rest(3, 'b');
    // One full fragment and three bytes, 327,683 in all, is the smallest kind of upload with both
    // a whole chunk and a short last one.
    const std::string total = std::to_string(Fragment + 3);
    const std::string firstRange = "bytes 0-" + std::to_string(Fragment - 1) + "/" + total;
    // The range and body are right here, so the token alone causes the refusal. None of the
    // refused chunks may advance the session, since the same first chunk has to be accepted
    // further down.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, true, first, {{"Content-Range", firstRange}}).statusCode, 401);
    // Starts at byte 1 while the session still waits for byte 0.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "abc", {{"Content-Range", "bytes 1-3/" + total}}).statusCode, 416);
    // The range 0-3 promises four bytes, but the body has three.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "abc", {{"Content-Range", "bytes 0-3/" + total}}).statusCode, 416);
    // Range and body agree this time, but three bytes are neither a multiple of 320 KiB nor the
    // end of the file.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "abc", {{"Content-Range", "bytes 0-2/" + total}}).statusCode, 400);
    HttpResponse head = send(HttpMethod::Put, uploadUrl, false, first, {{"Content-Range", firstRange}});
    EXPECT_EQ(head.statusCode, 202);
    // The answer names the first byte still wanted, 327680, with an open end.
    EXPECT_NE(head.BodyText().find(R"("nextExpectedRanges":[")" + std::to_string(Fragment) + R"(-"])"),
              std::string::npos);
    const std::string lastRange =
        "bytes " + std::to_string(Fragment) + "-" + std::to_string(Fragment + 2) + "/" + total;
    // The last chunk may be short. It covers bytes 327680 to 327682 and completes the file, hence
    // 201 instead of 202.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, rest, {{"Content-Range", lastRange}}).statusCode, 201);
    ASSERT_TRUE(fake.FindChild(std::string(GraphFake::RootId), "f.bin"));
    EXPECT_EQ(fake.FindChild(std::string(GraphFake::RootId), "f.bin")->content, first + rest);
    // The session is over.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "g", {{"Content-Range", "bytes 6-6/7"}}).statusCode, 404);
}

// Names the drive refuses, each on the three roads a name takes.
class GraphFakeNameTest : public GraphFakeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GraphFakeNameTest, RefusesTheNameWith400) {
    const std::string name = GetParam();
    // Escaping brings characters such as '?' to the server as part of the name; unescaped, they
    // would end the path and a different, valid name would be tested.
    const std::string escaped = EscapeUriData(name);
    EXPECT_EQ(Send(HttpMethod::Post, "me/drive/root/children",
                   BuildGraphBody("{'name':'{0}','folder':{}}", {name}))
                  .statusCode,
              400);
    EXPECT_EQ(Send(HttpMethod::Put, "me/drive/root:/" + escaped + ":/content", "x").statusCode, 400);
    // The rename needs an existing item with an accepted name, added directly to the fake so that
    // no request is involved.
    const std::string folder = fake.AddFolder(std::string(GraphFake::RootId), "ok");
    EXPECT_EQ(Send(HttpMethod::Patch, "me/drive/items/" + folder, BuildGraphBody("{'name':'{0}'}", {name})).statusCode,
              400);
    // Only the "ok" folder may exist, so neither the refused creation nor the refused upload left
    // anything behind.
    EXPECT_EQ(fake.Children(std::string(GraphFake::RootId)).size(), 1u);
}

// Covers forbidden characters, spaces at either end, a final dot, device names in upper and lower
// case, a reserved file name and the "~$" prefix of lock files.
INSTANTIATE_TEST_SUITE_P(Refused, GraphFakeNameTest,
                         ::testing::Values("a:b.epub", "why?.epub", "a*b", "a<b>", "a|b", "say \"hi\"", "back\\slash",
                                           " leading", "trailing ", "trailing.", "CON", "com1", "desktop.ini",
                                           "~$lock.docx"));

TEST_F(GraphFakeTest, MatchesNamesWithoutRegardToCase) {
    const std::string folder = fake.AddFolder(std::string(GraphFake::RootId), "LumoraLibrary");
    HttpResponse found = Send(HttpMethod::Get, "me/drive/root:/lumoralibrary");
    EXPECT_EQ(found.statusCode, 200);
    EXPECT_NE(found.BodyText().find("\"id\":\"" + folder + "\""), std::string::npos);
    // Creating a folder whose name differs only in case is a conflict, not a second folder.
    EXPECT_EQ(Send(HttpMethod::Post, "me/drive/root/children", R"({"name":"LUMORALIBRARY","folder":{}})").statusCode,
              409);
    // A file replaced under another case keeps its name.
    ASSERT_EQ(Send(HttpMethod::Put, "me/drive/items/" + folder + ":/Marks.json:/content", "1").statusCode, 201);
    // 200 instead of 201 tells that an existing file was replaced.
    ASSERT_EQ(Send(HttpMethod::Put, "me/drive/items/" + folder + ":/MARKS.JSON:/content", "2").statusCode, 200);
    ASSERT_EQ(fake.Children(folder).size(), 1u);
    EXPECT_EQ(fake.Children(folder)[0].name, "Marks.json");
    EXPECT_EQ(fake.Children(folder)[0].content, "2");
}

TEST_F(GraphFakeTest, KeepsTheFileSystemDateAsTheClientSendsIt) {
    const std::string folder = fake.AddFolder(std::string(GraphFake::RootId), "f");
    // A copy, because the comparisons below need the values from before the PATCH changes the
    // stored item.
    const GraphFake::Item before = *fake.Find(folder);
    ASSERT_EQ(Send(HttpMethod::Patch, "me/drive/items/" + folder, R"({"description":"1"})").statusCode, 200);
    // The drive keeps two dates: any change moves its own one, while the file system date stays
    // until a client sends a new one.
    EXPECT_GT(fake.Find(folder)->modified, before.modified);
    EXPECT_EQ(fake.Find(folder)->fileSystemModified, before.fileSystemModified);
    ASSERT_EQ(Send(HttpMethod::Patch, "me/drive/items/" + folder,
                   R"({"fileSystemInfo":{"lastModifiedDateTime":"2020-02-03T04:05:06.789Z"}})")
                  .statusCode,
              200);
    // 1580702706 is 2020-02-03 04:05:06 UTC, so the fake drops the .789 seconds it was sent.
    EXPECT_EQ(fake.Find(folder)->fileSystemModified, std::chrono::system_clock::from_time_t(1580702706));
    EXPECT_EQ(Send(HttpMethod::Patch, "me/drive/items/" + folder,
                   R"({"fileSystemInfo":{"lastModifiedDateTime":"yesterday"}})")
                  .statusCode,
              400);
}

struct SessionCase {
    const char* body;
    const char* storedAs;  // the new file's name beside the existing "f.bin"
};

// Each case uploads a file over an existing one and states the name under which the new content
// must be found.
class GraphFakeSessionTest : public GraphFakeTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(GraphFakeSessionTest, ReadsTheConflictBehaviourOfTheItemOnly) {
    fake.AddFile(std::string(GraphFake::RootId), "f.bin", "old");
    HttpResponse opened = Send(HttpMethod::Post, "me/drive/root:/f.bin:/createUploadSession", GetParam().body);
    ASSERT_EQ(opened.statusCode, 200);
    // Built by hand because the fixture's Send would add the token, which chunks must not carry.
    HttpRequest chunk(HttpMethod::Put, UploadUrlOf(opened));
    chunk.SetBody(std::string("new"));
    chunk.headers.Set("Content-Range", "bytes 0-2/3");
    // A renamed file is a new one and a replaced file is not, so the success code may differ
    // between the cases; only its class is checked.
    ASSERT_EQ(HttpClient::Send(chunk).statusCode / 100, 2);
    EXPECT_EQ(fake.FindChild(std::string(GraphFake::RootId), GetParam().storedAs)->content, "new");
}

// Renaming happens only when the setting stands inside "item"; then "f.bin" stays and the upload
// becomes "f 1.bin".
INSTANTIATE_TEST_SUITE_P(Bodies, GraphFakeSessionTest,
                         ::testing::Values(SessionCase{R"({"item":{"@microsoft.graph.conflictBehavior":"rename"}})",
                                                       "f 1.bin"},
                                           // not where the drive reads it: the file is replaced
                                           SessionCase{R"({"@microsoft.graph.conflictBehavior":"rename"})", "f.bin"},
                                           SessionCase{"", "f.bin"}));

TEST_F(GraphFakeTest, RefusesUploadsBeyondTheQuota) {
    // 1000 bytes in total with 10 left: 11 bytes are one too many, while 10 fit exactly.
    fake.SetQuota(1000, 10);
    HttpResponse refused = Send(HttpMethod::Put, "me/drive/root:/big.bin:/content", std::string(11, 'x'));
    EXPECT_EQ(refused.statusCode, 507);
    EXPECT_NE(refused.BodyText().find("\"quotaLimitReached\""), std::string::npos);
    EXPECT_EQ(Send(HttpMethod::Put, "me/drive/root:/small.bin:/content", std::string(10, 'x')).statusCode, 201);
    // Ends at 0, so the refused upload used up none of the remaining space.
    EXPECT_NE(Send(HttpMethod::Get, "me/drive").BodyText().find("\"remaining\":0"), std::string::npos);
}

TEST_F(GraphFakeTest, ThrottlesBurstsOnTheGivenClock) {
    // The lambda holds its own share of the time point, so the fake sees each step the test makes
    // and the value lives as long as the fake may ask for it.
    auto now = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::from_time_t(0));
    fake.LimitRequests(2, [now] { return *now; });
    EXPECT_EQ(Send(HttpMethod::Get, "me/drive").statusCode, 200);
    EXPECT_EQ(Send(HttpMethod::Get, "me/drive").statusCode, 200);
    // The third request in the same second exceeds the limit of two. Time stands still here, so
    // the result doesn't depend on how fast the test runs.
    HttpResponse throttled = Send(HttpMethod::Get, "me/drive");
    EXPECT_EQ(throttled.statusCode, 429);
    EXPECT_EQ(throttled.headers.Find("Retry-After"), std::optional<std::string>("1"));
    *now += std::chrono::seconds(1);
    // Waiting the one second named by Retry-After is enough to be served again.
    EXPECT_EQ(Send(HttpMethod::Get, "me/drive").statusCode, 200);
}

TEST_F(GraphFakeTest, TokensExpireOnTheDrivesClock) {
    auto now = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::from_time_t(2'000'000'000));
    // Has to come before IssueToken, so that the token's 60 minutes are counted on the test's
    // clock and not on the machine's.
    fake.FollowClock([now] { return *now; });
    const std::string token = fake.IssueToken(std::chrono::minutes(60));
    // Uses the issued token, as the fixture's Send would sign with the fixed test token instead.
    auto get = [&] {
        HttpRequest request(HttpMethod::Get, fake.BaseAddress() + "me/drive");
        request.headers.Set("Authorization", "Bearer " + token);
        return HttpClient::Send(request).statusCode;
    };
    *now += std::chrono::minutes(59);
    EXPECT_EQ(get(), 200);
    *now += std::chrono::minutes(1);
    // At exactly 60 minutes the token is already refused, so its last valid moment lies just
    // before the full lifetime.
    EXPECT_EQ(get(), 401);
}

}  // namespace
}  // namespace Folionix
