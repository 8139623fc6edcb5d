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

void RunCaught(const IScheduler::Work& work) {
    try {
        work();
    } catch (...) {
        // Work items own their errors; one that escapes must not take the thread down.
    }
}
}  // namespace

// ---- WorkQueue

namespace detail {

void WorkQueue::Post(IScheduler::Work work) {
    {
        std::lock_guard lock(mutex_);
        // Dropped after the lock is released: destroying the work may post.
        if (stopping_) return;
        ready_.push_back(std::move(work));
        StartWorkerIfNeeded(false);
    }
    wake_.notify_one();
}

IScheduler::TimerId WorkQueue::PostAfter(TimeSpan delay, IScheduler::Work work) {
    IScheduler::TimerId id;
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

bool WorkQueue::Cancel(IScheduler::TimerId id) {
    IScheduler::Work dropped;
    {
        std::lock_guard lock(mutex_);
        auto found = timerIndex_.find(id);
        if (found == timerIndex_.end()) return false;
        dropped = std::move(found->second->second.work);
        timers_.erase(found->second);
        timerIndex_.erase(found);
    }
    return true;
}

void WorkQueue::RunWorker() {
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
            IScheduler::Work work = std::move(ready_[readyHead_++]);
            Compact(ready_, readyHead_);
            lock.unlock();
            RunCaught(work);
            work = nullptr;  // its captures go before the lock is taken again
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

void WorkQueue::StartWorkersOnDemand(unsigned maxWorkers, std::function<void()> start) {
    std::lock_guard lock(mutex_);
    maxWorkers_ = maxWorkers;
    startWorker_ = std::move(start);
}

void WorkQueue::StartWorkerIfNeeded(bool forTimer) {
    if (!startWorker_ || startedWorkers_ >= maxWorkers_) return;
    bool needed = forTimer ? startedWorkers_ == 0 : ready_.size() - readyHead_ > idleWorkers_;
    if (!needed) return;
    try {
        startWorker_();
        ++startedWorkers_;
    } catch (...) {
        // A pool that has a worker goes on with what it has.
        if (startedWorkers_ == 0) throw;
    }
}

void WorkQueue::Stop() {
    std::function<void()> starter;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The starter may name its owner, which is going away.
        starter.swap(startWorker_);
    }
    wake_.notify_all();
}

void WorkQueue::DropPending() {
    std::vector<IScheduler::Work> ready;
    std::multimap<SteadyTime, Timer> timers;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
        readyHead_ = 0;
        timers.swap(timers_);
        timerIndex_.clear();
    }
    // Outside the lock: dropped work fails its awaiters, which may post here
    // again (and are dropped at once).
}

}  // namespace detail

// ---- ThreadPoolScheduler

ThreadPoolScheduler::ThreadPoolScheduler(unsigned threads) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    queue_->StartWorkersOnDemand(threads, [this] {
        std::lock_guard lock(workersMutex_);
        workers_.emplace_back([queue = queue_] { queue->RunWorker(); });
    });
}

ThreadPoolScheduler::~ThreadPoolScheduler() {
    queue_->Stop();
    // No worker starts once the queue stops.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    const auto self = std::this_thread::get_id();
    for (auto& worker : workers) {
        // Destroyed by its own work (the last owner let go on a worker): that
        // worker keeps the queue and ends its loop as the item returns.
        if (worker.get_id() == self)
            worker.detach();
        else
            worker.join();
    }
    queue_->DropPending();
}

void ThreadPoolScheduler::Post(Work work) { queue_->Post(std::move(work)); }

IScheduler::TimerId ThreadPoolScheduler::PostAfter(TimeSpan delay, Work work) {
    return queue_->PostAfter(delay, std::move(work));
}

bool ThreadPoolScheduler::Cancel(TimerId id) { return queue_->Cancel(id); }

bool ThreadPoolScheduler::IsWorkerThread() const {
    auto self = std::this_thread::get_id();
    std::lock_guard lock(workersMutex_);
    return std::any_of(workers_.begin(), workers_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

// ---- SerialScheduler

struct SerialScheduler::State : std::enable_shared_from_this<State> {
    explicit State(IScheduler& target) : target(target) {}

    IScheduler& target;
    std::mutex mutex;
    std::deque<Work> queue;
    bool scheduled = false;  // a drain is posted to the target or running
    bool stopped = false;
    std::atomic<std::thread::id> runningOn{};

    // Items run per work item of the target, so that a busy strand leaves the
    // target's other work its turn.
    static constexpr int Batch = 32;

    // The target's work item that drains the queue; dropped unrun, it drops
    // the queue with it.
    class Drain {
    public:
        explicit Drain(std::shared_ptr<State> state) : ticket_(std::make_shared<Ticket>(std::move(state))) {}
        void operator()() const {
            ticket_->ran = true;
            ticket_->state->Run();
        }

    private:
        struct Ticket {
            explicit Ticket(std::shared_ptr<State> s) : state(std::move(s)) {}
            ~Ticket() {
                if (!ran) state->DropQueued();
            }
            std::shared_ptr<State> state;
            bool ran = false;
        };
        std::shared_ptr<Ticket> ticket_;
    };

    void Post(Work work) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;  // dropped once the lock is released
            queue.push_back(std::move(work));
            schedule = !scheduled;
            scheduled = true;
        }
        if (schedule) target.Post(Drain(shared_from_this()));
    }

    void Run() {
        for (int ran = 0;; ++ran) {
            Work work;
            {
                std::lock_guard lock(mutex);
                if (queue.empty() || stopped) {
                    scheduled = false;
                    return;
                }
                if (ran == Batch) break;
                work = std::move(queue.front());
                queue.pop_front();
            }
            runningOn.store(std::this_thread::get_id());
            RunCaught(work);
            runningOn.store(std::thread::id());
        }
        target.Post(Drain(shared_from_this()));
    }

    void DropQueued(bool stop = false) {
        std::deque<Work> dropped;
        std::lock_guard lock(mutex);
        if (stop) stopped = true;
        dropped.swap(queue);
        scheduled = false;
        // `dropped` goes after the lock (declared before it).
    }
};

