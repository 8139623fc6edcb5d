#include "platform/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Folionix {
namespace {

using namespace std::chrono_literals;

// Posts a work item and waits for a worker to run it: false when none does.
bool RunsPostedWork(ThreadPoolScheduler& pool) {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    pool.Post([&] {
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    return done.wait_for(lock, 30s, [&] { return ran; });
}

TEST(ManualSchedulerTest, RunsTimersInDeadlineOrderAtTheirMoment) {
    ManualScheduler scheduler(DateTime(2020, 1, 1, 0, 0, 0));
    std::vector<std::string> log;
    scheduler.PostAfter(20s, [&] { log.push_back("20 at " + scheduler.Now().Format("HH:mm:ss")); });
    scheduler.PostAfter(2s, [&] { log.push_back("2 at " + scheduler.Now().Format("HH:mm:ss")); });
    auto dropped = scheduler.PostAfter(5s, [&] { log.push_back("cancelled"); });
    scheduler.Post([&] { log.push_back("ready"); });
    EXPECT_TRUE(scheduler.Cancel(dropped));
    EXPECT_FALSE(scheduler.Cancel(dropped));
    EXPECT_TRUE(log.empty()) << "nothing runs until the test asks";
    scheduler.AdvanceBy(30s);
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "2 at 00:00:02", "20 at 00:00:20"}));
    EXPECT_EQ(scheduler.Now(), DateTime(2020, 1, 1, 0, 0, 30));
}

TEST(ManualSchedulerTest, WorkPostedByATimerRunsInTheSameAdvance) {
    ManualScheduler scheduler;
    int runs = 0;
    scheduler.PostAfter(1s, [&] {
        ++runs;
        scheduler.PostAfter(1s, [&] { ++runs; });
        scheduler.Post([&] { ++runs; });
    });
    scheduler.AdvanceBy(2s);
    EXPECT_EQ(runs, 3);
}

TEST(ManualSchedulerTest, SteadyTimeIgnoresWallClockChanges) {
    ManualScheduler scheduler(DateTime(2020, 3, 29, 1, 59, 0));
    auto steadyBefore = scheduler.SteadyNow();
    scheduler.SetWallClock(DateTime(2020, 3, 29, 3, 0, 0));
    scheduler.AdvanceBy(10s);
    EXPECT_EQ(scheduler.SteadyNow() - steadyBefore, 10s);
    EXPECT_EQ(scheduler.Now(), DateTime(2020, 3, 29, 3, 0, 10));
}

TEST(ThreadPoolSchedulerTest, RunsPostedAndDelayedWorkAndDropsCancelledTimers) {
    std::mutex mutex;
    std::condition_variable done;
    int ran = 0;
    std::atomic<bool> cancelledRan{false};
    {
        ThreadPoolScheduler pool(3);
        auto cancelled = pool.PostAfter(50ms, [&] { cancelledRan = true; });
        EXPECT_TRUE(pool.Cancel(cancelled));
        for (int i = 0; i < 100; ++i) {
            auto work = [&] {
                std::lock_guard lock(mutex);
                ++ran;
                done.notify_all();
            };
            if (i % 2) pool.Post(work); else pool.PostAfter(1ms, work);
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return ran == 100; }));
    }
    EXPECT_FALSE(cancelledRan.load());
}

TEST(SchedulerTest, AnEndlessDelayNeverComesDue) {
    ManualScheduler manual;
    manual.AdvanceBy(1s);
    bool ran = false;
    manual.PostAfter(TimeSpan::max(), [&] { ran = true; });
    manual.AdvanceBy(24h * 365);
    EXPECT_FALSE(ran);

    ThreadPoolScheduler pool(1);
    auto endless = pool.PostAfter(TimeSpan::max(), [] {});
    ASSERT_TRUE(RunsPostedWork(pool));
    EXPECT_TRUE(pool.Cancel(endless)) << "still waiting, not run at once";
}

TEST(ThreadPoolSchedulerTest, AnEscapingErrorDoesNotStopTheWorkers) {
    ThreadPoolScheduler pool(1);
    pool.Post([] { throw std::runtime_error("work error"); });
    EXPECT_TRUE(RunsPostedWork(pool));
}

}  // namespace
}  // namespace Folionix
