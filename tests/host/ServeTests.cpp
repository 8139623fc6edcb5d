#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/SettingsStore.h"
#include "tests/host/ServeProcess.h"
#include "tests/support/GraphFake.h"
#include "tests/support/IdentityFake.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

class ServeTest : public ::testing::Test {
protected:
    ServeTest() {
        // The statistics endpoint of the served engine, set as a user's settings would be.
        SettingsStore settings(temp_ / "data" / "settings");
        settings.Set(SettingsStore::Container::Local, "analytics_endpoint", server_.Url("/a"));
    }

    Testing::TempFolder temp_;
    Testing::LoopbackServer server_;
};

TEST_F(ServeTest, ServesTheScriptVisibleClassesOverJsonLines) {
    server_.Respond("/a", 200, R"({"Version":"1.0.0.0","td":4})", "application/json");
    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());

    // Create an object, read its properties; the same object keeps its id.
    EXPECT_EQ(host.Reply(R"({"id":1,"op":"create","class":"Folionix.LmzNews"})", R"({"id":1,)"),
              R"({"id":1,"ok":{"$obj":1}})");
    EXPECT_EQ(host.Reply(R"({"id":2,"op":"get","object":1,"member":"rf"})", R"({"id":2,)"), R"({"id":2,"ok":-1})");
    EXPECT_EQ(host.Reply(R"({"id":3,"op":"get","class":"Folionix.LmzNews","member":"current"})", R"({"id":3,)"),
              R"({"id":3,"ok":{"$obj":1}})");
    EXPECT_EQ(host.Reply(R"({"id":"text id","op":"callStatic","class":"Folionix.Genres","member":"toCategoryPath","args":["sf_space"]})",
                         R"({"id":"text id",)"),
              R"({"id":"text id","ok":"Фантастика/Космическая"})");

    // An asynchronous operation: its reply at once, its completion tagged with the request.
    EXPECT_EQ(host.Reply(R"({"id":4,"op":"callStatic","class":"Folionix.Analytics","member":"fvbi"})", R"({"id":4,)"),
              R"({"id":4,"ok":null})");
    EXPECT_EQ(host.Reply(R"({"id":5,"op":"callStatic","class":"Folionix.Analytics","member":"reportSizeAsync","args":[800,600]})",
                         R"({"id":5,)"),
              R"({"id":5,"ok":{"$async":5}})");
    EXPECT_EQ(host.ReadLine(), R"({"completed":5,"ok":{"$obj":2}})");
    EXPECT_EQ(host.Reply(R"({"id":6,"op":"get","object":2,"member":"td"})", R"({"id":6,)"), R"({"id":6,"ok":4})");

    // An event raised during a call reaches the client before the call's reply.
    EXPECT_EQ(host.Reply(R"({"id":7,"op":"subscribe","class":"Folionix.Html","event":"deactivateView"})", R"({"id":7,)"),
              R"({"id":7,"ok":null})");
    EXPECT_EQ(host.Reply(R"({"id":8,"op":"callStatic","class":"Folionix.Analytics","member":"onReadingView","args":[true,true,0]})",
                         R"({"id":8,)"),
              R"({"id":8,"ok":null})");
    EXPECT_EQ(host.Request(R"({"id":9,"op":"callStatic","class":"Folionix.Analytics","member":"onPageTurn"})", R"({"id":9,)"),
              (std::vector<std::string>{R"({"event":"deactivateView","class":"Folionix.Html","arg":null})",
                                        R"({"id":9,"ok":null})"}));
    EXPECT_EQ(host.Reply(R"({"id":10,"op":"unsubscribe","class":"Folionix.Html","event":"deactivateView"})", R"({"id":10,)"),
              R"({"id":10,"ok":null})");
    EXPECT_EQ(host.Reply(R"({"id":11,"op":"callStatic","class":"Folionix.Analytics","member":"onPageTurn"})", R"({"id":11,)"),
              R"({"id":11,"ok":null})");

    // Bad requests get an error reply naming the problem, and the host keeps serving.
    struct Bad {
        std::string request;
        std::string reply;
    };
    const Bad bad[] = {
        {R"({"id":12,"op":"create","class":"Folionix.Nothing"})",
         R"({"id":12,"error":{"kind":"unknownClass","message":"No script-visible class \"Folionix.Nothing\""}})"},
        {R"({"id":13,"op":"get","object":1,"member":"nothing"})",
         R"({"id":13,"error":{"kind":"unknownMember","message":"Folionix.LmzNews has no property \"nothing\""}})"},
        {R"({"id":14,"op":"put","object":1,"member":"td","value":3})",
         R"({"id":14,"error":{"kind":"unknownMember","message":"Folionix.LmzNews has no writable property \"td\""}})"},
        {R"({"id":15,"op":"callStatic","class":"Folionix.Analytics","member":"logError","args":["113"]})",
         R"({"id":15,"error":{"kind":"wrongArguments","message":"Folionix.Analytics.logError: argument 1 must be a 32-bit integer, not text"}})"},
        {R"({"id":16,"op":"callStatic","class":"Folionix.Analytics","member":"logError","args":[]})",
         R"({"id":16,"error":{"kind":"wrongArguments","message":"Folionix.Analytics.logError takes 1 arguments, not 0"}})"},
        {R"({"id":17,"op":"call","object":1,)",
         R"j({"id":null,"error":{"kind":"malformedRequest","message":"Not JSON: Missing a name for object member. (at character 32)"}})j"},
        {R"({"id":18,"op":"release","object":1})", R"({"id":18,"ok":null})"},
        {R"({"id":19,"op":"get","object":1,"member":"rf"})",
         R"({"id":19,"error":{"kind":"releasedObject","message":"The object 1 was released"}})"},
        {R"({"id":20,"op":"get","object":99,"member":"rf"})",
         R"({"id":20,"error":{"kind":"unknownObject","message":"No object 99"}})"},
        {R"({"id":21,"op":"launch"})", R"({"id":21,"error":{"kind":"unknownOperation","message":"No operation \"launch\""}})"},
        {R"({"id":22,"op":"cancel","operation":5})",
         R"({"id":22,"error":{"kind":"unknownOperation","message":"No pending operation of the request 5"}})"},
        {R"([1,2])", R"({"id":null,"error":{"kind":"malformedRequest","message":"A request is a JSON object"}})"},
    };
    for (const Bad& request : bad) EXPECT_EQ(host.Reply(request.request, request.reply.substr(0, 8)), request.reply);

    // A released object handed out again gets a new id.
    EXPECT_EQ(host.Reply(R"({"id":23,"op":"get","class":"Folionix.LmzNews","member":"current"})", R"({"id":23,)"),
              R"({"id":23,"ok":{"$obj":2}})");

    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
    EXPECT_TRUE(rest.empty());
}

