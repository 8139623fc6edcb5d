/*
 * Exercises the process-wide list of data-changed handlers: Subscribe returns a token,
 * SignalDataChanged runs the handlers, and Unsubscribe takes the token back. Because the list is
 * shared by the whole process, the tests remove what they add, or later signals would call lambdas
 * whose captured locals are gone.
 */
#include "platform/DataChanged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Folionix {
namespace {

TEST(DataChangedTest, CallsEverySubscriberUntilItUnsubscribes) {
    std::vector<int> calls;
    ApplicationData::Token first = ApplicationData::Subscribe([&] { calls.push_back(1); });
    ApplicationData::Token second = ApplicationData::Subscribe([&] { calls.push_back(2); });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);

    ApplicationData::SignalDataChanged();
    ApplicationData::Unsubscribe(first);
    ApplicationData::SignalDataChanged();
    ApplicationData::Unsubscribe(second);
    ApplicationData::Unsubscribe(second);  // a second time: ignored
    ApplicationData::SignalDataChanged();

    // The first signal gives 1 then 2, in order of subscription, the second gives only 2, and the
    // third reaches nobody.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

TEST(DataChangedTest, AThrowingHandlerStopsNeitherTheOthersNorTheSignaller) {
    int calls = 0;
    // Subscribed first, so that the counting handler comes after the exception.
    ApplicationData::Token throwing = ApplicationData::Subscribe([] { throw std::runtime_error("handler"); });
    ApplicationData::Token counting = ApplicationData::Subscribe([&] { ++calls; });
    EXPECT_NO_THROW(ApplicationData::SignalDataChanged());
    EXPECT_EQ(calls, 1);
    ApplicationData::Unsubscribe(throwing);
    ApplicationData::Unsubscribe(counting);
}

// Handlers run outside the lock: one may change the subscriptions.
TEST(DataChangedTest, HandlerMayUnsubscribeItselfAndSubscribeAnother) {
    int once = 0;
    int later = 0;
    ApplicationData::Token added = 0;
    ApplicationData::Token self = 0;
    self = ApplicationData::Subscribe([&] {
        ++once;
        ApplicationData::Unsubscribe(self);
        added = ApplicationData::Subscribe([&] { ++later; });
    });

    // The first signal runs the handler, which swaps itself for another. The second runs only the
    // new one. Had the new handler already joined the first signal, later would end at 2.
    ApplicationData::SignalDataChanged();
    ApplicationData::SignalDataChanged();
    ApplicationData::Unsubscribe(added);

    EXPECT_EQ(once, 1);
    EXPECT_EQ(later, 1);
}

TEST(DataChangedTest, SignalsAndSubscriptionsFromManyThreads) {
    std::atomic<int> calls{0};
    ApplicationData::Token steady = ApplicationData::Subscribe([&] { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                ApplicationData::Token token = ApplicationData::Subscribe([] {});
                ApplicationData::SignalDataChanged();
                ApplicationData::Unsubscribe(token);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ApplicationData::Unsubscribe(steady);
    // Each of the 8 * 200 = 1600 signals must reach the steady handler exactly once, however the
    // other subscriptions change meanwhile.
    EXPECT_EQ(calls.load(), 8 * 200);
}

}  // namespace
}  // namespace Folionix
