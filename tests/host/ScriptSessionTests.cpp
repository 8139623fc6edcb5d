/*
 * Feeds JSON request lines to a ScriptSession and checks the lines it writes: replies, events and
 * completions. Requests run on an interface thread while the test thread waits for each, and the
 * session's writer callback collects the lines under a mutex. The requests call a probe class
 * registered here, whose static event can be raised on the calling thread or on others. Work that
 * a call queues runs after it, so a test waits for a number of lines or posts an empty piece of
 * work behind it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/ScriptSession.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {
namespace {

// Raises its static event from threads of its own, or from the caller's.
struct EventProbe {
    // Guards handler, which is set and cleared by subscriptions while raising threads read it.
    static inline std::mutex mutex;
    static inline ScriptEventHandler handler;

    static void Raise(const std::string& text) {
        ScriptEventHandler copy;
        {
            std::lock_guard lock(mutex);
            // Called from a copy outside the lock, so raisers do not hold each other up and a
            // handler may unsubscribe without locking the mutex twice.
            copy = handler;
        }
        if (copy) copy(ScriptValue::Text(text));
    }
    // Each of the threads raises count events "t:i", in order.
    static void RaiseFromThreads(int32_t threads, int32_t count) {
        std::vector<std::thread> raisers;
        for (int32_t t = 0; t < threads; ++t)
            raisers.emplace_back([t, count] {
                for (int32_t i = 0; i < count; ++i) Raise(std::to_string(t) + ":" + std::to_string(i));
            });
        // The call returns only once every event is raised. When a request makes it, the interface
        // thread is blocked here, so a handler that waited for that thread would never return.
        for (auto& raiser : raisers) raiser.join();
    }
};

// Registered during static initialisation, before a test runs. Requests name the class with
// "Folionix." in front.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<void>("Test.EventProbe", [](ScriptClassBuilder<void>& c) {
        c.StaticMethod("raiseHere", [](std::string text) { EventProbe::Raise(text); });
        c.StaticMethod("raiseFromThreads", &EventProbe::RaiseFromThreads);
        // Completes before the call returns: its completion is posted behind the call.
        c.StaticMethod("answerAtOnce", [] { return Task<int32_t>::FromResult(7); });
        // There is one handler slot: subscribing fills it, unsubscribing empties it, and Raise
        // then does nothing.
        c.StaticEvent(
            "said",
            [](ScriptEventHandler handler) {
                std::lock_guard lock(EventProbe::mutex);
                EventProbe::handler = std::move(handler);
            },
            [] {
                std::lock_guard lock(EventProbe::mutex);
                EventProbe::handler = nullptr;
            });
    });

class ScriptSessionTest : public ::testing::Test {
protected:
    ScriptSessionTest() {
        session_ = std::make_unique<ScriptSession>(*thread_, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            // The line arrives as a view, so its text is copied to be kept.
            lines_.emplace_back(line);
            changed_.notify_all();
        });
    }
    // As the host ends: the session closes on the interface thread, and the
    // thread ends before the session goes.
    ~ScriptSessionTest() override {
        OnThread([this] {
            // Tests that end the session themselves leave it null here.
            if (session_) session_->Close();
        });
        thread_.reset();
        session_.reset();
    }

    // Runs work on the interface thread and waits for it, which makes capturing by reference
    // sound. Calling it from that thread itself would wait for ever.
    void OnThread(std::function<void()> work) {
        std::promise<void> done;
        thread_->Post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    void Handle(const std::string& request) {
        OnThread([&] { session_->Handle(request); });
    }
    // Waits until count lines were written and answers them.
    std::vector<std::string> Lines(size_t count) {
        std::unique_lock lock(mutex_);
        // When the time runs out, the lines so far are returned, so a missing line fails the test
        // instead of hanging it. Check the size before indexing.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
        return lines_;
    }

    // The written lines outlive the thread that writes them.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    // Optional so that the destructor can end the thread at a chosen moment, before the session is
    // freed.
    std::optional<InterfaceThreadScheduler> thread_{std::in_place};
    std::unique_ptr<ScriptSession> session_;
};

TEST_F(ScriptSessionTest, EventsRaisedOnOtherThreadsArriveInTheOrderRaised) {
    Handle(R"({"id":1,"op":"subscribe","class":"Folionix.Test.EventProbe","event":"said"})");
    Handle(R"({"id":2,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"raiseFromThreads","args":[4,50]})");
    // Two replies and 4 threads times 50 events.
    std::vector<std::string> lines = Lines(2 + 200);
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[0], R"({"id":1,"ok":null})");
    // The index due next from each thread. Threads may interleave freely; only the order within
    // each one is fixed.
    std::vector<int> next(4, 0);
    int events = 0;
    for (const std::string& line : lines) {
        const std::string prefix = R"({"event":"said","class":"Folionix.Test.EventProbe","arg":")";
        if (!line.starts_with(prefix)) continue;
        ++events;
        // Drops the prefix and the closing quote and brace: an arg of "3:17" leaves 3:17, thread 3
        // and index 17.
        std::string text = line.substr(prefix.size(), line.size() - prefix.size() - 2);
        int thread = std::stoi(text.substr(0, text.find(':')));
        int index = std::stoi(text.substr(text.find(':') + 1));
        EXPECT_EQ(index, next[thread]) << line;
        next[thread] = index + 1;
    }
    EXPECT_EQ(events, 200);
}

TEST_F(ScriptSessionTest, AnEventRaisedDuringACallComesBeforeItsReply) {
    Handle(R"({"id":1,"op":"subscribe","class":"Folionix.Test.EventProbe","event":"said"})");
    Handle(R"({"id":2,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"raiseHere","args":["now"]})");
    Handle(R"({"id":3,"op":"unsubscribe","class":"Folionix.Test.EventProbe","event":"said"})");
    Handle(R"({"id":4,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"raiseHere","args":["unheard"]})");
    // The fourth request raises with no handler left, so it adds a reply but no event.
    EXPECT_EQ(Lines(5), (std::vector<std::string>{
                            R"({"id":1,"ok":null})",
                            R"({"event":"said","class":"Folionix.Test.EventProbe","arg":"now"})",
                            R"({"id":2,"ok":null})",
                            R"({"id":3,"ok":null})",
                            R"({"id":4,"ok":null})",
                        }));
}

TEST_F(ScriptSessionTest, EveryCutOfARequestGetsOneReplyAndTheSessionGoesOn) {
    const std::string request =
        R"({"id":7,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"raiseHere","args":["x"]})";
    // Starts with the empty text and stops one character short of the whole; none of these is
    // complete JSON, so each must answer with an error.
    for (size_t length = 0; length < request.size(); ++length) Handle(request.substr(0, length));
    // Nested past any sensible depth, and bytes that are not UTF-8.
    Handle(R"({"id":8,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"raiseHere","args":[)" +
           std::string(100000, '[') + std::string(100000, ']') + "]}");
    // The reply to this one has a null id, whereas the deeply nested request is still answered
    // under its own id 8.
    Handle("{\"id\":9,\"op\":\"callStatic\",\"class\":\"\xff\xfe\",\"member\":\"x\"}");
    Handle(request);
    std::vector<std::string> lines = Lines(request.size() + 3);
    ASSERT_EQ(lines.size(), request.size() + 3);
    for (size_t i = 0; i < request.size(); ++i) EXPECT_NE(lines[i].find("\"error\""), std::string::npos) << lines[i];
    EXPECT_EQ(lines[request.size()],
              R"({"id":8,"error":{"kind":"wrongArguments","message":"An argument is nested too deep"}})");
    EXPECT_TRUE(lines[request.size() + 1].starts_with(R"({"id":null,"error":{"kind":"malformedRequest")"));
    // The uncut request succeeds after all the refused ones.
    EXPECT_EQ(lines.back(), R"({"id":7,"ok":null})");
}

// A request whose call leaves work for the session queued on its thread
// (the drain of an event raised elsewhere, a completion), and its reply.
struct QueuedWorkCase {
    const char* name;
    const char* request;
    const char* reply;
};

class ScriptSessionEndTest : public ScriptSessionTest, public ::testing::WithParamInterface<QueuedWorkCase> {};

TEST_P(ScriptSessionEndTest, WorkQueuedForASessionThatHasEndedFindsItGone) {
    Handle(R"({"id":1,"op":"subscribe","class":"Folionix.Test.EventProbe","event":"said"})");
    OnThread([this] {
        // Handling and destruction share one piece of posted work. Posted separately, the queued
        // drain or completion could run in between and find the session alive.
        session_->Handle(GetParam().request);
        session_.reset();
    });
    // Runs behind whatever the call queued.
    OnThread([] {});
    std::lock_guard lock(mutex_);
    // Only the two replies: neither the event nor the completion is written once the session has
    // gone.
    EXPECT_EQ(lines_, (std::vector<std::string>{R"({"id":1,"ok":null})", GetParam().reply}));
}

// In the second case the reply's "$async" value 2 is the request's own id, promising a completion
// that must never be written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSessionEndTest,
    ::testing::Values(
        QueuedWorkCase{"EventRaisedOnAnotherThread",
                       R"({"id":2,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"raiseFromThreads","args":[1,1]})",
                       R"({"id":2,"ok":null})"},
        QueuedWorkCase{"Completion",
                       R"({"id":2,"op":"callStatic","class":"Folionix.Test.EventProbe","member":"answerAtOnce"})",
                       R"({"id":2,"ok":{"$async":2}})"}),
    [](const ::testing::TestParamInfo<QueuedWorkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Folionix