TEST_F(ServeTest, ACancelledOperationIsRejectedAtOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server_.On("/a", [released](const httplib::Request&, httplib::Response& response) {
        released.wait();
        response.set_content(R"({"Version":"1.0.0.0"})", "application/json");
    });
    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    host.Reply(R"({"id":1,"op":"callStatic","class":"Folionix.Analytics","member":"fvbi"})", R"({"id":1,)");
    EXPECT_EQ(host.Reply(R"({"id":2,"op":"callStatic","class":"Folionix.Analytics","member":"reportSizeAsync","args":[800,600]})",
                         R"({"id":2,)"),
              R"({"id":2,"ok":{"$async":2}})");
    EXPECT_EQ(host.Request(R"({"id":3,"op":"cancel","operation":2})", R"({"completed":2,)"),
              (std::vector<std::string>{R"({"id":3,"ok":null})",
                                        R"({"completed":2,"error":{"kind":"canceled","message":"Canceled"}})"}));
    release.set_value();
    // The host still serves, and its input ending ends it.
    EXPECT_EQ(host.Reply(R"({"id":4,"op":"get","class":"Folionix.NetworkConnection","member":"unrestrictedText"})",
                         R"({"id":4,)"),
              R"({"id":4,"ok":"Connection is unrestricted"})");
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
    EXPECT_TRUE(rest.empty());
}

// An operation that waits on no server (an import of a file) is carried
// through when the input ends, and answered before the host exits.
TEST_F(ServeTest, AnOperationStillRunningWhenTheInputEndsIsAnsweredFirst) {
    server_.Respond("/a", 200, R"({"Version":"1.0.7.0"})", "application/json");
    const fs::path book = AppEnvironment::Current().PackageFolder() / "BeginnersBook" / "en-US" / "BeginnersBook.epub";
    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    host.Send(R"({"id":1,"op":"create","class":"Folionix.CardTree"})");
    host.Send(R"({"id":2,"op":"callStatic","class":"Folionix.CardTree","member":"addBook","args":["null",")" +
              book.string() + R"(","null",{"$obj":1},"null","null"]})");
    std::vector<std::string> lines;
    EXPECT_EQ(host.Finish(lines), 0);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], R"({"id":1,"ok":{"$obj":1}})");
    EXPECT_EQ(lines[1], R"({"id":2,"ok":{"$async":2}})");
    EXPECT_TRUE(lines[2].starts_with(R"({"completed":2,"ok":")") && lines[2].find("library_") == std::string::npos)
        << lines[2];
}

