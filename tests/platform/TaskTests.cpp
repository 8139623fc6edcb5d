/*
 * Tests coroutine tasks together with the completions, cancellation tokens and schedulers that
 * drive them. A task runs on its caller's thread until its first real suspension; from there a
 * scheduler step, a timer or a completion resumes it, and its value or error passes to whoever
 * awaits it or asks for its result. Most tests use virtual time and advance it in steps to look at
 * a task between suspensions. Others use real threads, or count live coroutine frames to show that
 * abandoned work is freed and its awaiters fail instead of waiting forever.
 */
#include "platform/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace Folionix {
namespace {

using namespace std::chrono_literals;

Task<int> Immediate(int value) { co_return value; }

Task<int> AfterDelay(IScheduler& scheduler, TimeSpan delay, int value,
                     CancellationToken token = {}) {
    // A cancelled token makes this await throw, so the value below is never returned and the task
    // ends with the cancellation.
    co_await Delay(scheduler, delay, token);
    co_return value;
}

// The second delay is created only once the first has ended, so the sum is ready after 15 + 2 = 17
// s, not after 15.
Task<int> Sum(IScheduler& scheduler) {
    int a = co_await AfterDelay(scheduler, 15s, 1);
    int b = co_await AfterDelay(scheduler, 2s, 2);
    co_return a + b;
}

Task<void> Throws() {
    throw std::runtime_error("boom");
    // Never reached, but it makes the function a coroutine: without it the exception would leave
    // the call itself instead of being stored in the task.
    co_return;
}

TEST(TaskTest, RunsSynchronouslyUntilTheFirstSuspension) {
    ManualScheduler scheduler;
    auto task = Immediate(7);
    ASSERT_TRUE(task.IsDone());
    EXPECT_EQ(task.Result(), 7);

    bool started = false;
    // The lambda object is a temporary that is gone after this statement, so the body may use its
    // captures only before it first suspends, as it does here.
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
    // The awaited task has already failed, so the await rethrows without suspending, and this
    // coroutine is done when the call returns.
    auto outer = [&]() -> Task<std::string> {
        try {
            co_await failing;
        } catch (const std::runtime_error& error) {
            co_return std::string(error.what());
        }
        co_return std::string("no error");
    }();
    EXPECT_EQ(outer.Result(), "boom");
    // Awaiting the error did not use it up: the task throws it again for the next one who asks.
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
    // Both awaiters are resumed inside this call, before it returns; no scheduler step is needed.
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
    // The 20 s timer was withdrawn too, so nothing is left to fire later.
    EXPECT_EQ(scheduler.PendingTimers(), 0u);
}

TEST(TaskTest, DelayWithAnAlreadyCancelledTokenFailsAtOnce) {
    ManualScheduler scheduler;
    CancellationSource source;
    source.Cancel();
    auto task = AfterDelay(scheduler, 5s, 1, source.Token());
    // Done without a scheduler step: the delay fails before it suspends.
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
    // Values stand in list order, although the second task finished at 1 s and the first at 3 s.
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
    // RunUntilDone runs what is ready but does not move the clock. With only a timer pending it
    // could never finish, so it throws; the task itself stays usable.
    EXPECT_THROW(RunUntilDone(scheduler, task), std::logic_error);
    scheduler.AdvanceBy(1s);
    EXPECT_EQ(RunUntilDone(scheduler, task), 1);
}

TEST(TaskTest, CompletesAcrossThreadPoolThreads) {
    ThreadPoolScheduler pool(4);
    std::atomic<int> counter{0};
    // The body uses its captures after it has been suspended, so this lambda must outlive the
    // tasks; the SyncWait below sees them all finish first.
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
        // The awaited temporary has no other holder, so its pointer can be moved out; it could not
        // be copied.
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

// Counts the frames of coroutines alive: a frame holds one of these.
struct FrameProbe {
    explicit FrameProbe(std::atomic<int>& alive) : alive(alive) { ++alive; }
    // Not copyable, so each probe counts up once and down once.
    FrameProbe(const FrameProbe&) = delete;
    ~FrameProbe() { --alive; }
    std::atomic<int>& alive;
};

// True only for a finished task whose result throws BrokenPromiseException. A running task, a
// value and any other error answer false, so the caller's check fails and no exception escapes.
bool FailsWithBrokenPromise(const Task<void>& task) {
    if (!task.IsDone()) return false;
    try {
        task.Result();
    } catch (const BrokenPromiseException&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(TaskTest, ACompletionDroppedUnsetFailsItsAwaiters) {
    std::atomic<int> alive{0};
    // The optional lets the test end the completion's life at a chosen point.
    std::optional<Completion<int>> completion(std::in_place);
    auto awaiter = [&](Task<int> task) -> Task<void> {
        FrameProbe probe(alive);
        co_await task;
    };
    auto first = awaiter(completion->GetTask());
    auto second = awaiter(completion->GetTask());
    bool called = false;
    completion->GetTask().OnDone([&] { called = true; });
    // Copies share one state, which breaks only when the last of them goes.
    auto copy = *completion;
    completion.reset();
    EXPECT_FALSE(first.IsDone()) << "a copy still holds the completion open";
    // Assigning a new completion drops the last reference to the old state, and its tasks fail
    // here.
    copy = Completion<int>();

    EXPECT_TRUE(FailsWithBrokenPromise(first));
    EXPECT_TRUE(FailsWithBrokenPromise(second));
    EXPECT_TRUE(called);
    EXPECT_EQ(alive.load(), 0) << "the awaiters' frames are freed";

    // A weak reference does not hold it open, and answers none afterwards.
    Completion<void> held;
    auto weak = held.GetWeak();
    auto task = held.GetTask();
    ASSERT_TRUE(weak.Lock());
    held = Completion<void>();
    EXPECT_TRUE(FailsWithBrokenPromise(task));
    EXPECT_FALSE(weak.Lock());
}

// Work a stopping scheduler drops frees the frames it would have resumed and
// fails their awaiters, for each kind of scheduler and of step.
TEST(TaskTest, WorkDroppedByAStoppingSchedulerFailsItsAwaiters) {
    std::atomic<int> alive{0};
    auto step = [&](IScheduler& scheduler) -> Task<void> {
        FrameProbe probe(alive);
        co_await SwitchTo(scheduler);
        ADD_FAILURE() << "a dropped step ran";
    };
    auto delayed = [&](IScheduler& scheduler) -> Task<void> {
        FrameProbe probe(alive);
        co_await Delay(scheduler, std::chrono::hours(1));
        ADD_FAILURE() << "a dropped timer ran";
    };
    auto outer = [&](Task<void> inner) -> Task<void> {
        FrameProbe probe(alive);
        co_await inner;
    };

    // Told its step was dropped, it tries again on the scheduler that stops.
    auto retries = [&](IScheduler& scheduler) -> Task<void> {
        FrameProbe probe(alive);
        try {
            co_await step(scheduler);
        } catch (const BrokenPromiseException&) {
        }
        // Placed after the handler because co_await is not allowed inside a catch block. This post
        // is dropped as well, and its exception, caught by nobody here, fails the task.
        co_await SwitchTo(scheduler);
        ADD_FAILURE() << "a step posted to a stopping scheduler ran";
    };

    // Declared outside the blocks below, so the tasks outlive the schedulers and can be examined
    // after these have stopped.
    std::vector<Task<void>> tasks;
    {
        ManualScheduler manual;
        tasks.push_back(outer(step(manual)));
        tasks.push_back(retries(manual));
        tasks.push_back(outer(delayed(manual)));
        // A cancellable delay keeps no reference that would hold it open.
        CancellationSource source;
        // The source ends without being cancelled, so this delay too must fail with a broken
        // promise when its scheduler goes, not with a cancellation.
        tasks.push_back(Delay(manual, std::chrono::seconds(5), source.Token()));
    }
    {
        ThreadPoolScheduler pool(1);
        tasks.push_back(outer(delayed(pool)));
    }
    {
        ManualScheduler manual;
        SerialScheduler strand(manual);
        tasks.push_back(outer(step(strand)));
        tasks.push_back(outer(delayed(strand)));
        tasks.push_back(retries(strand));
    }
    {
        // The strand's target stops first: the strand's queue goes with it.
        auto manual = std::make_unique<ManualScheduler>();
        SerialScheduler strand(*manual);
        tasks.push_back(outer(step(strand)));
        manual.reset();
    }
    for (size_t i = 0; i < tasks.size(); ++i) EXPECT_TRUE(FailsWithBrokenPromise(tasks[i])) << "task " << i;
    EXPECT_EQ(alive.load(), 0);
}

TEST(TaskTest, ACallbackThatThrowsDisturbsNoOtherAwaiter) {
    ManualScheduler scheduler;
    Completion<int> completion;
    int resumed = 0;
    auto awaiter = [&](Task<int> task) -> Task<int> {
        int value = co_await task;
        ++resumed;
        co_return value;
    };
    auto task = completion.GetTask();
    task.OnDone([] { throw std::runtime_error("callback error"); });
    auto first = awaiter(task);
    // Registered between the two awaiters, and not a std::exception, so a handler for that type
    // alone would not stop it from reaching the second awaiter.
    task.OnDone([] { throw 42; });
    auto second = awaiter(task);
    // The callbacks' exceptions do not come out of this call either.
    EXPECT_TRUE(completion.TrySetResult(5));
    EXPECT_EQ(resumed, 2);
    EXPECT_EQ(second.Result(), 5);

    // The same when a coroutine completes (its final step may not throw).
    auto later = [&]() -> Task<int> {
        co_await SwitchTo(scheduler);
        co_return 6;
    }();
    later.OnDone([] { throw std::runtime_error("callback error"); });
    auto third = awaiter(later);
    scheduler.RunReady();
    EXPECT_EQ(third.Result(), 6);
}

// Each task awaits the one before; the first completes last, and the whole
// chain resumes from that one call.
TEST(TaskTest, LongChainsOfAwaitersResumeInBoundedStack) {
    // Deep enough to overflow a thread's stack, optimised or under the
    // sanitizers, when each link resumes the next directly.
    constexpr int Links = 100000;
    Completion<int> first;
    Task<int> chain = first.GetTask();
    auto link = [](Task<int> previous) -> Task<int> { co_return co_await previous + 1; };
    // Each link suspends on the one before and holds the only reference to it, as the task is
    // moved into its frame.
    for (int i = 0; i < Links; ++i) chain = link(std::move(chain));
    first.TrySetResult(0);
    ASSERT_TRUE(chain.IsDone());
    // The value starts at 0 and each link adds 1.
    EXPECT_EQ(chain.Result(), Links);

    // Completions set from the awaiters they resume nest the same way.
    std::vector<Completion<void>> completions(Links + 1);
    std::vector<Task<void>> relays;
    relays.reserve(Links);
    int relayed = 0;
    for (int i = 0; i < Links; ++i) {
        // Takes its state as parameters, not captures: the lambda is a temporary, while the
        // parameters are kept in the coroutine's frame. Only the counter is a reference, to a
        // local that outlives the relays.
        relays.push_back([](Task<void> in, Completion<void> out, int& count) -> Task<void> {
            co_await in;
            ++count;
            out.TrySetResult();
        }(completions[i].GetTask(), completions[i + 1], relayed));
    }
    completions[0].TrySetResult();
    EXPECT_EQ(relayed, Links);
    EXPECT_TRUE(completions[Links].IsDone());
}

TEST(TaskTest, AMoveOnlyResultIsHandedOverWhicheverThreadCompletesIt) {
    ThreadPoolScheduler pool(2);
    auto produce = [&](int i) -> Task<std::unique_ptr<int>> {
        co_await SwitchTo(pool);
        co_return std::make_unique<int>(i);
    };
    auto consume = [](Task<std::unique_ptr<int>> task) -> Task<int> {
        // A named parameter is an lvalue, so without std::move the await would not ask for the
        // result to be handed over, and a unique_ptr cannot be copied.
        std::unique_ptr<int> value = co_await std::move(task);
        co_return *value;
    };
    // The consumer takes the result the moment the producer, settling on a
    // worker, shows it done: while the worker may still hold its reference.
    for (int i = 0; i < 3000; ++i) {
        auto produced = produce(i);
        // Spins without sleeping: a pause would give the worker time to let go of its reference,
        // and the overlap described above would seldom occur.
        while (!produced.IsDone()) {
        }
        ASSERT_EQ(SyncWait(consume(std::move(produced))), i);
    }

    // Awaiting a shared task as an rvalue hands the result to that one awaiter.
    Completion<std::unique_ptr<int>> completion;
    auto shared = completion.GetTask();
    auto taker = consume(shared);
    completion.TrySetResult(std::make_unique<int>(9));
    EXPECT_EQ(taker.Result(), 9);
    EXPECT_THROW(shared.Result(), std::logic_error) << "the result went to its taker";
    EXPECT_TRUE(consume(shared).IsFaulted()) << "a second taker gets nothing";
}

TEST(TaskTest, WhenAllHandsOverMoveOnlyResults) {
    ManualScheduler scheduler;
    auto make = [&](int i) -> Task<std::unique_ptr<int>> {
        // Delays of 3, 2 and 1 s make the tasks finish in the reverse of their list order.
        co_await Delay(scheduler, std::chrono::seconds(3 - i));
        co_return std::make_unique<int>(i);
    };
    std::vector<Task<std::unique_ptr<int>>> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(make(i));
    auto all = WhenAll(std::move(tasks));
    scheduler.AdvanceBy(std::chrono::seconds(3));
    ASSERT_TRUE(all.IsDone());
    auto digits = [](Task<std::vector<std::unique_ptr<int>>> task) -> Task<int> {
        auto values = co_await std::move(task);
        // List order gives 0 * 100 + 1 * 10 + 2 = 12; completion order would give 210.
        co_return *values[0] * 100 + *values[1] * 10 + *values[2];
    };
    EXPECT_EQ(digits(std::move(all)).Result(), 12) << "in list order, whatever the order of completion";
}

// The shape of a script call: it starts on the interface thread, its work
// runs on the pool, and its answer continues on the interface thread.
TEST(TaskTest, AScriptCallContinuesOnTheInterfaceThread) {
    ThreadPoolScheduler pool(2);
    InterfaceThreadScheduler ui;
    auto call = [&]() -> Task<std::vector<bool>> {
        co_await SwitchTo(ui);
        std::vector<bool> checks{ui.IsInterfaceThread()};
        // Here the call may go on where the work finished, on the pool.
        checks.push_back(co_await RunAsync(pool, [&] { return pool.IsWorkerThread() && !ui.IsInterfaceThread(); }));
        // The switch back has to be explicit, since nothing returns the call to the interface
        // thread after the pool's work.
        co_await SwitchTo(ui);
        checks.push_back(ui.IsInterfaceThread());
        co_return checks;
    };
    // Blocks the test thread until the call is done, which works because neither the pool nor the
    // interface thread needs it.
    EXPECT_EQ(SyncWait(call()), (std::vector<bool>{true, true, true}));
}

TEST(CancellationTest, CallbacksRunOnceAndRegistrationsUnregister) {
    CancellationSource source;
    int calls = 0;
    // The registration lasts as long as this object, so it has to be kept in a variable.
    auto kept = source.Token().Register([&] { ++calls; });
    {
        // Unregistered at the end of the block; had it still been called, the count would be 101.
        auto dropped = source.Token().Register([&] { calls += 100; });
    }
    source.Cancel();
    // Cancelling again calls nobody a second time.
    source.Cancel();
    EXPECT_EQ(calls, 1);
    auto late = source.Token().Register([&] { ++calls; });
    EXPECT_EQ(calls, 2) << "registering on a cancelled token calls back at once";
    // A default token has no source, so it does not read as cancelled.
    EXPECT_FALSE(CancellationToken().IsCancellationRequested());
}

}  // namespace
}  // namespace Folionix
