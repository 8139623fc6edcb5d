/*
 * Checks a registry of named events: the names are fixed when the source is built, handlers are
 * kept per event under string keys, and a raise runs them in the order in which their keys were
 * first registered. The fixture gives each test a new source and a call log that recording
 * handlers append to, so order and count can be read off the log. The last test uses its own
 * source and drives it from several threads at once.
 */
#include "foundation/EventSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Folionix {
namespace {

class EventSourceTest : public ::testing::Test {
protected:
    EventSource events{"datachange", "afterUndoRedo"};
    std::vector<std::string> calls;

    // Makes a handler that ignores its arguments and logs its name. The name is captured by copy
    // because the parameter is gone once Record returns; the fixture is captured by pointer and
    // outlives its event source.
    EventSource::Handler Record(std::string name) {
        return [this, name](const std::any&, const std::any&) { calls.push_back(name); };
    }
};

TEST_F(EventSourceTest, ASecondRegistrationUnderTheKeyReplacesTheFirst) {
    events.AddEventListener("datachange", "handler", Record("first"));
    events.AddEventListener("datachange", "handler", Record("second"));
    events.Raise("datachange");
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

TEST_F(EventSourceTest, HandlersUnderOtherKeysRunInRegistrationOrder) {
    events.AddEventListener("datachange", "b", Record("b"));
    events.AddEventListener("datachange", "a", Record("a"));
    events.AddEventListener("datachange", "b", Record("b2"));  // keeps its place
    // Keys are separate for each event, so this neither replaces the "a" above nor runs in the
    // raise below.
    events.AddEventListener("afterUndoRedo", "a", Record("other event"));
    events.Raise("datachange");
    EXPECT_EQ(calls, (std::vector<std::string>{"b2", "a"}));
}

TEST_F(EventSourceTest, RemovingByKeyRemovesWhateverIsRegistered) {
    events.AddEventListener("datachange", "handler", Record("registered"));
    events.RemoveEventListener("datachange", "handler");
    events.RemoveEventListener("datachange", "handler");  // nothing left: no error
    events.Raise("datachange");
    EXPECT_TRUE(calls.empty());
}

TEST_F(EventSourceTest, PassesSenderAndArgument) {
    struct Sender {} sender;
    std::string seen;
    // any_cast needs the exact stored type, here a pointer to the sender and a std::string.
    events.AddEventListener("datachange", "handler", [&](const std::any& from, const std::any& argument) {
        EXPECT_EQ(std::any_cast<Sender*>(from), &sender);
        seen = std::any_cast<std::string>(argument);
    });
    // The explicit std::string matters: a bare literal would be held as const char* and the cast
    // in the handler would throw.
    events.Raise("datachange", &sender, std::string("payload"));
    EXPECT_EQ(seen, "payload");
}

// An event name that was not declared gives out_of_range. An empty name, an empty key, a null
// handler or a repeated name in the constructor gives invalid_argument.
TEST_F(EventSourceTest, UnknownAndEmptyNamesAreErrors) {
    events.Raise("afterUndoRedo");  // known, no handler: nothing happens
    EXPECT_THROW(events.Raise("unknown"), std::out_of_range);
    EXPECT_THROW(events.AddEventListener("unknown", "handler", Record("x")), std::out_of_range);
    EXPECT_THROW(events.RemoveEventListener("unknown", "handler"), std::out_of_range);
    EXPECT_THROW(events.Raise(""), std::invalid_argument);
    EXPECT_THROW(events.AddEventListener("", "handler", Record("x")), std::invalid_argument);
    EXPECT_THROW(events.AddEventListener("datachange", "", Record("x")), std::invalid_argument);
    EXPECT_THROW(events.AddEventListener("datachange", "handler", nullptr), std::invalid_argument);
    EXPECT_FALSE(events.HasEvent("unknown"));  // adding did not create it
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_THROW((EventSource{"a", "b", "a"}), std::invalid_argument);
    EXPECT_THROW((EventSource{"a", ""}), std::invalid_argument);
}

// A raise works on a copy of the handlers taken at its start. The first raise therefore still
// calls "later", although "self" has just removed it, and does not call "added". The second raise
// finds only "added".
TEST_F(EventSourceTest, AHandlerRemovingItselfDuringARaiseIsCalledOnce) {
    int selfCalls = 0;
    events.AddEventListener("datachange", "self", [&](const std::any&, const std::any&) {
        ++selfCalls;
        // The closure goes on using its captures after its own registration is gone, which works
        // only because the raise holds a copy of it.
        events.RemoveEventListener("datachange", "self");
        events.RemoveEventListener("datachange", "later");  // already copied for this raise
        events.AddEventListener("datachange", "added", Record("added"));
    });
    events.AddEventListener("datachange", "later", Record("later"));
    events.Raise("datachange");
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"later"}));
    events.Raise("datachange");
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"later", "added"}));
}

TEST_F(EventSourceTest, AHandlersErrorReachesTheRaiserAndStopsTheRest) {
    events.AddEventListener("datachange", "throws", [](const std::any&, const std::any&) {
        throw std::runtime_error("handler failed");
    });
    events.AddEventListener("datachange", "after", Record("after"));
    EXPECT_THROW(events.Raise("datachange"), std::runtime_error);
    EXPECT_TRUE(calls.empty());
}

// The card tree raises from request bodies on the thread pool while the page
// registers on its own thread. Bounded so that it runs quickly under the
// sanitizers, which check that no access races.
TEST(EventSourceThreadTest, AddRemoveAndRaiseFromSeveralThreads) {
    EventSource events{"datachange", "afterFolderChange"};
    std::atomic<int> handled{0};
    constexpr int Threads = 4;
    constexpr int Operations = 10'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 share one event and key, threads 1 and 3 the other, so each
            // registration is contended by two threads.
            std::string key = "k" + std::to_string(t % 2);
            const char* name = t % 2 ? "datachange" : "afterFolderChange";
            for (int i = 0; i < Operations; ++i) {
                // Each thread cycles through add, raise and remove, so its own raise directly
                // follows its own add.
                switch (i % 3) {
                    case 0:
                        events.AddEventListener(name, key, [&](const std::any&, const std::any&) { ++handled; });
                        break;
                    case 1: events.Raise(name, t, i); break;
                    default: events.RemoveEventListener(name, key); break;
                }
            }
        });
    }
    // The handlers refer to the counter by reference, so the threads must end before it is read or
    // goes out of scope.
    for (auto& thread : threads) thread.join();
    // How often a partner thread removes the handler before a raise depends on timing, so no exact
    // count can be expected.
    EXPECT_GT(handled.load(), 0);
}

}  // namespace
}  // namespace Folionix