TEST_F(ServeTest, AnEventRaisedOnThePoolReachesTheClient) {
    // The flagged reading trigger: at the first page turn past rf, a delay of
    // rfd seconds on the pool, then "activateView".
    server_.Respond("/a", 200, R"({"Version":"1.0.0.0","rf":1,"rfd":0})", "application/json");
    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    host.Reply(R"({"id":1,"op":"callStatic","class":"Folionix.Analytics","member":"reportSizeAsync","args":[1,1]})",
               R"({"id":1,)");
    ASSERT_TRUE(host.ReadLine().starts_with(R"({"completed":1,"ok":{"$obj":)"));
    host.Reply(R"({"id":2,"op":"subscribe","class":"Folionix.Html","event":"activateView"})", R"({"id":2,)");
    host.Reply(R"({"id":3,"op":"callStatic","class":"Folionix.Analytics","member":"setAppModes","args":[true,0]})",
               R"({"id":3,)");
    host.Reply(R"({"id":4,"op":"callStatic","class":"Folionix.Analytics","member":"onReadingView","args":[true,true,0]})",
               R"({"id":4,)");
    host.Reply(R"({"id":5,"op":"callStatic","class":"Folionix.Analytics","member":"onPageTurn"})", R"({"id":5,)");
    host.Send(R"({"id":6,"op":"callStatic","class":"Folionix.Analytics","member":"onPageTurn"})");
    std::vector<std::string> lines{host.ReadLine(), host.ReadLine()};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"event":"activateView","class":"Folionix.Html","arg":null})",
                                               R"({"id":6,"ok":null})"}));
}

// However the client's bytes arrive, each request is answered in order, and
// each reply reaches the client without waiting for a request after it.
struct DeliveryCase {
    const char* name;
    int requests;
    bool inOneWrite;      // all requests in one write, or one write each
    bool splitEachLine;   // each request in two writes, its reply read between
    bool lastWithoutNewline;  // the last request ends with the input instead
};

class ServeDeliveryTest : public ServeTest, public ::testing::WithParamInterface<DeliveryCase> {};

std::string StaticGet(int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"op":"get","class":"Folionix.CardTreeEvent","member":"libraryThrottledNotification"})";
}

