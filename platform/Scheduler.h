#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace Folionix {

// Runs work items: at once (as soon as a worker is free) or after a delay.
// Every asynchronous continuation of the engine that leaves the calling thread
// goes through one of these. Thread-safe.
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
};

// The engine's thread pool: up to a fixed number of worker threads sharing one
// queue of ready work and one timer list ordered by steady-clock deadline.
// Workers start when work first needs them, not with the pool: a process
// that never posts starts none.
class ThreadPoolScheduler final : public IScheduler {
public:
    explicit ThreadPoolScheduler(unsigned threads = 0);  // 0: one per core, at least 2
    ~ThreadPoolScheduler() override;  // runs no further work; joins the workers

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;

private:
    void WorkerLoop();
    // Starts one more worker when the ready work outnumbers the idle ones
    // (or, for a timer, when there is none). Called with the lock held.
    void StartWorkerIfNeeded(bool forTimer);

    unsigned maxWorkers_;
    unsigned idleWorkers_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Work> ready_;  // FIFO: taken from readyHead_
    size_t readyHead_ = 0;
    struct Timer { TimerId id; Work work; };
    std::multimap<SteadyTime, Timer> timers_;
    std::map<TimerId, std::multimap<SteadyTime, Timer>::iterator> timerIndex_;
    TimerId nextId_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A scheduler on virtual time for tests: nothing runs until the test asks,
// and time moves only when the test advances it, so delays of seconds or
// hours are tested without waiting. Also the clock of the code under test.
// Work runs on the thread that calls RunReady or AdvanceBy.
class ManualScheduler final : public IScheduler, public IClock {
public:
    explicit ManualScheduler(DateTime start = DateTime(2014, 11, 1, 12, 0, 0));

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;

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

private:
    bool RunOneReady();

    mutable std::mutex mutex_;
    std::vector<Work> ready_;
    size_t readyHead_ = 0;
    struct Timer { TimerId id; Work work; };
    std::multimap<TimeSpan, Timer> timers_;  // keyed by virtual elapsed time
    TimerId nextId_ = 1;
    TimeSpan elapsed_{0};
    DateTime wallStart_;
    TimeSpan wallOffset_{0};
};

}  // namespace Folionix
