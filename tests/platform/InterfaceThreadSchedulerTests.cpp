/*
 * Checks a scheduler that owns a thread and runs posted work there. Work is posted from outside,
 * and results come back through captured locals, with promises used to wait for the other thread.
 * The cases cover the order of posts, cancelled and unfinished delayed work, and a handle that
 * stays usable after its scheduler is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Scheduler.h"

namespace Folionix {
namespace {

TEST(InterfaceThreadSchedulerTest, RunsPostedWorkInOrderOnOneThreadOfItsOwn) {
    InterfaceThreadScheduler thread;
    EXPECT_FALSE(thread.IsInterfaceThread());
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<bool> current;
    std::promise<void> done;
    // Posted from several threads at once, each thread's items keep their order.
    std::vector<std::thread> posters;
    // Each value encodes its poster and position: poster 2, item 37 gives 2037, which the check
    // splits back into 2037 / 1000 = 2 and 2037 % 1000 = 37.
    for (int poster = 0; poster < 4; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < 100; ++i)
                thread.Post([&, poster, i] {
                    // The vectors need no lock because the items run one after another on a single
                    // thread, and the test reads them after the promise is set.
                    order.push_back(poster * 1000 + i);
                    threads.push_back(std::this_thread::get_id());
                    current.push_back(thread.IsInterfaceThread());
                });
        });
    }
    for (auto& poster : posters) poster.join();
    // Posted after the joins, so it is queued behind the 400 items and its completion means they
    // have run.
    thread.Post([&] { done.set_value(); });
    done.get_future().wait();

    ASSERT_EQ(order.size(), 400u);
    std::vector<int> next(4, 0);
    for (int item : order) {
        EXPECT_EQ(item % 1000, next[item / 1000]) << "out of order";
        // Continues from the item actually seen, so one gap does not fail each later item of that
        // poster.
        next[item / 1000] = item % 1000 + 1;
    }
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (bool here : current) EXPECT_TRUE(here);
}

TEST(InterfaceThreadSchedulerTest, DelayedWorkCanBeCancelledAndIsDroppedAtTheEnd) {
    bool ran = false;
    {
        InterfaceThreadScheduler thread;
        auto id = thread.PostAfter(std::chrono::hours(1), [&] { ran = true; });
        EXPECT_TRUE(thread.Cancel(id));
        EXPECT_FALSE(thread.Cancel(id));
        // Still pending when the scope ends, so destroying the scheduler must discard it rather
        // than run it or wait an hour.
        thread.PostAfter(std::chrono::hours(1), [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// What work started on the interface thread comes back to: the thread
// itself there, nothing elsewhere, and a handle that drops what is posted
// once the thread has ended (a pool task may end after the page has gone).
TEST(InterfaceThreadSchedulerTest, TheCallersThreadIsKnownOnlyThereAndOutlivesIt) {
    EXPECT_EQ(InterfaceThreadScheduler::Current(), nullptr);
    std::shared_ptr<IScheduler> handle;
    {
        InterfaceThreadScheduler thread;
        std::promise<std::shared_ptr<IScheduler>> found;
        thread.Post([&] { found.set_value(InterfaceThreadScheduler::Current()); });
        handle = found.get_future().get();
        ASSERT_NE(handle, nullptr);
        std::promise<bool> ranThere;
        handle->Post([&] { ranThere.set_value(thread.IsInterfaceThread()); });
        EXPECT_TRUE(ranThere.get_future().get());
    }
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    bool ran = false;
    handle->Post([&ran, dropped] { ran = true; });
    // Gives up the test's own reference, so the weak pointer can expire only if the posted closure
    // was destroyed too.
    dropped.reset();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()) << "the work posted after the end is dropped, not kept";
}

}  // namespace
}  // namespace Folionix