TEST_P(ServeDeliveryTest, AnswersEveryRequestInOrder) {
    const DeliveryCase& c = GetParam();
    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    std::vector<std::string> replies;
    if (c.splitEachLine) {
        for (int id = 1; id <= c.requests; ++id) {
            std::string request = StaticGet(id) + "\n";
            host.SendBytes(request.substr(0, request.size() / 2));
            host.SendBytes(request.substr(request.size() / 2));
            replies.push_back(host.ReadLine());
        }
    } else if (c.inOneWrite) {
        std::string all;
        for (int id = 1; id <= c.requests; ++id) all += StaticGet(id) + (id < c.requests || !c.lastWithoutNewline ? "\n" : "");
        // More than the pipes hold: the host must read on while its replies wait.
        host.SendBytes(all);
        if (!c.lastWithoutNewline)
            for (int id = 1; id <= c.requests; ++id) replies.push_back(host.ReadLine());
    }
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
    replies.insert(replies.end(), rest.begin(), rest.end());
    ASSERT_EQ(replies.size(), static_cast<size_t>(c.requests)) << ::testing::PrintToString(rest);
    for (int id = 1; id <= c.requests; ++id)
        EXPECT_EQ(replies[id - 1], R"({"id":)" + std::to_string(id) + R"(,"ok":"libraryThrottledNotification"})");
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeDeliveryTest,
                         ::testing::Values(DeliveryCase{"ManyAtOnce", 5000, true, false, false},
                                           DeliveryCase{"EachAcrossTwoWrites", 20, false, true, false},
                                           DeliveryCase{"ALastOneWithoutNewline", 3, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page's first steps with a library: a card tree on the data folder, its
// load with the "datachange" event, a book added through the add-book static
// and the root's children.
TEST_F(ServeTest, ServesTheCardTreeOfTheDataFolder) {
    server_.Respond("/a", 200, R"({"Version":"1.0.0.0"})", "application/json");
    {
        // Not the first run: the book arrives only through the add-book step.
        SettingsStore settings(temp_ / "data" / "settings");
        settings.Set(SettingsStore::Container::Local, "application_initialized", true);
    }
    const fs::path book = AppEnvironment::Current().PackageFolder() / "BeginnersBook" / "en-US" / "BeginnersBook.epub";

    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Reply(R"({"id":1,"op":"create","class":"Folionix.CardTree"})", R"({"id":1,)"),
              R"({"id":1,"ok":{"$obj":1}})");
    EXPECT_EQ(host.Reply(R"({"id":2,"op":"subscribe","object":1,"event":"datachange"})", R"({"id":2,)"),
              R"({"id":2,"ok":null})");
    std::vector<std::string> files =
        host.Request(R"({"id":30,"op":"call","object":1,"member":"loadLibraryFiles"})", R"({"completed":30,)");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back(), R"({"completed":30,"ok":null})") << "a fresh data folder has no library file";
    std::vector<std::string> load =
        host.Request(R"({"id":3,"op":"call","object":1,"member":"loadLibrary","args":[false]})", R"({"completed":3,)");
    ASSERT_FALSE(load.empty());
    EXPECT_EQ(load.back(), R"({"completed":3,"ok":true})");
    EXPECT_EQ(host.Reply(R"({"id":31,"op":"call","object":1,"member":"getCardCount"})", R"({"id":31,)"),
              R"({"id":31,"ok":0})");

    // The add-book static with the chosen file and the tree; the other
    // arguments ("null") take the defaults. The answer is the book key.
    std::vector<std::string> added = host.Request(
        R"({"id":32,"op":"callStatic","class":"Folionix.CardTree","member":"addBook","args":["null",")" +
            book.string() + R"(","null",{"$obj":1},"null","null"]})",
        R"({"completed":32,)");
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(added.back().starts_with(R"({"completed":32,"ok":")") &&
                added.back().find("library_") == std::string::npos)
        << added.back();
    load.insert(load.begin(), files.begin(), files.end());
    load.insert(load.end(), added.begin(), added.end());
    EXPECT_TRUE(std::any_of(load.begin(), load.end(), [](const std::string& line) {
        return line.starts_with(R"({"event":"datachange")");
    })) << ::testing::PrintToString(load);

    // Objects are numbered as they are handed out (the events' arguments took numbers too).
    auto objectOf = [](const std::string& reply) {
        size_t at = reply.find(R"("$obj":)");
        return at == std::string::npos ? std::string("0") : reply.substr(at + 7, reply.find('}', at) - at - 7);
    };
    const std::string root = objectOf(host.Reply(R"({"id":4,"op":"call","object":1,"member":"getRoot"})", R"({"id":4,)"));
    EXPECT_EQ(host.Reply(R"({"id":5,"op":"get","object":)" + root + R"(,"member":"childCount"})", R"({"id":5,)"),
              R"({"id":5,"ok":1})");
    const std::string child = objectOf(
        host.Reply(R"({"id":6,"op":"call","object":)" + root + R"(,"member":"getChild","args":[0]})", R"({"id":6,)"));
    const std::string key = added.back().substr(std::string(R"({"completed":32,"ok":")").size());
    EXPECT_EQ(host.Reply(R"({"id":7,"op":"get","object":)" + child + R"(,"member":"cardId"})", R"({"id":7,)"),
              R"({"id":7,"ok":")" + key);

    // The entry's card is the one the tree hands out by id, and edits reach it.
    const std::string card = objectOf(
        host.Reply(R"({"id":8,"op":"get","object":)" + child + R"(,"member":"card"})", R"({"id":8,)"));
    EXPECT_EQ(host.Reply(R"({"id":9,"op":"call","object":1,"member":"getCard","args":[")" +
                             key.substr(0, key.size() - 2) + R"("]})",
                         R"({"id":9,)"),
              R"({"id":9,"ok":{"$obj":)" + card + "}}");
    std::vector<std::string> edited =
        host.Request(R"({"id":10,"op":"call","object":1,"member":"editBook","args":[{"$obj":)" + card +
                         R"(},"Retitled",true,"null",false,0,false,"null",false,null,false,null,false,null,false]})",
                     R"({"id":10,)");
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_TRUE(edited[0].starts_with(R"({"event":"datachange")")) << edited[0];
    EXPECT_EQ(edited[1], R"({"id":10,"ok":null})");
    EXPECT_EQ(host.Reply(R"({"id":11,"op":"call","object":1,"member":"getTextValue","args":[{"$obj":)" + card +
                             R"(},"T"]})",
                         R"({"id":11,)"),
              R"({"id":11,"ok":"Retitled"})");
    std::vector<std::string> rest;
    host.Finish(rest);
}

