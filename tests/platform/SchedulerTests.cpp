/*
 * Exercises four ways of running posted work: by hand on virtual time, on a pool of workers, one
 * item at a time through another scheduler, and on a single thread of its own. On virtual time a
 * test posts first, then advances the clock and compares a log, so the outcome does not depend on
 * the machine's speed. Tests with real threads share counters, flags and containers with the work
 * they post, guarded by a mutex, an atomic or the serial order itself. They wait for a count or
 * flag with a limit of 30 seconds, so lost work fails the test instead of hanging it.
 */
#include "platform/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ZoneScope.h"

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
        // Notified while the mutex is held: the waiter cannot return, and so end the condition
        // variable's life, before this call is over.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so work that ran before this line is not
    // missed, and a spurious wake-up does not pass for success.
    return done.wait_for(lock, 30s, [&] { return ran; });
}

TEST(ManualSchedulerTest, RunsTimersInDeadlineOrderAtTheirMoment) {
    ManualScheduler scheduler(DateTime(2020, 1, 1, 0, 0, 0));
    std::vector<std::string> log;
    // Posted before the 2 s timer, so posting order and deadline order differ. Each callback reads
    // the clock itself, which shows that it stands at the timer's own deadline, not at the
    // 00:00:30 where the advance ends.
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

// The test clock stands for a device in a zone: its UTC reading is the
// local one less the zone's offset, given or taken from the machine's zone.
TEST(ManualSchedulerTest, ReadsUtcAsTheLocalTimeLessTheZonesOffset) {
    ManualScheduler east(DateTime(2014, 11, 1, 12, 0, 0), std::chrono::hours(2));
    east.AdvanceBy(90s);
    EXPECT_EQ(east.Now(), DateTime(2014, 11, 1, 12, 1, 30));
    // 12:00:00 and 90 s make 12:01:30 local; less two hours that is 10:01:30 UTC.
    EXPECT_EQ(east.UtcNow(), DateTime(2014, 11, 1, 10, 1, 30));
    EXPECT_EQ(east.UtcOffset(), TimeSpan(std::chrono::hours(2)));

    // In POSIX zone notation a positive number lies west of UTC, so local time is five hours
    // behind and 12:00 reads as 17:00 UTC.
    Testing::ZoneScope zone("FNX+5");
    ManualScheduler west(DateTime(2014, 11, 1, 12, 0, 0));
    EXPECT_EQ(west.UtcNow(), DateTime(2014, 11, 1, 17, 0, 0));
    EXPECT_EQ(DateTime::LocalFromUtc(west.UtcNow()), west.Now()) << "the clock and the zone agree";
}

TEST(ManualSchedulerTest, WorkPostedByATimerRunsInTheSameAdvance) {
    ManualScheduler scheduler;
    int runs = 0;
    scheduler.PostAfter(1s, [&] {
        ++runs;
        // Posted at 1 s and due at 2 s, exactly where the advance ends, so a deadline equal to the
        // end still counts. With the outer timer and the work posted below that makes three runs.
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
    // The wall clock jumped by 61 minutes, yet the steady clock moved by the 10 s advance alone.
    EXPECT_EQ(scheduler.SteadyNow() - steadyBefore, 10s);
    EXPECT_EQ(scheduler.Now(), DateTime(2020, 3, 29, 3, 0, 10));
}

TEST(ThreadPoolSchedulerTest, RunsPostedAndDelayedWorkAndDropsCancelledTimers) {
    std::mutex mutex;
    std::condition_variable done;
    int ran = 0;
    std::atomic<bool> cancelledRan{false};
    {
        // The pool lives only in this block; the state its work refers to is declared outside and
        // outlives it.
        ThreadPoolScheduler pool(3);
        // Hours away, so that the cancel cannot lose to the timer however
        // loaded the machine is.
        auto cancelled = pool.PostAfter(1h, [&] { cancelledRan = true; });
        EXPECT_TRUE(pool.Cancel(cancelled));
        for (int i = 0; i < 100; ++i) {
            auto work = [&] {
                std::lock_guard lock(mutex);
                ++ran;
                done.notify_all();
            };
            if (i % 2) pool.Post(work); else pool.PostAfter(1ms, work);
        }
        // Declared after the pool, so also released before it when the block ends, even if the
        // assertion returns early: no worker is left waiting for this mutex while the pool is
        // destroyed.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return ran == 100; }));
    }
    EXPECT_FALSE(cancelledRan.load());
}

TEST(SchedulerTest, AnEndlessDelayNeverComesDue) {
    ManualScheduler manual;
    manual.AdvanceBy(1s);
    bool ran = false;
    // The clock already stands 1 s past its start, so a plain sum of now and the longest span
    // would overflow, and a deadline wrapped into the past would be due at once.
    manual.PostAfter(TimeSpan::max(), [&] { ran = true; });
    manual.AdvanceBy(24h * 365);
    EXPECT_FALSE(ran);

    ThreadPoolScheduler pool(1);
    auto endless = pool.PostAfter(TimeSpan::max(), [] {});
    // Running other work on the only worker first gives a wrongly due timer its chance to run
    // before the cancel below.
    ASSERT_TRUE(RunsPostedWork(pool));
    EXPECT_TRUE(pool.Cancel(endless)) << "still waiting, not run at once";
}

TEST(ThreadPoolSchedulerTest, AnEscapingErrorDoesNotStopTheWorkers) {
    ThreadPoolScheduler pool(1);
    // With a single worker, the work posted next can run only if the pool still has a working
    // thread after the throw.
    pool.Post([] { throw std::runtime_error("work error"); });
    EXPECT_TRUE(RunsPostedWork(pool));
}

TEST(ManualSchedulerTest, AZeroDelayRunsOnRunReadyLikePost) {
    ManualScheduler scheduler;
    std::vector<std::string> log;
    scheduler.Post([&] { log.push_back("posted"); });
    scheduler.PostAfter(0s, [&] { log.push_back("zero"); });
    scheduler.PostAfter(-5s, [&] { log.push_back("negative"); });
    auto cancelled = scheduler.PostAfter(0s, [&] { log.push_back("cancelled"); });
    EXPECT_TRUE(scheduler.Cancel(cancelled)) << "not started yet, so it can still be dropped";
    // The count leaves out the cancelled item. A delay of -5 s counts as due now and gains no
    // precedence: the three run in posting order.
    EXPECT_EQ(scheduler.RunReady(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "zero", "negative"}));
    EXPECT_EQ(scheduler.PendingTimers(), 0u);
}

// Waits for a condition that other threads make true; false after the limit.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SerialSchedulerTest, RunsItsWorkOneAtATimeInOrderOnThePool) {
    auto pool = std::make_shared<ThreadPoolScheduler>(4);
    SerialScheduler strand(pool);
    constexpr int Items = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, outsideTheStrand{false};
    std::vector<int> order;  // written by the strand's work only
    std::atomic<int> done{0};
    for (int i = 0; i < Items; ++i) {
        auto work = [&, i] {
            // fetch_add gives the value before the addition: anything but 0 means another item is
            // still between this line and fetch_sub.
            if (inside.fetch_add(1) != 0) overlapped = true;
            if (!strand.IsRunningHere() || !pool->IsWorkerThread()) outsideTheStrand = true;
            order.push_back(i);
            inside.fetch_sub(1);
            // Counted last: once the test thread has read all 2000, the push above is visible to
            // it, and it may read the vector without a lock.
            done.fetch_add(1);
        };
        // Posted from this thread and from the pool's workers at once.
        if (i % 2)
            strand.Post(work);
        else
            pool->Post([&strand, work] { strand.Post(work); });
    }
    ASSERT_TRUE(WaitFor([&] { return done.load() == Items; }));
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(outsideTheStrand.load());
    EXPECT_FALSE(strand.IsRunningHere());
    // Items posted from one thread keep their order.
    std::vector<int> odd;
    // Even items reach the strand through four workers that race each other, so only the odd ones,
    // posted by the test thread, have an order to check.
    for (int i : order)
        if (i % 2) odd.push_back(i);
    EXPECT_TRUE(std::is_sorted(odd.begin(), odd.end()));
}

TEST(SerialSchedulerTest, DelaysAndCancellationGoThroughTheTarget) {
    ManualScheduler manual;
    SerialScheduler strand(manual);
    EXPECT_TRUE(strand.RunsOnVirtualTime());
    std::vector<std::string> log;
    strand.PostAfter(2s, [&] { log.push_back("2s"); });
    auto dropped = strand.PostAfter(1s, [&] { log.push_back("dropped"); });
    strand.Post([&] { log.push_back("now"); });
    EXPECT_TRUE(strand.Cancel(dropped));
    manual.AdvanceBy(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "2s"}));
}

TEST(InterfaceThreadSchedulerTest, RunsEverythingOnItsOneThread) {
    InterfaceThreadScheduler ui;
    EXPECT_FALSE(ui.IsInterfaceThread());
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        auto work = [&] {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            // A default thread id stands for no thread, so a wrong answer adds a second entry and
            // fails the size check.
            if (!ui.IsInterfaceThread()) threads.insert(std::thread::id());
            done.fetch_add(1);
        };
        if (i % 2) ui.Post(work); else ui.PostAfter(1ms, work);
    }
    ASSERT_TRUE(WaitFor([&] { return done.load() == 50; }));
    // The counter is raised while the work still holds the mutex, so taking it here waits for the
    // last item to let go of the set.
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u);
}

}  // namespace
}  // namespace Folionix
