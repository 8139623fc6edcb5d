/*
 * Checks how a Graph request is built, authorised and judged when it fails. Plain helpers come
 * first: body templates, escaping and the base address, which the session reads from the settings.
 * The fixture tests then run drive calls through a session against a fake server, with a counting
 * token source and a clock moved by hand. Faults are injected by method and path, and the
 * exception that comes out is checked for its code, text and retry delay. The last tests hand
 * answer text straight to the parser or call status helpers, with no server.
 */
#include <gtest/gtest.h>

#include "cloud/DriveItem.h"
#include "cloud/GraphRequest.h"
#include "foundation/JsonParser.h"
#include "tests/cloud/CloudFixture.h"

namespace Folionix {
namespace {

using Testing::CloudTest;
using Testing::GraphFake;

TEST(GraphBody, QuotesTheTemplateAndEscapesArgumentsOnly) {
    // The braces after 'folder' hold no number, so they are no placeholder and survive as an empty
    // JSON object. The template's single quotes become double quotes.
    EXPECT_EQ(BuildGraphBody("{ 'name':'{0}', 'folder':{}, '@microsoft.graph.conflictBehavior':'fail' }", {"Lib"}),
              R"({ "name":"Lib", "folder":{}, "@microsoft.graph.conflictBehavior":"fail" })");
    // Quotes and backslashes of an argument stay text; a placeholder inside
    // an argument is not filled again; a single quote inside one is kept.
    std::string body = BuildGraphBody("{ '{0}':'{1}' }", {"description", R"(say "hi" \ {0} it's)"});
    EXPECT_EQ(body, R"({ "description":"say \"hi\" \\ {0} it's" })");
    // Reading the body back proves that the escaping is what a JSON reader undoes: the parsed
    // value equals the argument, character for character.
    JsonParser parser(body);
    parser.ReadObjectStart();
    EXPECT_EQ(parser.ReadKey(), "description");
    EXPECT_EQ(parser.ReadString(), R"(say "hi" \ {0} it's)");
    EXPECT_EQ(BuildGraphBody("{'@microsoft.graph.conflictBehavior':'rename'}"),
              R"({"@microsoft.graph.conflictBehavior":"rename"})");
}

TEST(GraphBody, EscapesNamesAsOnePathSegment) {
    EXPECT_EQ(EscapeUriData("a b#c"), "a%20b%23c");
    // A raw slash would split the segment, a question mark would start the query and a percent
    // sign would be read as an escape. Each becomes its byte in hex, so '/' (0x2F) gives %2F.
    EXPECT_EQ(EscapeUriData("x/y?z%"), "x%2Fy%3Fz%25");
    EXPECT_EQ(EscapeUriData("Book-1_v2.~epub"), "Book-1_v2.~epub");
    // Escaping works on UTF-8 bytes, not characters: the two bytes C3 A9 of one letter give two
    // escapes.
    EXPECT_EQ(EscapeUriData("\xC3\xA9t\xC3\xA9"), "%C3%A9t%C3%A9");
}

TEST(GraphSessionAddress, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char* address;
        bool accepted;
    } cases[] = {
        {"https://graph.microsoft.com/v1.0/", true}, {"HTTPS://graph.example/v1.0/", true},
        {"http://127.0.0.1:8080/v1.0/", true},       {"http://127.3.4.5/v1.0/", true},
        {"http://localhost:99/v1.0/", true},         {"http://[::1]:99/v1.0/", true},
        {"http://graph.microsoft.com/v1.0/", false}, {"http://127.0.0.1.example.com/v1.0/", false},
        {"http://user@127.0.0.1@evil.example/", false}, {"ftp://127.0.0.1/", false},
        {"https:///v1.0/", false},                   {"", false},
    };
    for (const Case& c : cases) {
        // The cases share the same two checks, so the trace is what tells which address failed.
        SCOPED_TRACE(c.address);
        if (c.accepted)
            EXPECT_NO_THROW(GraphSession::CheckBaseAddress(c.address));
        else
            EXPECT_THROW(GraphSession::CheckBaseAddress(c.address), std::invalid_argument);
    }
}

