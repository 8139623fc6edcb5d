// The end of a `folionix serve` run: whatever ends it (its input, a quit
// signal), what the reader did just before is on disk afterwards, and a
// stalled server does not hold the end up.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/SettingsStore.h"
#include "tests/host/HostProcess.h"
#include "tests/host/ServeProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

const fs::path& Book() {
    static const fs::path book =
        AppEnvironment::Current().PackageFolder() / "BeginnersBook" / "en-US" / "BeginnersBook.epub";
    return book;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The id of the first object a reply or completion hands out.
std::string ObjectOf(const std::string& line) {
    size_t at = line.find(R"("$obj":)");
    if (at == std::string::npos) return "0";
    at += 7;
    return line.substr(at, line.find('}', at) - at);
}

// The text a completion answers: {"completed":N,"ok":"TEXT"}.
std::string TextOf(const std::string& line) {
    size_t at = line.find(R"("ok":")");
    if (at == std::string::npos) return "";
    at += 6;
    return line.substr(at, line.rfind('"') - at);
}

// The atomic writer's temporaries: a quit that waits for every save leaves none.
std::vector<fs::path> TemporariesBelow(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    return found;
}

// A route of the loopback server that holds every request until released
// (at the latest when it goes), as a stalled server does; then answers.
class HeldRoute {
public:
    HeldRoute(Testing::LoopbackServer& server, const std::string& path, int status, std::string body,
              std::string contentType)
        : state_(std::make_shared<State>()) {
        std::shared_future<void> released = state_->release.get_future().share();
        // The handler shares the state: a request may still arrive after the route went.
        server.On(path, [state = state_, released, status, body = std::move(body), contentType = std::move(contentType)](
                            const httplib::Request&, httplib::Response& response) {
            std::call_once(state->first, [&] { state->requested.set_value(); });
            released.wait();
            response.status = status;
            response.set_content(body, contentType);
        });
    }
    ~HeldRoute() { Release(); }

    void WaitForRequest() { state_->requested.get_future().wait(); }
    void Release() { std::call_once(state_->released, [&] { state_->release.set_value(); }); }

private:
    struct State {
        std::promise<void> requested;
        std::promise<void> release;
        std::once_flag first;
        std::once_flag released;
    };
    std::shared_ptr<State> state_;
};

class QuitTest : public ::testing::Test {
protected:
    QuitTest() {
        server_.Respond("/a", 200, R"({"Version":"1.0.0.0"})", "application/json");
        SettingsStore settings(data_ / "settings");
        settings.Set(SettingsStore::Container::Local, "analytics_endpoint", server_.Url("/a"));
        // Not the first run: the library holds only the books added here.
        settings.Set(SettingsStore::Container::Local, "application_initialized", true);
    }

    // A card tree as the page makes it: object 1, its library loaded.
    static void OpenLibrary(ServeProcess& host) {
        ASSERT_EQ(host.Reply(R"({"id":1,"op":"create","class":"Folionix.CardTree"})", R"({"id":1,)"),
                  R"({"id":1,"ok":{"$obj":1}})");
        host.Request(R"({"id":2,"op":"call","object":1,"member":"loadLibraryFiles"})", R"({"completed":2,)");
        std::vector<std::string> load =
            host.Request(R"({"id":3,"op":"call","object":1,"member":"loadLibrary","args":[false]})", R"({"completed":3,)");
        ASSERT_FALSE(load.empty());
        ASSERT_EQ(load.back(), R"({"completed":3,"ok":true})");
    }

    // Adds the book through the add-book static; answers its key.
    static std::string AddBook(ServeProcess& host, int id) {
        const std::string tag = std::to_string(id);
        std::vector<std::string> added =
            host.Request(R"({"id":)" + tag + R"(,"op":"callStatic","class":"Folionix.CardTree","member":"addBook","args":["null",")" +
                             Book().string() + R"(","null",{"$obj":1},"null","null"]})",
                         R"({"completed":)" + tag + ",");
        if (added.empty()) return "";
        return TextOf(added.back());
    }

    // A served library holding one book; answers its key.
    std::string LibraryWithABook() {
        ServeProcess host(data_);
        EXPECT_TRUE(host.Started());
        OpenLibrary(host);
        std::string key = AddBook(host, 4);
        EXPECT_FALSE(key.empty());
        EXPECT_EQ(key.find("library_"), std::string::npos) << key;
        std::vector<std::string> rest;
        EXPECT_EQ(host.Finish(rest), 0);
        return key;
    }

    // The book's card, its marks loaded (object ids as the host gives them out).
    static std::string OpenCard(ServeProcess& host, const std::string& key) {
        std::string card = ObjectOf(host.Reply(R"({"id":5,"op":"call","object":1,"member":"getCard","args":[")" + key +
                                                   R"("]})",
                                               R"({"id":5,)"));
        std::vector<std::string> loaded =
            host.Request(R"({"id":6,"op":"call","object":)" + card +
                             R"(,"member":"loadMarksAsync","args":[{"$obj":1},["Section1.xhtml"]]})",
                         R"({"completed":6,)");
        EXPECT_FALSE(loaded.empty());
        return card;
    }

    // What a restarted host shows of the book: its mark count and title.
    std::pair<std::string, std::string> Restarted(const std::string& key) {
        ServeProcess host(data_);
        EXPECT_TRUE(host.Started());
        OpenLibrary(host);
        std::string card = OpenCard(host, key);
        std::string count =
            host.Reply(R"({"id":7,"op":"call","object":)" + card + R"(,"member":"markCount"})", R"({"id":7,)");
        std::string title = host.Reply(R"({"id":8,"op":"call","object":1,"member":"getTextValue","args":[{"$obj":)" +
                                           card + R"(},"T"]})",
                                       R"({"id":8,)");
        std::vector<std::string> rest;
        EXPECT_EQ(host.Finish(rest), 0);
        return {count, title};
    }

    Testing::TempFolder temp_;
    fs::path data_ = temp_ / "data";
    Testing::LoopbackServer server_;
};

