#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "platform/Scheduler.h"

namespace Folionix {
namespace {

size_t ThreadsOfThisProcess() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A pool starts its workers when work first needs them: a process that
// never posts pays for no threads, and a burst of blocking work still gets
// every worker the pool may have.
TEST(ThreadPoolStartTest, WorkersStartWhenWorkNeedsThem) {
    size_t before = ThreadsOfThisProcess();
    ThreadPoolScheduler pool(4);
    EXPECT_EQ(ThreadsOfThisProcess(), before);

    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool release = false;
    for (int i = 0; i < 4; ++i) {
        pool.Post([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    {
        // Four items that wait for each other need four workers at once.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == 4; }));
        release = true;
    }
    changed.notify_all();
    EXPECT_LE(ThreadsOfThisProcess(), before + 4);

    std::promise<void> timerRan;
    pool.PostAfter(std::chrono::milliseconds(1), [&] { timerRan.set_value(); });
    EXPECT_EQ(timerRan.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(ThreadPoolStartTest, ATimerAloneStartsAWorker) {
    ThreadPoolScheduler pool(2);
    std::promise<void> ran;
    pool.PostAfter(std::chrono::milliseconds(1), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The last owner of a pool can let go on one of the pool's own workers (a
// request finishing as the process ends): the pool goes without joining the
// thread it runs on.
TEST(ThreadPoolStartTest, APoolDestroyedByItsOwnWorkEndsCleanly) {
    auto pool = std::make_shared<ThreadPoolScheduler>(2);
    std::promise<void> destroyed;
    std::mutex mutex;
    std::condition_variable handedOver;
    bool ready = false;
    pool->Post([&, owner = pool]() mutable {
        std::unique_lock lock(mutex);
        handedOver.wait(lock, [&] { return ready; });
        lock.unlock();
        owner.reset();  // the last reference: the pool is destroyed here, on its worker
        destroyed.set_value();
    });
    pool.reset();
    {
        std::lock_guard lock(mutex);
        ready = true;
    }
    handedOver.notify_all();
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace Folionix