TEST(GraphSessionAddress, ComesFromTheSettingsAndPrefixesRelativePathsOnly) {
    Testing::TestEnvironment env;
    auto tokens = std::make_shared<Testing::CountingTokenSource>();
    EXPECT_EQ(GraphSession(tokens).BaseAddress(), "https://graph.microsoft.com/v1.0/");

    // The setting must be in place before the session is made, because the constructor reads and
    // checks it. It is stored here without a final slash and comes back with one, so relative
    // paths can be appended directly.
    env.Settings().Set(SettingsStore::Container::Local, GraphSession::BaseAddressKey, std::string("http://127.0.0.1:5/v1.0"));
    GraphSession session(tokens);
    EXPECT_EQ(session.BaseAddress(), "http://127.0.0.1:5/v1.0/");
    EXPECT_EQ(session.ResolveAddress("me/drive"), "http://127.0.0.1:5/v1.0/me/drive");
    // A paging link already holds the base.
    EXPECT_EQ(session.ResolveAddress("http://127.0.0.1:5/v1.0/me/drive/root/children?$skiptoken=2"),
              "http://127.0.0.1:5/v1.0/me/drive/root/children?$skiptoken=2");
    // Any other absolute address stays below the base, so the token never
    // goes to another host.
    EXPECT_EQ(session.ResolveAddress("https://elsewhere.example/x"),
              "http://127.0.0.1:5/v1.0/https://elsewhere.example/x");

    env.Settings().Set(SettingsStore::Container::Local, GraphSession::BaseAddressKey, std::string("http://example.com/"));
    EXPECT_THROW(GraphSession{tokens}, std::invalid_argument);
}

using GraphSessionTest = CloudTest;

TEST_F(GraphSessionTest, ReusesATokenForTwoMinutesThenRefreshesIt) {
    Run(drive.GetTextAsync("me/drive"));
    EXPECT_EQ(tokens->calls, 1);
    env.Scheduler().AdvanceBy(GraphSession::TokenLifetime);
    Run(drive.GetTextAsync("me/drive"));
    EXPECT_EQ(tokens->calls, 1);
    // TimeSpan counts ticks, so this is the smallest step past the lifetime. A token aged exactly
    // TokenLifetime is still reused; one tick later a new one is fetched.
    env.Scheduler().AdvanceBy(TimeSpan(1));
    Run(drive.GetTextAsync("me/drive"));
    EXPECT_EQ(tokens->calls, 2);

    // A dropped token (the error rules drop it) is refreshed at the next request.
    session->DropAccessToken();
    Run(drive.GetTextAsync("me/drive"));
    EXPECT_EQ(tokens->calls, 3);

    // This covers requests sent with a reused token as well as those sent after a refresh.
    for (const auto& request : fake.Requests()) EXPECT_EQ(request.Header("Authorization"), "Bearer test-token");
}

TEST_F(GraphSessionTest, ARefusedRefreshSendsNothing) {
    // With no token to give, the call has to stop before the DELETE is sent, not go out without
    // authorisation.
    tokens->token.reset();
    LibraryException error = FailureOf(drive.DeleteFileAsync("ITEM0001"));
    EXPECT_STREQ(error.what(), "Access token refreshing was insuccessful");
    EXPECT_EQ(error.ErrorCode(), "Error");
    EXPECT_TRUE(fake.Requests().empty());
    EXPECT_FALSE(session->HasAccessToken());
}

TEST_F(GraphSessionTest, FailureTextNamesTheRequestButNeverTheToken) {
    std::string id = fake.AddFile(std::string(GraphFake::RootId), "f.txt", "x");
    fake.InjectFault("DELETE", "me/drive/items/" + id, GraphFake::Fault::Status(500));
    LibraryException error = FailureOf(drive.DeleteFileAsync(id));
    EXPECT_EQ(std::string(error.what()), "HTTP error (DeleteFileAsync): InternalServerError reason=Internal Server Error "
                                         "request=DELETE " + fake.BaseAddress() + "me/drive/items/" + id);
    EXPECT_EQ(error.ErrorCode(), "generalException");
    EXPECT_EQ(std::string(error.what()).find("test-token"), std::string::npos);

    // Three operations carry "code=" in their text; the query never shows.
    fake.InjectFault("GET", "me/drive/root/children", GraphFake::Fault::Status(502, "<html>proxy</html>"));
    // The fault is keyed by the path alone, yet it answers this request with its query, and the
    // text below ends at the path.
    error = FailureOf(drive.GetTextAsync("me/drive/root/children?$top=250"));
    EXPECT_EQ(std::string(error.what()), "HTTP error (GetTextAsync): code=BadGateway reason=Bad Gateway request=GET " +
                                             fake.BaseAddress() + "me/drive/root/children");
    // An HTML body has no error object to take a code from, so the generic code remains.
    EXPECT_EQ(error.ErrorCode(), "Error");
}