// The user's arrangement of the library is there at the next start: the
// levels and the grouping set through the tree's members, saved by
// finishRequests, read back by a new host on the same data folder. The
// first start imports the starter book, so the root has a folder to look in.
TEST_F(ServeTest, TheLibrarysArrangementSurvivesARestart) {
    int nextId = 1;
    auto request = [&](ServeProcess& host, const std::string& body, bool completes = false) {
        const std::string id = std::to_string(nextId++);
        std::vector<std::string> lines =
            host.Request(R"({"id":)" + id + "," + body + "}", std::string(completes ? R"({"completed":)" : R"({"id":)") + id + ",");
        const std::string last = lines.empty() ? std::string() : lines.back();
        const size_t ok = last.find(R"("ok":)");
        return ok == std::string::npos ? last : last.substr(ok + 5, last.size() - ok - 6);
    };
    auto object = [](const std::string& answer) {
        const size_t at = answer.find(R"("$obj":)");
        return at == std::string::npos ? std::string("0") : answer.substr(at + 7, answer.find('}', at) - at - 7);
    };
    auto openTree = [&](ServeProcess& host) {
        const std::string tree = object(request(host, R"("op":"create","class":"Folionix.CardTree")"));
        request(host, R"("op":"call","object":)" + tree + R"(,"member":"loadLibraryFiles")", true);
        EXPECT_EQ(request(host, R"("op":"call","object":)" + tree + R"(,"member":"loadLibrary","args":[false])", true),
                  "true");
        return tree;
    };
    // The rules of the root and of its first folder, as the page reads them.
    auto arrangement = [&](ServeProcess& host, const std::string& tree) {
        std::vector<std::string> answers{request(host, R"("op":"call","object":)" + tree + R"(,"member":"getRuleCount")")};
        const std::string root = object(request(host, R"("op":"call","object":)" + tree + R"(,"member":"getRoot")"));
        const std::string folder =
            object(request(host, R"("op":"call","object":)" + root + R"(,"member":"getChild","args":[0])"));
        for (const std::string& node : {root, folder}) {
            const std::string rule = object(request(host, R"("op":"get","object":)" + node + R"(,"member":"rule")"));
            for (const char* member : {"propertyName", "grouping", "combineKind", "sortOrder"})
                answers.push_back(request(host, R"("op":"get","object":)" + rule + R"(,"member":")" + member + "\""));
        }
        return answers;
    };

    std::vector<std::string> before;
    {
        ServeProcess host(temp_ / "data");
        ASSERT_TRUE(host.Started());
        const std::string tree = openTree(host);
        EXPECT_EQ(request(host, R"("op":"call","object":)" + tree + R"(,"member":"setLevelProperty","args":[0,"T"])"), "true");
        EXPECT_EQ(request(host, R"("op":"call","object":)" + tree + R"(,"member":"setLevelProperty","args":[1,"T"])"), "true");
        EXPECT_EQ(request(host, R"("op":"call","object":)" + tree + R"(,"member":"setGrouping","args":[1,"groupAll",0])"),
                  "true");
        before = arrangement(host, tree);
        request(host, R"("op":"call","object":)" + tree + R"(,"member":"finishRequests","args":["null"])", true);
        std::vector<std::string> rest;
        EXPECT_EQ(host.Finish(rest), 0);
    }
    ASSERT_EQ(before.size(), 9u);
    EXPECT_EQ(before[0], "3");
    EXPECT_EQ(before[5], R"("T")");
    EXPECT_EQ(before[6], R"("groupAll")");
    EXPECT_EQ(before[7], "0");

    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    const std::string tree = openTree(host);
    EXPECT_EQ(arrangement(host, tree), before);
    std::vector<std::string> rest;
    host.Finish(rest);
}

// Sets an environment variable of this process (and so of the hosts it
// starts) for the scope's life.
class VariableScope {
public:
    VariableScope(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~VariableScope() { ::unsetenv(name_); }
    VariableScope(const VariableScope&) = delete;
    VariableScope& operator=(const VariableScope&) = delete;

private:
    const char* name_;
};

#if FOLIONIX_FOLDER_ARCHIVE
constexpr bool kFolderArchive = true;
#else
constexpr bool kFolderArchive = false;
#endif

// Two data folders, each served by its own `folionix serve`, sync a book and
// its marks through one archive: the cloud drive, or in a host built with
// the folder-backed archive a folder that the page names as the one the user
// picked. The drive and the identity provider are the loopback fakes; the
// user's browser is curl, which follows the sign-in's redirects as a browser
// that the user approves in would. Nothing is written into the settings
// files: the environment names the provider and the drive.
class ServeSyncTest : public ServeTest {
protected:
    ServeSyncTest()
        : clientId_("FOLIONIX_CLOUD_CLIENT_ID", identity_.ClientId()),
          identityBase_("FOLIONIX_CLOUD_IDENTITY_BASE", identity_.Base()),
          graphBase_("FOLIONIX_CLOUD_GRAPH_BASE", drive_.BaseAddress()),
          browser_("FOLIONIX_BROWSER", "curl -s -L --noproxy * -o /dev/null") {
        // The hosts date what they write by this machine's clock, so the
        // drive's must keep up (a package folder dated years ago is a stale
        // left-over to a pass).
        drive_.FollowClock([] { return std::chrono::system_clock::now(); });
        drive_.AcceptTokensWhere([this](const std::string& token) {
            const std::vector<std::string> issued = identity_.AccessTokens();
            return std::find(issued.begin(), issued.end(), token) != issued.end();
        });
        server_.Respond("/a", 200, R"({"Version":"1.0.0.0"})", "application/json");
        fs::create_directories(PickedFolder());
        for (const char* device : {"a", "b"}) {
            SettingsStore settings(temp_ / device / "settings");
            settings.Set(SettingsStore::Container::Local, "analytics_endpoint", server_.Url("/a"));
            settings.Set(SettingsStore::Container::Local, "application_initialized", true);
        }
    }

