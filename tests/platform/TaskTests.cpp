#include "platform/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace Folionix {
namespace {

using namespace std::chrono_literals;

Task<int> Immediate(int value) { co_return value; }

Task<int> AfterDelay(IScheduler& scheduler, TimeSpan delay, int value,
                     CancellationToken token = {}) {
    co_await Delay(scheduler, delay, token);
    co_return value;
}

Task<int> Sum(IScheduler& scheduler) {
    int a = co_await AfterDelay(scheduler, 15s, 1);
    int b = co_await AfterDelay(scheduler, 2s, 2);
    co_return a + b;
}

Task<void> Throws() {
    throw std::runtime_error("boom");
    co_return;
}

TEST(TaskTest, RunsSynchronouslyUntilTheFirstSuspension) {
    ManualScheduler scheduler;
    auto task = Immediate(7);
    ASSERT_TRUE(task.IsDone());
    EXPECT_EQ(task.Result(), 7);

    bool started = false;
    auto delayed = [&]() -> Task<void> {
        started = true;
        co_await Delay(scheduler, 1s);
    }();
    EXPECT_TRUE(started);
    EXPECT_FALSE(delayed.IsDone());
    scheduler.AdvanceBy(1s);
    EXPECT_TRUE(delayed.IsDone());
}

TEST(TaskTest, DelaysRunOnVirtualTime) {
    ManualScheduler scheduler;
    auto task = Sum(scheduler);
    scheduler.AdvanceBy(14s);
    EXPECT_FALSE(task.IsDone());
    scheduler.AdvanceBy(1s);
    EXPECT_FALSE(task.IsDone()) << "the second delay starts only after the first ends";
    scheduler.AdvanceBy(2s);
    ASSERT_TRUE(task.IsDone());
    EXPECT_EQ(task.Result(), 3);
}

TEST(TaskTest, ErrorsTravelToTheAwaiter) {
    auto failing = Throws();
    ASSERT_TRUE(failing.IsFaulted());
    auto outer = [&]() -> Task<std::string> {
        try {
            co_await failing;
        } catch (const std::runtime_error& error) {
            co_return std::string(error.what());
        }
        co_return std::string("no error");
    }();
    EXPECT_EQ(outer.Result(), "boom");
    EXPECT_THROW(failing.Result(), std::runtime_error);
}

TEST(TaskTest, SeveralAwaitersShareOneCompletion) {
    ManualScheduler scheduler;
    Completion<std::string> completion;
    auto shared = completion.GetTask();
    int resumed = 0;
    auto awaiter = [&](Task<std::string> task) -> Task<std::string> {
        std::string value = co_await task;
        ++resumed;
        co_return value;
    };
    auto first = awaiter(shared);
    auto second = awaiter(shared);
    EXPECT_EQ(resumed, 0);
    EXPECT_TRUE(completion.TrySetResult(std::string("done")));
    EXPECT_FALSE(completion.TrySetResult(std::string("again"))) << "a completion is one-shot";
    EXPECT_EQ(resumed, 2);
    EXPECT_EQ(first.Result(), "done");
    EXPECT_EQ(second.Result(), "done");
    EXPECT_EQ(shared.Result(), "done") << "a shared value is not moved away by one awaiter";
}

TEST(TaskTest, CancelledDelayEndsEarlyOnTheScheduler) {
    ManualScheduler scheduler;
    CancellationSource source;
    auto task = AfterDelay(scheduler, 20s, 1, source.Token());
    source.Cancel();
    EXPECT_FALSE(task.IsDone()) << "the continuation must not run on the cancelling thread";
    scheduler.RunReady();
    ASSERT_TRUE(task.IsDone());
    EXPECT_THROW(task.Result(), OperationCanceledException);
    EXPECT_EQ(scheduler.PendingTimers(), 0u);
}

TEST(TaskTest, DelayWithAnAlreadyCancelledTokenFailsAtOnce) {
    ManualScheduler scheduler;
    CancellationSource source;
    source.Cancel();
    auto task = AfterDelay(scheduler, 5s, 1, source.Token());
    ASSERT_TRUE(task.IsDone());
    EXPECT_THROW(task.Result(), OperationCanceledException);
}

TEST(TaskTest, WhenAllReportsTheFirstErrorAfterAllFinished) {
    ManualScheduler scheduler;
    std::vector<Task<int>> tasks;
    tasks.push_back(AfterDelay(scheduler, 3s, 1));
    tasks.push_back(AfterDelay(scheduler, 1s, 2));
    auto all = WhenAll(tasks);
    scheduler.AdvanceBy(2s);
    EXPECT_FALSE(all.IsDone());
    scheduler.AdvanceBy(1s);
    ASSERT_TRUE(all.IsDone());
    EXPECT_EQ(all.Result(), (std::vector<int>{1, 2}));

    std::vector<Task<void>> voids{Throws(), Task<void>::CompletedTask()};
    EXPECT_THROW(WhenAll(voids).Result(), std::runtime_error);
}

TEST(TaskTest, ResultOfARunningTaskIsAUsageError) {
    Completion<int> completion;
    EXPECT_THROW(completion.GetTask().Result(), std::logic_error);
}

TEST(TaskTest, RunUntilDoneDetectsATaskThatWaitsForTime) {
    ManualScheduler scheduler;
    auto task = AfterDelay(scheduler, 1s, 1);
    EXPECT_THROW(RunUntilDone(scheduler, task), std::logic_error);
    scheduler.AdvanceBy(1s);
    EXPECT_EQ(RunUntilDone(scheduler, task), 1);
}

TEST(TaskTest, CompletesAcrossThreadPoolThreads) {
    ThreadPoolScheduler pool(4);
    std::atomic<int> counter{0};
    auto work = [&](int i) -> Task<int> {
        co_await SwitchTo(pool);
        counter.fetch_add(1);
        co_await Delay(pool, std::chrono::milliseconds(1));
        co_return i;
    };
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 200; ++i) tasks.push_back(work(i));
    auto values = SyncWait(WhenAll(tasks));
    ASSERT_EQ(values.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(values[i], i);
    EXPECT_EQ(counter.load(), 200);
}

TEST(TaskTest, MoveOnlyValuesAreMovedOutOfAnUnsharedTask) {
    auto make = []() -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(5); };
    auto consumer = [&]() -> Task<int> {
        auto value = co_await make();
        co_return *value;
    };
    EXPECT_EQ(consumer().Result(), 5);

    // The same once the producer completes later, resuming its only awaiter.
    ManualScheduler scheduler;
    auto later = [&]() -> Task<std::unique_ptr<int>> {
        co_await SwitchTo(scheduler);
        co_return std::make_unique<int>(7);
    };
    auto waiting = [&]() -> Task<int> {
        auto value = co_await later();
        co_return *value;
    };
    EXPECT_EQ(RunUntilDone(scheduler, waiting()), 7);
}

TEST(CancellationTest, CallbacksRunOnceAndRegistrationsUnregister) {
    CancellationSource source;
    int calls = 0;
    auto kept = source.Token().Register([&] { ++calls; });
    {
        auto dropped = source.Token().Register([&] { calls += 100; });
    }
    source.Cancel();
    source.Cancel();
    EXPECT_EQ(calls, 1);
    auto late = source.Token().Register([&] { ++calls; });
    EXPECT_EQ(calls, 2) << "registering on a cancelled token calls back at once";
    EXPECT_FALSE(CancellationToken().IsCancellationRequested());
}

}  // namespace
}  // namespace Folionix
