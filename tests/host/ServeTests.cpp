#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AppEnvironment.h"
#include "platform/SettingsStore.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// `folionix serve` as a child process with a pipe each way. Reads wait at
// most a few seconds, so a host that stops answering fails the test instead
// of hanging it.
class ServeProcess {
public:
    explicit ServeProcess(const fs::path& dataFolder,
                          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::close(input[1]);
            ::close(output[0]);
            std::string data = dataFolder.string();
            // The engine may use the network whatever this machine's routes say.
            ::setenv("FOLIONIX_CONNECTION", "free", 1);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(FOLIONIX_HOST_BINARY, "folionix", "serve", "--data", data.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toHost_ = input[1];
        fromHost_ = output[0];
    }

    ~ServeProcess() {
        if (toHost_ >= 0) ::close(toHost_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromHost_ >= 0) ::close(fromHost_);
    }

    bool Started() const { return pid_ > 0 && toHost_ >= 0; }

    void Send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(::write(toHost_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line, "" at the end of the output or after the wait.
    std::string ReadLine() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd ready{fromHost_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            ssize_t read = ::read(fromHost_, chunk, sizeof chunk);
            if (read <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(read));
        }
    }

    // Sends the request and answers every line up to its reply, the reply last.
    std::vector<std::string> Request(const std::string& line, const std::string& replyStart) {
        Send(line);
        return ReadUntil(replyStart);
    }
    // Every line up to the one that starts so, that one last.
    std::vector<std::string> ReadUntil(const std::string& replyStart) {
        std::vector<std::string> lines;
        for (;;) {
            std::string next = ReadLine();
            if (next.empty()) {
                ADD_FAILURE() << "no line starting " << replyStart;
                return lines;
            }
            lines.push_back(next);
            if (next.starts_with(replyStart)) return lines;
        }
    }
    std::string Reply(const std::string& line, const std::string& replyStart) {
        std::vector<std::string> lines = Request(line, replyStart);
        EXPECT_EQ(lines.size(), 1u) << "unexpected lines before the reply to " << line;
        return lines.empty() ? "" : lines.back();
    }

    // Closes the input and answers the exit status once the host has ended.
    int Finish(std::vector<std::string>& rest) {
        ::close(toHost_);
        toHost_ = -1;
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) rest.push_back(line);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toHost_ = -1;
    int fromHost_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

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

TEST_F(ServeTest, AnOperationStillRunningWhenTheInputEndsIsAnsweredFirst) {
    server_.Respond("/a", 200, R"({"Version":"1.0.7.0"})", "application/json");
    ServeProcess host(temp_ / "data");
    ASSERT_TRUE(host.Started());
    host.Send(R"({"id":1,"op":"callStatic","class":"Folionix.Analytics","member":"fvbi"})");
    host.Send(R"({"id":2,"op":"callStatic","class":"Folionix.Analytics","member":"reportSizeAsync","args":[800,600]})");
    std::vector<std::string> lines;
    EXPECT_EQ(host.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"id":1,"ok":null})", R"({"id":2,"ok":{"$async":2}})",
                                               R"({"completed":2,"ok":{"$obj":1}})"}));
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
    EXPECT_EQ(files.back(), R"({"completed":30,"ok":""})") << "a fresh data folder has no library file";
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

}  // namespace
}  // namespace Folionix