    // The card tree of the served data folder, its files and library loaded.
    static void OpenLibrary(ServeProcess& host) {
        ASSERT_EQ(host.Reply(R"({"id":1,"op":"create","class":"Folionix.CardTree"})", R"({"id":1,)"),
                  R"({"id":1,"ok":{"$obj":1}})");
        ASSERT_FALSE(host.Request(R"({"id":2,"op":"call","object":1,"member":"loadLibraryFiles"})",
                                  R"({"completed":2,)")
                         .empty());
        std::vector<std::string> load =
            host.Request(R"({"id":3,"op":"call","object":1,"member":"loadLibrary","args":[false]})", R"({"completed":3,)");
        ASSERT_FALSE(load.empty());
        ASSERT_EQ(load.back(), R"({"completed":3,"ok":true})");
    }

    // Attaches the cloud library (the sign-in runs through the browser, or
    // the folder is picked), waits until the pass that attaching starts has
    // done its work, then asks for one more full pass, as a user who presses
    // "sync" afterwards; answers that pass's completion.
    std::string AttachAndSync(ServeProcess& host, const std::function<bool()>& attachPassDone) {
        if (kFolderArchive) {
            EXPECT_EQ(host.Reply(R"({"id":19,"op":"callStatic","class":"Folionix.FolderPicker","member":"setPickedFolder","args":[")" +
                                     PickedFolder().string() + R"("]})",
                                 R"({"id":19,)"),
                      R"({"id":19,"ok":null})");
        }
        std::vector<std::string> attached =
            host.Request(R"({"id":20,"op":"call","object":1,"member":"attachToCloudLibrary"})", R"({"completed":20,)");
        EXPECT_FALSE(attached.empty());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!attachPassDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(attachPassDone()) << "the pass that attaching starts did not end";
        std::vector<std::string> synced =
            host.Request(R"({"id":21,"op":"call","object":1,"member":"syncCloudLibraryAsync"})", R"({"completed":21,)");
        return synced.empty() ? std::string() : synced.back();
    }

    fs::path PickedFolder() const { return temp_ / "usb"; }

    // The names of the files of the book's package in the archive; none
    // without the package.
    std::optional<std::vector<std::string>> Package(const std::string& key) {
        std::vector<std::string> names;
        if (kFolderArchive) {
            const fs::path package = PickedFolder() / "LumoraLibrary" / key;
            if (!fs::is_directory(package)) return std::nullopt;
            for (const auto& entry : fs::directory_iterator(package)) names.push_back(entry.path().filename().string());
            return names;
        }
        std::optional<Testing::GraphFake::Item> root =
            drive_.FindChild(std::string(Testing::GraphFake::RootId), "LumoraLibrary");
        std::optional<Testing::GraphFake::Item> package = root ? drive_.FindChild(root->id, key) : std::nullopt;
        if (!package) return std::nullopt;
        for (const auto& item : drive_.Children(package->id)) names.push_back(item.name);
        return names;
    }

    Testing::IdentityFake identity_;
    Testing::GraphFake drive_;
    VariableScope clientId_, identityBase_, graphBase_, browser_;
};

