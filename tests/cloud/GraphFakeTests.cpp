#include <gtest/gtest.h>

#include "foundation/JsonParser.h"
#include "platform/HttpClient.h"
#include "tests/support/GraphFake.h"

namespace Folionix {
namespace {

using Testing::GraphFake;

// The fake is only worth its tests when it refuses what the drive refuses.
TEST(GraphFakeTest, RefusesWhatTheDriveRefuses) {
    GraphFake fake;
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
    fake.RevokeToken("test-token");
    EXPECT_EQ(send(HttpMethod::Get, fake.BaseAddress() + "me/drive", true).statusCode, 401);
    fake.AcceptToken("test-token");
    EXPECT_EQ(send(HttpMethod::Get, fake.BaseAddress() + "me/drive", true).statusCode, 200);

    HttpResponse opened = send(HttpMethod::Post, fake.BaseAddress() + "me/drive/root:/f.bin:/createUploadSession",
                               true, R"({"@microsoft.graph.conflictBehavior":"rename"})");
    ASSERT_EQ(opened.statusCode, 200);
    const std::string answer = opened.BodyText();
    JsonParser parser(answer);
    parser.ReadObjectStart();
    ASSERT_EQ(parser.ReadKey(), "uploadUrl");
    std::string uploadUrl = *parser.ReadString();

    // Chunks must not carry the token, must start where the last one ended
    // and must say their length right.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, true, "abc", {{"Content-Range", "bytes 0-2/6"}}).statusCode, 401);
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "abc", {{"Content-Range", "bytes 1-3/6"}}).statusCode, 416);
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "abc", {{"Content-Range", "bytes 0-3/6"}}).statusCode, 416);
    HttpResponse first = send(HttpMethod::Put, uploadUrl, false, "abc", {{"Content-Range", "bytes 0-2/6"}});
    EXPECT_EQ(first.statusCode, 202);
    EXPECT_NE(first.BodyText().find(R"("nextExpectedRanges":["3-"])"), std::string::npos);
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "def", {{"Content-Range", "bytes 3-5/6"}}).statusCode, 201);
    ASSERT_TRUE(fake.FindChild(std::string(GraphFake::RootId), "f.bin"));
    EXPECT_EQ(fake.FindChild(std::string(GraphFake::RootId), "f.bin")->content, "abcdef");
    // The session is over.
    EXPECT_EQ(send(HttpMethod::Put, uploadUrl, false, "g", {{"Content-Range", "bytes 6-6/7"}}).statusCode, 404);
}

}  // namespace
}  // namespace Folionix