// How the run is ended: the input closed (signal 0), also with the output
// (the client gone), or a signal sent.
struct QuitCase {
    const char* name;
    int signal;
    bool clientGone = false;
};
void PrintTo(const QuitCase& quit, std::ostream* out) { *out << quit.name; }

class QuitSavesTest : public QuitTest, public ::testing::WithParamInterface<QuitCase> {};

// Three marks (a bookmark, a highlight, a note) and a retitled card, the
// run ended at once: every round finds the previous rounds' work after a
// restart, and no temporary file of the writer is left.
TEST_P(QuitSavesTest, TheMarksAndTheCardEditMadeJustBeforeTheEndAreKept) {
    const std::string key = LibraryWithABook();
    ASSERT_FALSE(key.empty());
    constexpr int Rounds = 3;
    for (int round = 1; round <= Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServeProcess host(data_);
        ASSERT_TRUE(host.Started());
        OpenLibrary(host);
        const std::string card = OpenCard(host, key);
        const std::string tree = R"({"$obj":1})";
        // addMark (tree, reference, style, quote, note): "null" is none.
        auto addMark = [&](int id, int paragraph, const std::string& style, const std::string& note) {
            const std::string place = std::to_string(round * 10 + paragraph);
            return R"({"id":)" + std::to_string(id) + R"(,"op":"call","object":)" + card +
                   R"(,"member":"addMark","args":[)" + tree + R"(,"lmr://Section1.xhtml@/)" + place + ":0-/" + place +
                   R"(:4",")" + style + R"(","quoted",")" + note + R"("]})";
        };
        for (const std::string& request : {
                 addMark(10, 1, "null", "null"), addMark(11, 2, "1", "null"), addMark(12, 3, "2", "a note"),
                 R"({"id":13,"op":"call","object":1,"member":"setTextValue","args":[{"$obj":)" + card +
                     R"(},"T","Title )" + std::to_string(round) + R"("]})",
                 R"({"id":14,"op":"call","object":1,"member":"updateCard","args":[{"$obj":)" + card +
                     R"(},true,true]})"})
            host.Send(request);
        std::vector<std::string> rest;
        int exitCode;
        if (GetParam().clientGone) {
            exitCode = host.Abandon();
        } else if (GetParam().signal == 0) {
            exitCode = host.Finish(rest);
        } else {
            // The requests were taken: the signal comes after their replies.
            for (std::string line = host.ReadLine(); !line.empty() && !line.starts_with(R"({"id":14,)");
                 line = host.ReadLine()) {
            }
            exitCode = host.Stop(GetParam().signal, rest);
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(TemporariesBelow(data_), std::vector<fs::path>{});

        auto [count, title] = Restarted(key);
        EXPECT_EQ(count, R"({"id":7,"ok":)" + std::to_string(3 * round) + "}");
        EXPECT_EQ(title, R"({"id":8,"ok":"Title )" + std::to_string(round) + R"("})");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, QuitSavesTest,
                         ::testing::Values(QuitCase{"EndOfInput", 0}, QuitCase{"ClientGone", 0, true},
                                           QuitCase{"Terminate", SIGTERM},
                                           QuitCase{"Interrupt", SIGINT}, QuitCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// A wait on a server that never answers, and the request that starts it
// with the server's address in place of "URL".
struct StalledCase {
    const char* name;
    const char* request;
};
void PrintTo(const StalledCase& stalled, std::ostream* out) { *out << stalled.name; }

class StalledServerTest : public QuitTest, public ::testing::WithParamInterface<StalledCase> {};

// The wait ends with the run: the host exits as soon as its input ends, not
// when the transfer's own time-outs (a minute and more) run out, and the
// operation is answered first.
TEST_P(StalledServerTest, DoesNotHoldTheEndUp) {
    HeldRoute stalled(server_, "/stalled", 503, "", "text/plain");
    ServeProcess host(data_);
    ASSERT_TRUE(host.Started());
    OpenLibrary(host);
    std::string request = GetParam().request;
    request.replace(request.find("URL"), 3, server_.Url("/stalled"));
    host.Send(request);
    stalled.WaitForRequest();
    const auto closed = std::chrono::steady_clock::now();
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(10));
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(rest.back().starts_with(R"({"completed":4,)")) << ::testing::PrintToString(rest);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StalledServerTest,
    ::testing::Values(
        StalledCase{"Download", R"({"id":4,"op":"callStatic","class":"Folionix.CardTree","member":"addBook","args":["URL","null","null",{"$obj":1},"null","null"]})"},
        StalledCase{"FeedLoad", R"({"id":4,"op":"callStatic","class":"Folionix.OpdsFeed","member":"loadAsync","args":[null,"URL"]})"}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });

// One host per data folder: a second one refuses to start and names the
// folder, and the folder is free again once the first has ended.
TEST_F(QuitTest, ASecondHostOnTheSameDataFolderRefusesToStart) {
    {
        ServeProcess host(data_);
        ASSERT_TRUE(host.Started());
        OpenLibrary(host);
        Testing::HostRun second = Testing::RunHost("serve --data " + Quoted(data_) + " < /dev/null", true);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_NE(second.output.find("in use by another folionix serve"), std::string::npos) << second.output;
        EXPECT_NE(second.output.find(data_.string()), std::string::npos) << second.output;
        std::vector<std::string> rest;
        EXPECT_EQ(host.Finish(rest), 0);
    }
    EXPECT_EQ(Testing::RunHost("serve --data " + Quoted(data_) + " < /dev/null").exitCode, 0);
}

// An import that runs while a host serves the folder reads the library file
// only once its books are in, so the library file keeps what the host wrote
// meanwhile (the open book) beside the imported book.
TEST_F(QuitTest, AnImportBesideARunningHostKeepsTheHostsLibraryFile) {
    HeldRoute download(server_, "/other.txt", 200, "A book of its own\n\nImported while the host served the folder.\n",
                       "text/plain");
    ServeProcess host(data_);
    ASSERT_TRUE(host.Started());
    OpenLibrary(host);

    std::future<Testing::HostRun> import = std::async(std::launch::async, [&] {
        return Testing::RunHost("import --data " + Quoted(data_) + " " + server_.Url("/other.txt") + " < /dev/null");
    });
    download.WaitForRequest();
    // While the import downloads, the host adds a book, opens it and writes
    // its files. Which book is open only the library file tells.
    const std::string hostsBook = AddBook(host, 4);
    ASSERT_FALSE(hostsBook.empty());
    host.Reply(R"({"id":6,"op":"call","object":1,"member":"setActiveBook","args":[")" + hostsBook + R"("]})",
               R"({"id":6,)");
    std::vector<std::string> finished =
        host.Request(R"({"id":5,"op":"call","object":1,"member":"finishRequests","args":["null"]})", R"({"completed":5,)");
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), R"({"completed":5,"ok":true})");
    download.Release();

    Testing::HostRun imported = import.get();
    EXPECT_EQ(imported.exitCode, 0) << imported.output;
    const std::string importedBook = imported.output.substr(0, imported.output.find('\t'));
    ASSERT_FALSE(importedBook.empty());
    const std::string libraryFile = FileSystem::ReadFile(data_ / "library" / "LibraryMetadata.json");
    EXPECT_NE(libraryFile.find(R"("activeDataItemKey":")" + hostsBook + '"'), std::string::npos) << libraryFile;
    EXPECT_NE(libraryFile.find('"' + importedBook + '"'), std::string::npos) << libraryFile;
    std::vector<std::string> rest;
    EXPECT_EQ(host.Finish(rest), 0);
}

}  // namespace
}  // namespace Folionix