// Graph's answers are read before the status decides, so the error rules see
// their own codes.
struct ErrorCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    GraphFake::Fault fault;
    std::string code;
    // Empty means the exception must carry no delay at all, which is not the same as a delay of
    // zero.
    std::optional<int> retryAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class GraphErrorMapping : public CloudTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(GraphErrorMapping, GivesTheRulesTheirCodes) {
    const ErrorCase& c = GetParam();
    fake.InjectFault("GET", "me/drive/items/X1", c.fault);
    LibraryException error = FailureOf(drive.GetItemAsync("X1"));
    EXPECT_EQ(error.ErrorCode(), c.code);
    if (c.retryAfter)
        EXPECT_EQ(error.RetryAfter(), std::chrono::seconds(*c.retryAfter));
    else
        EXPECT_FALSE(error.RetryAfter());
}

// Status 503 is split by its header: with Retry-After 7 it counts as throttling and carries 7
// seconds, without the header it is serviceNotAvailable.
INSTANTIATE_TEST_SUITE_P(
    Statuses, GraphErrorMapping,
    ::testing::Values(
        ErrorCase{"ItemNotFound", GraphFake::Fault::Status(404), "resource_not_found", {}},
        ErrorCase{"ExpiredToken", GraphFake::Fault::Status(401), "request_token_expired", {}},
        ErrorCase{"Throttled", GraphFake::Fault::Status(429, {}, {{"Retry-After", "30"}}), "request_throttled", 30},
        ErrorCase{"Unavailable", GraphFake::Fault::Status(503, {}, {{"Retry-After", "7"}}), "request_throttled", 7},
        ErrorCase{"Down", GraphFake::Fault::Status(503), "serviceNotAvailable", {}},
        ErrorCase{"Full", GraphFake::Fault::Status(507), "resource_quota_exceeded", {}},
        ErrorCase{"Conflict", GraphFake::Fault::Status(409), "nameAlreadyExists", {}},
        ErrorCase{"PlainBody", GraphFake::Fault::Status(500, "oops"), "Error", {}},
        // An error object in a successful answer fails too.
        ErrorCase{"ErrorIn2xx", GraphFake::Fault::Status(200, R"({"error":{"code":"resource_quota_exceeded"}})"),
                  "resource_quota_exceeded", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphSessionTest, NetworkFailuresPassUnchanged) {
    // A cut connection gives no status and no body, so there is nothing to map to a code and the
    // transport's own exception comes through.
    fake.InjectFault("GET", "me/drive", GraphFake::Fault::CutConnection());
    EXPECT_THROW(Run(drive.GetTextAsync("me/drive")), HttpRequestException);
}

TEST(GraphErrorObject, ReadsCodeAndMessageAndSkipsTheRest) {
    try {
        // The nested object holds a "code" of its own and comes first. It must be skipped whole,
        // or "x" would be taken; the outer itemNotFound is then translated to the library's code.
        ParseDriveItem(R"({"error":{"innerError":{"code":"x","date":"d"},"code":"itemNotFound"}})");
        // Without this, a parse that returned normally would pass the test unnoticed.
        FAIL();
    } catch (const LibraryException& error) {
        EXPECT_EQ(error.ErrorCode(), "resource_not_found");
        EXPECT_STREQ(error.what(), "");
    }
    try {
        // A code with no translation is passed on as it is, together with its message.
        ParseDriveItem(R"({"error":{"code":"weird","message":"Went wrong"}})");
        FAIL();
    } catch (const LibraryException& error) {
        EXPECT_EQ(error.ErrorCode(), "weird");
        EXPECT_STREQ(error.what(), "Went wrong");
    }
}

TEST(HttpStatusNames, FollowTheFixedTable) {
    EXPECT_EQ(HttpStatusName(404), "NotFound");
    EXPECT_EQ(HttpStatusName(401), "Unauthorized");
    EXPECT_EQ(HttpStatusName(413), "RequestEntityTooLarge");
    // 599 is not in the table: the name falls back to the digits and the reason phrase to an empty
    // text.
    EXPECT_EQ(HttpStatusName(599), "599");
    EXPECT_EQ(StandardReasonPhrase(599), "");
    // Cutting at the question mark drops the fragment too, and with it a credential that an upload
    // address carries in its query.
    EXPECT_EQ(AddressWithoutQuery("http://h/up/s1?tempauth=secret#x"), "http://h/up/s1");
}

}  // namespace
}  // namespace Folionix
