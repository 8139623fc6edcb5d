#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace Folionix {

// Runs work items: at once (as soon as a worker is free) or after a delay.
// Every asynchronous continuation of the engine that leaves the calling thread
// goes through one of these. Thread-safe.
//
// A scheduler that stops drops the work it has not started: the items are
// destroyed unrun, which frees the coroutine frames they would have resumed
// and fails those coroutines' awaiters with BrokenPromiseException
// (platform/Task.h).
class IScheduler {
public:
    using Work = std::function<void()>;
    using TimerId = uint64_t;

    virtual ~IScheduler() = default;
    virtual void Post(Work work) = 0;
    // Runs work once the delay has passed; a delay of zero or less behaves as Post.
    virtual TimerId PostAfter(TimeSpan delay, Work work) = 0;
    // Drops a delayed work item that has not started; true when it was dropped.
    virtual bool Cancel(TimerId id) = 0;
    // True when work runs only as a test drives it, on virtual time (the
    // ManualScheduler and schedulers over it): work of its own that would
    // wait for the real world, such as an HTTP transfer, then runs as one of
    // its work items instead.
    virtual bool RunsOnVirtualTime() const { return false; }
};

namespace detail {
// The ready queue and timer list of the schedulers with threads of their own,
// and the loop their threads run.
class WorkQueue {
public:
    void Post(IScheduler::Work work);
    IScheduler::TimerId PostAfter(TimeSpan delay, IScheduler::Work work);
    bool Cancel(IScheduler::TimerId id);
    // Runs work until Stop; the calling thread becomes one of the workers.
    void RunWorker();
    // Ends every worker loop after the item it runs; work posted later is dropped.
    void Stop();
    // Destroys the work not started (once the workers are gone).
    void DropPending();
    // Lets the queue ask for workers as work needs them, up to a number:
    // one more when the ready work outnumbers the idle workers, or when a
    // timer waits and there is none. `start` runs with the queue's lock held
    // and must start a thread that calls RunWorker. Without a starter the
    // owner starts its threads itself.
    void StartWorkersOnDemand(unsigned maxWorkers, std::function<void()> start);

private:
    // Called with the lock held.
    void StartWorkerIfNeeded(bool forTimer);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<IScheduler::Work> ready_;  // FIFO: taken from readyHead_
    size_t readyHead_ = 0;
    struct Timer {
        IScheduler::TimerId id;
        IScheduler::Work work;
    };
    std::multimap<SteadyTime, Timer> timers_;
    std::map<IScheduler::TimerId, std::multimap<SteadyTime, Timer>::iterator> timerIndex_;
    IScheduler::TimerId nextId_ = 1;
    bool stopping_ = false;
    std::function<void()> startWorker_;
    unsigned maxWorkers_ = 0;
    unsigned startedWorkers_ = 0;
    unsigned idleWorkers_ = 0;
};
}  // namespace detail

// The engine's thread pool: up to a fixed number of worker threads sharing
// one queue of ready work and one timer list ordered by steady-clock deadline.
// Workers start when work first needs them, not with the pool: a process
// that never posts starts none.
class ThreadPoolScheduler final : public IScheduler {
public:
    explicit ThreadPoolScheduler(unsigned threads = 0);  // 0: one per core, at least 2
    // Runs no further work, joins the workers (but the one it runs on, when
    // its own work destroys it) and drops the work not started.
    ~ThreadPoolScheduler() override;

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;

    // True on one of this pool's workers.
    bool IsWorkerThread() const;

private:
    // Shared with the workers, which may outlive the pool when its own work
    // destroys it.
    std::shared_ptr<detail::WorkQueue> queue_ = std::make_shared<detail::WorkQueue>();
    mutable std::mutex workersMutex_;
    std::vector<std::thread> workers_;
};

