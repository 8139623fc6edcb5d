#include "platform/Scheduler.h"

#include <algorithm>

namespace Folionix {

namespace {
// Compacts a FIFO vector once its consumed head dominates it.
template <typename T>
void Compact(std::vector<T>& items, size_t& head) {
    if (head == items.size()) {
        items.clear();
        head = 0;
    } else if (head > 64 && head * 2 > items.size()) {
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

// Delays are cut to a century, far beyond any the engine waits, so that a
// deadline of "never" (TimeSpan::max()) cannot overflow the clocks' sums.
TimeSpan DelayInRange(TimeSpan delay) {
    constexpr TimeSpan Longest = std::chrono::hours(24 * 365 * 100);
    return std::clamp(delay, TimeSpan(0), Longest);
}
}  // namespace

// ---- ThreadPoolScheduler

ThreadPoolScheduler::ThreadPoolScheduler(unsigned threads)
    : maxWorkers_(threads == 0 ? std::max(2u, std::thread::hardware_concurrency()) : threads) {}

void ThreadPoolScheduler::StartWorkerIfNeeded(bool forTimer) {
    if (workers_.size() >= maxWorkers_) return;
    bool needed = forTimer ? workers_.empty() : ready_.size() - readyHead_ > idleWorkers_;
    if (!needed) return;
    try {
        workers_.emplace_back([this] { WorkerLoop(); });
    } catch (...) {
        // A pool that has a worker goes on with what it has.
        if (workers_.empty()) throw;
    }
}

ThreadPoolScheduler::~ThreadPoolScheduler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPoolScheduler::Post(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ready_.push_back(std::move(work));
        StartWorkerIfNeeded(false);
    }
    wake_.notify_one();
}

IScheduler::TimerId ThreadPoolScheduler::PostAfter(TimeSpan delay, Work work) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        if (stopping_) return id;
        auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(DelayInRange(delay));
        auto it = timers_.emplace(due, Timer{id, std::move(work)});
        timerIndex_.emplace(id, it);
        StartWorkerIfNeeded(true);
    }
    // Every worker may be sleeping until a later deadline.
    wake_.notify_all();
    return id;
}

bool ThreadPoolScheduler::Cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    auto found = timerIndex_.find(id);
    if (found == timerIndex_.end()) return false;
    timers_.erase(found->second);
    timerIndex_.erase(found);
    return true;
}

void ThreadPoolScheduler::WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        auto now = std::chrono::steady_clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            auto it = timers_.begin();
            timerIndex_.erase(it->second.id);
            ready_.push_back(std::move(it->second.work));
            timers_.erase(it);
            StartWorkerIfNeeded(false);
        }
        if (readyHead_ < ready_.size()) {
            Work work = std::move(ready_[readyHead_++]);
            Compact(ready_, readyHead_);
            lock.unlock();
            try {
                work();
            } catch (...) {
                // Work items own their errors; one that escapes must not take the pool down.
            }
            lock.lock();
            continue;
        }
        ++idleWorkers_;
        if (timers_.empty())
            wake_.wait(lock);
        else {
            // A copy: the timer may be cancelled while this worker sleeps.
            SteadyTime deadline = timers_.begin()->first;
            wake_.wait_until(lock, deadline);
        }
        --idleWorkers_;
    }
}

// ---- ManualScheduler

ManualScheduler::ManualScheduler(DateTime start) : wallStart_(start) {}

void ManualScheduler::Post(Work work) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
}

IScheduler::TimerId ManualScheduler::PostAfter(TimeSpan delay, Work work) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    timers_.emplace(elapsed_ + DelayInRange(delay), Timer{id, std::move(work)});
    return id;
}

bool ManualScheduler::Cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

DateTime ManualScheduler::Now() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + wallOffset_ + elapsed_;
}

DateTime ManualScheduler::UtcNow() const { return Now(); }

SteadyTime ManualScheduler::SteadyNow() const {
    std::lock_guard lock(mutex_);
    return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(elapsed_)) +
           std::chrono::hours(24 * 365);
}

void ManualScheduler::SetWallClock(DateTime now) {
    std::lock_guard lock(mutex_);
    wallOffset_ = now - (wallStart_ + elapsed_) + wallOffset_;
}

size_t ManualScheduler::PendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualScheduler::RunOneReady() {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (readyHead_ == ready_.size()) return false;
        work = std::move(ready_[readyHead_++]);
        Compact(ready_, readyHead_);
    }
    work();
    return true;
}

size_t ManualScheduler::RunReady() {
    size_t count = 0;
    while (RunOneReady()) ++count;
    return count;
}

void ManualScheduler::AdvanceBy(TimeSpan span) {
    TimeSpan end;
    {
        std::lock_guard lock(mutex_);
        end = elapsed_ + span;
    }
    RunReady();
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first > end) break;
            auto it = timers_.begin();
            elapsed_ = std::max(elapsed_, it->first);
            work = std::move(it->second.work);
            timers_.erase(it);
        }
        work();
        RunReady();
    }
    std::lock_guard lock(mutex_);
    elapsed_ = std::max(elapsed_, end);
}

}  // namespace Folionix