SerialScheduler::SerialScheduler(IScheduler& target) : state_(std::make_shared<State>(target)) {}

SerialScheduler::SerialScheduler(std::shared_ptr<IScheduler> target)
    : owned_(std::move(target)), state_(std::make_shared<State>(*owned_)) {}

SerialScheduler::~SerialScheduler() { state_->DropQueued(true); }

void SerialScheduler::Post(Work work) { state_->Post(std::move(work)); }

IScheduler::TimerId SerialScheduler::PostAfter(TimeSpan delay, Work work) {
    std::weak_ptr<State> weak = state_;
    return state_->target.PostAfter(delay, [weak, work = std::move(work)]() mutable {
        if (auto state = weak.lock()) state->Post(std::move(work));
    });
}

bool SerialScheduler::Cancel(TimerId id) { return state_->target.Cancel(id); }

bool SerialScheduler::RunsOnVirtualTime() const { return state_->target.RunsOnVirtualTime(); }

bool SerialScheduler::IsRunningHere() const { return state_->runningOn.load() == std::this_thread::get_id(); }

// ---- InterfaceThreadScheduler

namespace {

// The queue of an interface thread, which outlives the thread: work posted
// once the thread has ended is dropped.
class InterfaceThreadQueue final : public IScheduler {
public:
    explicit InterfaceThreadQueue(std::shared_ptr<detail::WorkQueue> queue) : queue_(std::move(queue)) {}
    void Post(Work work) override { queue_->Post(std::move(work)); }
    TimerId PostAfter(TimeSpan delay, Work work) override { return queue_->PostAfter(delay, std::move(work)); }
    bool Cancel(TimerId id) override { return queue_->Cancel(id); }

private:
    std::shared_ptr<detail::WorkQueue> queue_;
};

thread_local std::shared_ptr<IScheduler> currentInterfaceThread;

}  // namespace

InterfaceThreadScheduler::InterfaceThreadScheduler()
    : queue_(std::make_shared<detail::WorkQueue>()), thread_([queue = queue_] {
          currentInterfaceThread = std::make_shared<InterfaceThreadQueue>(queue);
          queue->RunWorker();
      }) {}

std::shared_ptr<IScheduler> InterfaceThreadScheduler::Current() { return currentInterfaceThread; }

InterfaceThreadScheduler::~InterfaceThreadScheduler() {
    queue_->Stop();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // destroyed by its own work: the loop ends as that item returns
    else
        thread_.join();
    queue_->DropPending();
}

void InterfaceThreadScheduler::Post(Work work) { queue_->Post(std::move(work)); }

IScheduler::TimerId InterfaceThreadScheduler::PostAfter(TimeSpan delay, Work work) {
    return queue_->PostAfter(delay, std::move(work));
}

bool InterfaceThreadScheduler::Cancel(TimerId id) { return queue_->Cancel(id); }

bool InterfaceThreadScheduler::IsInterfaceThread() const { return thread_.get_id() == std::this_thread::get_id(); }

// ---- ManualScheduler

ManualScheduler::ManualScheduler(DateTime start, std::optional<TimeSpan> utcOffset)
    : wallStart_(start), utcOffset_(utcOffset.value_or(DateTime::LocalUtcOffsetAt(start))) {}

ManualScheduler::~ManualScheduler() {
    // Dropped while the scheduler is whole: the awaiters that fail may post.
    std::deque<Item> ready;
    std::multimap<TimeSpan, Timer> timers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ready.swap(ready_);
        timers.swap(timers_);
    }
}

void ManualScheduler::Post(Work work) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ready_.push_back(Item{0, std::move(work)});
}

IScheduler::TimerId ManualScheduler::PostAfter(TimeSpan delay, Work work) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    if (stopping_) return id;
    if (delay <= TimeSpan(0))
        ready_.push_back(Item{id, std::move(work)});
    else
        timers_.emplace(elapsed_ + DelayInRange(delay), Timer{id, std::move(work)});
    return id;
}

bool ManualScheduler::Cancel(TimerId id) {
    Work dropped;
    std::lock_guard lock(mutex_);
    if (id == 0) return false;
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            dropped = std::move(it->second.work);
            timers_.erase(it);
            return true;
        }
    }
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
        if (it->id == id) {
            dropped = std::move(it->work);
            ready_.erase(it);
            return true;
        }
    }
    return false;
}

DateTime ManualScheduler::Now() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + wallOffset_ + elapsed_;
}

DateTime ManualScheduler::UtcNow() const { return Now() - utcOffset_; }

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
        if (ready_.empty()) return false;
        work = std::move(ready_.front().work);
        ready_.pop_front();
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