// A strand: runs the work posted to it one item at a time, in the order
// posted, on the workers of another scheduler, for work that must not run
// concurrently with itself. Delays wait on the other scheduler, then join the
// strand's queue. Work the other scheduler drops (it stops) is dropped here
// too, and so is the work not started when the strand is destroyed.
class SerialScheduler final : public IScheduler {
public:
    // The target must outlive the strand.
    explicit SerialScheduler(IScheduler& target);
    // Shares the ownership of the target.
    explicit SerialScheduler(std::shared_ptr<IScheduler> target);
    ~SerialScheduler() override;
    SerialScheduler(const SerialScheduler&) = delete;
    SerialScheduler& operator=(const SerialScheduler&) = delete;

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;
    bool RunsOnVirtualTime() const override;

    // True while this thread runs one of the strand's work items.
    bool IsRunningHere() const;

private:
    struct State;
    std::shared_ptr<IScheduler> owned_;
    std::shared_ptr<State> state_;
};

// The interface thread: one thread of its own that runs the work posted to it
// in order. The script host owns one; script calls run on it, and engine
// code that must answer the script continues there (co_await SwitchTo(ui))
// while the work behind it runs on the thread pool. Destroying it ends the
// thread after the item it runs and drops the rest.
class InterfaceThreadScheduler final : public IScheduler {
public:
    InterfaceThreadScheduler();
    ~InterfaceThreadScheduler() override;
    InterfaceThreadScheduler(const InterfaceThreadScheduler&) = delete;
    InterfaceThreadScheduler& operator=(const InterfaceThreadScheduler&) = delete;

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;

    // True on the interface thread.
    bool IsInterfaceThread() const;
    // The interface thread the caller runs on (the platform's
    // synchronization context of a script call), as a scheduler that may be
    // posted to after the thread has ended (the work is then dropped); none
    // on every other thread.
    static std::shared_ptr<IScheduler> Current();

private:
    // Shared with the thread, which may outlive this object when its own
    // work destroys it.
    std::shared_ptr<detail::WorkQueue> queue_;
    std::thread thread_;
};

// A scheduler on virtual time for tests: nothing runs until the test asks,
// and time moves only when the test advances it, so delays of seconds or
// hours are tested without waiting. Also the clock of the code under test.
// Work runs on the thread that calls RunReady or AdvanceBy. Destroying it
// drops the work left.
//
// Its wall clock reads local time in a zone that is a fixed offset ahead of
// UTC: by default the machine's zone at the start (so that a test run with
// TZ set sees the clock and the zone agree), or the offset given.
class ManualScheduler final : public IScheduler, public IClock {
public:
    explicit ManualScheduler(DateTime start = DateTime(2014, 11, 1, 12, 0, 0),
                             std::optional<TimeSpan> utcOffset = std::nullopt);
    ~ManualScheduler() override;

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;
    bool RunsOnVirtualTime() const override { return true; }

    DateTime Now() const override;
    DateTime UtcNow() const override;
    SteadyTime SteadyNow() const override;

    // Runs ready work, including work that the work posts, until none is left;
    // answers how many items ran.
    size_t RunReady();
    // Moves time forward in steps to each due timer, running it and all ready
    // work at its moment, and ends at now + span.
    void AdvanceBy(TimeSpan span);
    // Sets the wall clock without moving steady time or running anything
    // (a user changing the system time).
    void SetWallClock(DateTime now);
    size_t PendingTimers() const;
    // How far the wall clock is ahead of UTC: Now() - UtcNow().
    TimeSpan UtcOffset() const { return utcOffset_; }

private:
    bool RunOneReady();

    mutable std::mutex mutex_;
    struct Item {
        TimerId id;  // 0: posted, not cancellable
        Work work;
    };
    std::deque<Item> ready_;
    struct Timer { TimerId id; Work work; };
    std::multimap<TimeSpan, Timer> timers_;  // keyed by virtual elapsed time
    TimerId nextId_ = 1;
    TimeSpan elapsed_{0};
    DateTime wallStart_;
    TimeSpan wallOffset_{0};
    const TimeSpan utcOffset_;
    bool stopping_ = false;
};

}  // namespace Folionix