TEST_F(ServeSyncTest, ABookAndItsMarksReachASecondDataFolderThroughTheArchive) {
    if (!kFolderArchive && std::system("command -v curl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl (scripts/packages.txt) stands for the user's browser and is not installed";
    const fs::path book = AppEnvironment::Current().PackageFolder() / "BeginnersBook" / "en-US" / "BeginnersBook.epub";
    std::string key;
    {
        ServeProcess host(temp_ / "a");
        ASSERT_TRUE(host.Started());
        OpenLibrary(host);
        std::vector<std::string> added = host.Request(
            R"({"id":4,"op":"callStatic","class":"Folionix.CardTree","member":"addBook","args":["null",")" +
                book.string() + R"(","null",{"$obj":1},"null","null"]})",
            R"({"completed":4,)");
        ASSERT_FALSE(added.empty());
        const std::string prefix = R"({"completed":4,"ok":")";
        ASSERT_TRUE(added.back().starts_with(prefix)) << added.back();
        key = added.back().substr(prefix.size(), added.back().size() - prefix.size() - 2);
        ASSERT_EQ(key.size(), 32u) << added.back();

        // A note on the book, saved on the device before anything is attached.
        std::string card = host.Reply(R"({"id":5,"op":"call","object":1,"member":"getCard","args":[")" + key + R"("]})",
                                      R"({"id":5,)");
        card = card.substr(card.find(R"("$obj":)") + 7);
        card = card.substr(0, card.find('}'));
        ASSERT_FALSE(host.Request(R"({"id":6,"op":"call","object":)" + card +
                                      R"(,"member":"loadMarksAsync","args":[{"$obj":1},null]})",
                                  R"({"completed":6,)")
                         .empty());
        std::vector<std::string> marked =
            host.Request(R"({"id":7,"op":"call","object":)" + card +
                             R"(,"member":"addMark","args":[{"$obj":1},"lmr://Section1.xhtml@/2:0-/2:5",null,"quote","A note from A"]})",
                         R"({"id":7,)");
        ASSERT_FALSE(marked.empty());
        ASSERT_TRUE(marked.back().starts_with(R"({"id":7,"ok":{"$obj":)")) << marked.back();
        ASSERT_FALSE(host.Request(R"({"id":8,"op":"call","object":1,"member":"finishRequests","args":[""]})",
                                  R"({"completed":8,)")
                         .empty());

        EXPECT_EQ(AttachAndSync(host,
                                [&] {
                                    std::optional<std::vector<std::string>> names = Package(key);
                                    return names && std::find(names->begin(), names->end(), "Marks.json") != names->end();
                                }),
                  R"({"completed":21,"ok":true})");
        std::vector<std::string> rest;
        EXPECT_EQ(host.Finish(rest), 0);
    }
    if (!kFolderArchive) {
        EXPECT_GE(identity_.TokenRequests("authorization_code"), 1);
    }
    std::optional<std::vector<std::string>> names = Package(key);
    ASSERT_TRUE(names) << "the book was not uploaded; the drive was asked: " << [this] {
        std::string log;
        for (const auto& request : drive_.Requests()) log += request.method + " " + request.path + "\n";
        return log;
    }();
    EXPECT_NE(std::find(names->begin(), names->end(), "Marks.json"), names->end()) << ::testing::PrintToString(*names);

    ServeProcess host(temp_ / "b");
    ASSERT_TRUE(host.Started());
    OpenLibrary(host);
    int asked = 100;
    auto cardCount = [&] {
        const std::string id = std::to_string(++asked);
        return host.Reply(R"({"id":)" + id + R"(,"op":"call","object":1,"member":"getCardCount"})", R"({"id":)" + id + ",");
    };
    EXPECT_EQ(AttachAndSync(host, [&] { return cardCount().ends_with(R"("ok":1})"); }), R"({"completed":21,"ok":true})");
    EXPECT_TRUE(cardCount().ends_with(R"("ok":1})"));
    std::vector<std::string> downloaded = host.Request(
        R"({"id":10,"op":"call","object":1,"member":"downloadFromLibrary","args":[")" + key + R"("]})",
        R"({"completed":10,)");
    ASSERT_FALSE(downloaded.empty());
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
    const fs::path received = temp_ / "b" / "library" / key;
    EXPECT_TRUE(fs::is_regular_file(received / "BookManifest.json")) << downloaded.back();
    ASSERT_TRUE(fs::is_regular_file(received / "Marks.json")) << downloaded.back();
    EXPECT_NE(FileSystem::ReadFile(received / "Marks.json").find("A note from A"), std::string::npos);
}

// An add held on the pool before its import begins (the test's gate, a FIFO
// the add reads one byte from) leaves the interface thread free: the
// operation's tag and a cheap call's reply come while it waits, and a cancel
// sent then stops it before anything is imported.
struct HeldAddCase {
    const char* name;
    bool cancel;
};

class HeldAddTest : public ServeTest, public ::testing::WithParamInterface<HeldAddCase> {};

