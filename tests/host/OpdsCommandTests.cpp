/*
 * Runs the host's "opds" command to its end against a loopback HTTP server and checks the exit
 * code and the tab-separated lines it prints. The fixture gives each test a data folder and a
 * server of its own; an answer has to be registered for a path before the command is given that
 * path's address, because the fetch happens inside the run. Exit code 0 goes with a printed page,
 * 1 with an address that yields no usable feed, 2 with arguments the command does not accept.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/host/HostProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

using OpdsRun = Testing::HostRun;

// The host's "opds" command as a script runs it; standard error left out.
OpdsRun RunOpds(const std::string& arguments) { return Testing::RunHost("opds " + arguments); }

class OpdsCommandTest : public ::testing::Test {
protected:
    // The quotes keep a path with spaces one shell argument, and the trailing space lets a test
    // append the address directly.
    std::string Data() const { return "--data '" + (temp / "data").string() + "' "; }
    Testing::TempFolder temp;
    Testing::LoopbackServer server;
};

TEST_F(OpdsCommandTest, PrintsTheFeedAsTheEngineReadsIt) {
    server.Respond("/popular.xml", 200,
                   Testing::ReadFileBytes(Testing::TestDataFolder() / "opds" / "acquisition-page1.xml"),
                   "application/atom+xml");
    OpdsRun run = RunOpds(Data() + "'" + server.Url("/popular.xml") + "'");
    EXPECT_EQ(run.exitCode, 0);
    const std::string next = server.Url("/popular.xml?page=2&sort=new");
    // Addresses on the test server are built through server.Url, as they differ from run to run.
    // The last line has two tabs in a row: an empty field keeps its place, so scripts can count
    // columns.
    EXPECT_EQ(run.output,
              "feed\tPopular Books\n"
              "entry\tMoby-Dick\n"
              "author\tHerman Melville\n"
              "link\thttp://opds-spec.org/acquisition/open-access\tapplication/epub+zip\t" + server.Url("/books/1.epub") + "\n"
              "link\thttp://opds-spec.org/acquisition\tapplication/fb2+zip\thttp://127.0.0.1/books/1.fb2.zip\n"
              "entry\tA Priced Novel\n"
              "link\thttp://opds-spec.org/acquisition/buy\tapplication/epub+zip\t" + server.Url("/buy/2") + "\n"
              "entry\tMore\n"
              "navigation\t\tapplication/atom+xml;profile=opds-catalog;kind=acquisition\t" + next + "\n");
}

TEST_F(OpdsCommandTest, TheRegistryAddressPrintsTheUsersCatalogs) {
    OpdsRun run = RunOpds(Data() + "lmr://opdssourcesregistry/");
    EXPECT_EQ(run.exitCode, 0);
    // The first catalog's title is Cyrillic, spelled out as its UTF-8 bytes.
    EXPECT_TRUE(run.output.starts_with("feed\tCatalogs\nentry\t\xD0\x9B\xD0\xB8\xD1\x82\xD0\xA0\xD0\xB5\xD1\x81\n"))
        << run.output;
    size_t entries = 0;
    // The leading newline counts only lines that begin with "entry"; the first entry matches too,
    // since the feed line stands before it.
    for (size_t at = run.output.find("\nentry\t"); at != std::string::npos; at = run.output.find("\nentry\t", at + 1))
        ++entries;
    EXPECT_EQ(entries, 18u);
    EXPECT_EQ(server.RequestCount(), 0u);
    // Listing the catalogs must not write a registry file into the data folder.
    EXPECT_FALSE(fs::exists(temp / "data" / "OpdsRegistry.json"));
    EXPECT_FALSE(fs::exists(temp / "data" / "local")) << "DIR is the local folder itself";
}

// An answer that is no feed prints the not-available entry for scripts and
// the reason on standard error: the status, or why the text is no feed.
struct NotAFeedCase {
    // Becomes the test's name suffix, so it has to be unique and made of letters and digits.
    const char* name;
    int status;
    const char* body;
    const char* contentType;
    // Compared as a prefix, so the parser's own wording after the last colon stays free.
    const char* reason;
};

// GoogleTest finds this by argument lookup and shows the case's name in place of the struct's raw
// bytes.
void PrintTo(const NotAFeedCase& answer, std::ostream* out) { *out << answer.name; }

class OpdsNotAFeedTest : public OpdsCommandTest, public ::testing::WithParamInterface<NotAFeedCase> {};

TEST_P(OpdsNotAFeedTest, PrintsTheReasonOnStandardError) {
    const NotAFeedCase& answer = GetParam();
    server.Respond("/feed", answer.status, answer.body, answer.contentType);
    const std::string address = server.Url("/feed");
    // The two streams are captured apart, so the output can be compared exactly while the reason
    // is checked by itself.
    Testing::HostRun run = Testing::RunHostApart("opds " + Data() + "'" + address + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "feed\tCatalog not available\nentry\tCatalog not available\ncontent\tURL: " + address + "\n");
    EXPECT_TRUE(run.errors.starts_with("folionix: " + address + ": " + answer.reason)) << run.errors;
    // Exactly one line: the first newline is also the last character. An empty text fails at
    // ends_with, before size() - 1 could wrap.
    EXPECT_TRUE(run.errors.ends_with("\n") && run.errors.find('\n') == run.errors.size() - 1) << run.errors;
}

// ServerError's body starts like a feed, yet the status is the reason expected. HtmlPage is not
// well-formed XML while XhtmlPage is, but its root is no feed; both give the same kind of reason.
INSTANTIATE_TEST_SUITE_P(
    Answers, OpdsNotAFeedTest,
    ::testing::Values(NotAFeedCase{"NotFound", 404, "<html><body>gone</body></html>", "text/html", "HTTP status 404"},
                      NotAFeedCase{"ServerError", 500, "<feed xmlns='http://www.w3.org/2005/Atom'/>x",
                                   "application/atom+xml", "HTTP status 500"},
                      NotAFeedCase{"HtmlPage", 200, "<!DOCTYPE html><html><body><p>Welcome<br></body></html>",
                                   "text/html", "The answer is not a feed (text/html): "},
                      NotAFeedCase{"XhtmlPage", 200, "<html xmlns='http://www.w3.org/1999/xhtml'><body/></html>",
                                   "application/xhtml+xml", "The answer is not a feed (application/xhtml+xml): "},
                      NotAFeedCase{"Json", 200, R"({"books":[]})", "application/json",
                                   "The answer is not a feed (application/json): "}),
    [](const ::testing::TestParamInfo<NotAFeedCase>& info) { return std::string(info.param.name); });

TEST_F(OpdsCommandTest, AnUnreadableFeedPrintsTheNotAvailableEntryAndFails) {
    server.Respond("/x", 404, "<html>gone</html>", "text/html");
    // Unquoted, the & would end the shell command there and cut the address short.
    const std::string address = server.Url("/x?a=1&b=2");
    const std::string expected =
        "feed\tCatalog not available\nentry\tCatalog not available\ncontent\tURL: " + address + "\n";
    OpdsRun page = RunOpds(Data() + "'" + address + "'");
    EXPECT_EQ(page.exitCode, 1);
    EXPECT_EQ(page.output, expected);

    std::string gone;
    {
        // The server goes at the end of this block, so the address is well formed but nothing
        // listens there any more.
        Testing::LoopbackServer closed;
        gone = closed.Url("/x?a=1&b=2");
    }
    OpdsRun refused = RunOpds(Data() + "'" + gone + "'");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "feed\tCatalog not available\nentry\tCatalog not available\ncontent\tURL: " + gone + "\n");

    EXPECT_EQ(RunOpds(Data() + "file:///etc/passwd").exitCode, 1);
    // No address, two addresses and an unknown option are usage errors, told apart from a failed
    // load by code 2.
    EXPECT_EQ(RunOpds("").exitCode, 2);
    EXPECT_EQ(RunOpds("a b").exitCode, 2);
    EXPECT_EQ(RunOpds("--bogus x").exitCode, 2);
}

// A feed answer is read up to a cap: past it the page shows the not-available
// entry and standard error says why; a feed just within it is read whole.
TEST_F(OpdsCommandTest, AFeedPastTheSizeCapIsNotReadAndSaysWhy) {
    const size_t cap = size_t(16) * 1024 * 1024;
    // Unknown elements of 1 MiB of text each (a longer text node is refused
    // by the XML reader itself), then the end tag at the exact size.
    auto feedOfSize = [](size_t size) {
        std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Big</title>";
        const std::string end = "</feed>";
        const std::string open = "<pad>", close = "</pad>";
        while (feed.size() + end.size() < size) {
            // For the cap of 16777216 the head and end tag take 67 bytes and each full pad
            // 1048587; after 15 pads room is 1048333, which fills the size exactly. room is
            // unsigned, so the bytes left must cover the 11 of the pad's tags.
            size_t room = size - feed.size() - end.size() - open.size() - close.size();
            feed += open + std::string(std::min<size_t>(room, 1024 * 1024), 'x') + close;
        }
        return feed + end;
    };
    const std::string within = feedOfSize(cap);
    const std::string past = feedOfSize(cap + 1);
    ASSERT_EQ(within.size(), cap);
    ASSERT_EQ(past.size(), cap + 1);
    server.Respond("/within.xml", 200, within, "application/atom+xml");
    server.Respond("/past.xml", 200, past, "application/atom+xml");

    OpdsRun read = RunOpds(Data() + "'" + server.Url("/within.xml") + "'");
    EXPECT_EQ(read.exitCode, 0);
    // The pad elements are read but print nothing.
    EXPECT_EQ(read.output, "feed\tBig\n");

    const std::string address = server.Url("/past.xml");
    // true joins standard error to the output, so the checks search for pieces instead of
    // comparing the whole text.
    OpdsRun refused = Testing::RunHost("opds " + Data() + "'" + address + "'", true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("feed\tCatalog not available\n"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("larger than " + std::to_string(cap)), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace Folionix