TEST_P(HeldAddTest, AnswersOtherCallsWhileTheAddWaits) {
    server_.Respond("/a", 200, R"({"Version":"1.0.0.0"})", "application/json");
    const fs::path gate = temp_ / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Held open for writing, so that the host's open of the gate never waits
    // for a writer and only its read waits for the byte.
    int gateWriter = ::open(gate.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(gateWriter, 0);
    const fs::path heldBook = temp_ / "held.txt";
    const fs::path otherBook = temp_ / "other.txt";
    {
        std::ofstream(heldBook) << "The book the test holds at the gate.\n";
        std::ofstream(otherBook) << "A second book, added once the first has been let through.\n";
    }
    auto addBook = [](int id, const fs::path& file) {
        return R"({"id":)" + std::to_string(id) +
               R"(,"op":"callStatic","class":"Folionix.CardTree","member":"addBook","args":["null",")" +
               file.string() + R"(","null",{"$obj":1},"null","null"]})";
    };

    ServeProcess host(temp_ / "data", {{"FOLIONIX_TEST_ADD_BOOK_GATE", gate.string()}});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Reply(R"({"id":1,"op":"create","class":"Folionix.CardTree"})", R"({"id":1,)"),
              R"({"id":1,"ok":{"$obj":1}})");
    EXPECT_EQ(host.Reply(addBook(2, heldBook), R"({"id":2,)"), R"({"id":2,"ok":{"$async":2}})");
    EXPECT_EQ(host.Reply(R"({"id":3,"op":"call","object":1,"member":"getCardCount"})", R"({"id":3,)"),
              R"({"id":3,"ok":0})");
    if (GetParam().cancel) {
        EXPECT_EQ(host.Request(R"({"id":4,"op":"cancel","operation":2})", R"({"completed":2,)"),
                  (std::vector<std::string>{R"({"id":4,"ok":null})",
                                            R"({"completed":2,"error":{"kind":"canceled","message":"Canceled"}})"}));
    }
    // One byte for this add, one for the next.
    ASSERT_EQ(::write(gateWriter, "xx", 2), 2);
    if (!GetParam().cancel) {
        std::vector<std::string> added = host.ReadUntil(R"({"completed":2,)");
        ASSERT_FALSE(added.empty());
        EXPECT_TRUE(added.back().starts_with(R"({"completed":2,"ok":")") &&
                    added.back().find("library_") == std::string::npos)
            << added.back();
    }
    std::vector<std::string> other = host.Request(addBook(5, otherBook), R"({"completed":5,)");
    ASSERT_FALSE(other.empty());
    EXPECT_TRUE(other.back().starts_with(R"({"completed":5,"ok":")")) << other.back();
    const std::string expectedCount = GetParam().cancel ? "1" : "2";
    EXPECT_EQ(host.Reply(R"({"id":6,"op":"call","object":1,"member":"getCardCount"})", R"({"id":6,)"),
              R"({"id":6,"ok":)" + expectedCount + "}");
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
    ::close(gateWriter);
}

INSTANTIATE_TEST_SUITE_P(Adds, HeldAddTest,
                         ::testing::Values(HeldAddCase{"LetThrough", false}, HeldAddCase{"Cancelled", true}),
                         [](const ::testing::TestParamInfo<HeldAddCase>& info) { return info.param.name; });

// On a machine without the loopback module (or a library it needs) the
// sign-in cannot listen for the browser's answer: it fails as when no port
// can be bound, no browser is sent anywhere, and the host goes on.
TEST_F(ServeSyncTest, ASignInWithoutTheLoopbackModuleFailsAndTheHostGoesOn) {
    if (kFolderArchive) GTEST_SKIP() << "the folder-backed archive signs in nowhere";
    ServeProcess host(temp_ / "a", {{"FOLIONIX_TEST_UNLOADABLE_LIBRARIES", "loopback"}});
    ASSERT_TRUE(host.Started());
    OpenLibrary(host);
    EXPECT_EQ(host.Reply(R"({"id":19,"op":"subscribe","class":"Folionix.Html","event":"showOkMessage"})", R"({"id":19,)"),
              R"({"id":19,"ok":null})");
    std::vector<std::string> attached =
        host.Request(R"({"id":20,"op":"call","object":1,"member":"attachToCloudLibrary"})", R"({"completed":20,)");
    ASSERT_FALSE(attached.empty());
    EXPECT_EQ(attached.back(), R"({"completed":20,"ok":null})");
    // The tag and the message go out in whichever order the failing attach
    // and the interface thread reach them; the completion comes last.
    ASSERT_EQ(attached.size(), 3u) << ::testing::PrintToString(attached);
    EXPECT_NE(std::find(attached.begin(), attached.end() - 1,
                        R"({"event":"showOkMessage","class":"Folionix.Html","arg":{"$obj":2}})"),
              attached.end() - 1)
        << ::testing::PrintToString(attached);
    EXPECT_EQ(host.Reply(R"({"id":22,"op":"get","object":2,"member":"message"})", R"({"id":22,)"),
              R"({"id":22,"ok":"lib_msg_errorNotAttached"})");
    EXPECT_EQ(identity_.TokenRequests("authorization_code"), 0);
    EXPECT_EQ(host.Reply(R"({"id":21,"op":"call","object":1,"member":"getCardCount"})", R"({"id":21,)"),
              R"({"id":21,"ok":0})");
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
}

}  // namespace
}  // namespace Folionix
