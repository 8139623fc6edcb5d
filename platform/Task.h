#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/Scheduler.h"

// The asynchronous model of the engine.
//
// Every "...Async" operation is a coroutine returning Task<T>. A task starts
// running at the call, synchronously, up to its first suspension (like the
// platform's asynchronous methods), and completes once with a value or an
// error. Copies of a Task share one completion that any number of awaiters may
// await; awaiters are resumed on the thread that completes it, never while a
// lock of the task is held. Work leaves the calling thread only through an
// IScheduler (SwitchTo, Delay). Completion<T> is the same one-shot completion
// driven by hand.
//
// No awaiter is ever stranded: a completion whose work is dropped (every
// Completion gone unset, a step dropped by a stopping scheduler) fails with
// BrokenPromiseException and the dropped frames are freed. A callback that
// throws is passed over without disturbing the other awaiters. Chains of
// awaiters of any length resume in bounded stack. A move-only result is handed
// over to one rvalue awaiter (co_await std::move(task)) and to no one else.
namespace Folionix {

template <typename T = void>
class Task;
template <typename T = void>
class Completion;

// The error of a task whose work was dropped before it completed: every
// Completion of it went away unset, or the scheduler that was to run its
// next step stopped and dropped the step (its coroutine frame is freed).
class BrokenPromiseException : public std::runtime_error {
public:
    BrokenPromiseException()
        : std::runtime_error("The operation was abandoned before it completed: its work was dropped.") {}
};

namespace detail {

struct Unit {};
template <typename T>
using StoredType = std::conditional_t<std::is_void_v<T>, Unit, T>;

// Whether awaiters may copy the result. std::vector claims a copy constructor
// for any element, so a vector of move-only results (WhenAll's) is looked
// into.
template <typename T>
struct IsCopyable : std::is_copy_constructible<T> {};
template <typename T, typename A>
struct IsCopyable<std::vector<T, A>> : IsCopyable<T> {};

inline std::exception_ptr BrokenPromise() { return std::make_exception_ptr(BrokenPromiseException()); }

// Resumes an awaiting coroutine. Completions that resume awaiters which
// complete in turn would nest one stack frame per link of the chain; past a
// small depth the resumption is deferred to the outermost resumption on this
// thread, which runs it once the stack has unwound (a trampoline), so chains
// of any length run in bounded stack. Defined in Task.cpp.
void ResumeContinuation(std::coroutine_handle<> handle) noexcept;
// Calls a completion callback; one that throws is passed over, so that it
// cannot end the process nor keep the other awaiters from running.
void RunGuarded(const std::function<void()>& callback) noexcept;

template <typename T>
class TaskState {
public:
    using Stored = StoredType<T>;

    bool IsDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Adds a continuation; answers false (and keeps nothing) when already done.
    bool AddWaiter(std::function<void()> waiter) {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        waiters_.push_back(Waiter{{}, std::move(waiter)});
        return true;
    }
    bool AddContinuation(std::coroutine_handle<> handle) {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        waiters_.push_back(Waiter{handle, {}});
        return true;
    }

    // First call wins; later calls answer false and change nothing.
    bool TrySetValue(Stored value) {
        if (!BeginSettling()) return false;
        value_.emplace(std::move(value));
        RunWaiters(Finish());
        return true;
    }
    bool TrySetError(std::exception_ptr error) {
        if (!BeginSettling()) return false;
        error_ = std::move(error);
        RunWaiters(Finish());
        return true;
    }

    // Settles a completion that nothing else can settle (a coroutine's own)
    // and drops the caller's reference before resuming the awaiters.
    static void Settle(std::shared_ptr<TaskState> state, std::optional<Stored> value, std::exception_ptr error) {
        if (!state->BeginSettling()) return;
        if (error)
            state->error_ = std::move(error);
        else
            state->value_.emplace(std::move(*value));
        auto waiters = state->Finish();
        state.reset();
        RunWaiters(std::move(waiters));
    }

    // Only valid once done.
    std::exception_ptr Error() const { return error_; }
    Stored& Value() {
        if (taken_.load()) throw std::logic_error("The result of the task was handed over to an awaiter");
        return *value_;
    }
    // Hands the value over to one taker; a second take is a usage error. Only
    // move-only results are taken: nothing else can read them once moved.
    Stored TakeValue() {
        if (taken_.exchange(true)) throw std::logic_error("The result of the task was handed over to an awaiter");
        return std::move(*value_);
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;  // an awaiting coroutine, or else
        std::function<void()> callback;  // an OnDone callback
    };

    bool BeginSettling() {
        std::lock_guard lock(mutex_);
        if (done_ || settling_) return false;
        settling_ = true;
        return true;
    }
    // Marks the completion done and hands over the waiters to resume.
    std::vector<Waiter> Finish() {
        std::vector<Waiter> waiters;
        std::lock_guard lock(mutex_);
        done_ = true;
        waiters.swap(waiters_);
        return waiters;
    }
    static void RunWaiters(std::vector<Waiter> waiters) {
        for (auto& waiter : waiters) {
            if (waiter.handle)
                ResumeContinuation(waiter.handle);
            else
                RunGuarded(waiter.callback);
        }
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    bool settling_ = false;
    std::atomic<bool> taken_{false};
    std::optional<Stored> value_;
    std::exception_ptr error_;
    std::vector<Waiter> waiters_;
};

// Breaks the completion when the last Completion that could set it goes.
template <typename T>
struct CompletionCore {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
    CompletionCore() = default;
    CompletionCore(const CompletionCore&) = delete;
    CompletionCore& operator=(const CompletionCore&) = delete;
    ~CompletionCore() { state->TrySetError(BrokenPromise()); }
};

template <typename T>
class TaskAwaiter {
public:
    TaskAwaiter(std::shared_ptr<TaskState<T>> state, bool mayMove)
        : state_(std::move(state)), mayMove_(mayMove) {}

    bool await_ready() const { return state_->IsDone(); }
    bool await_suspend(std::coroutine_handle<> handle) { return state_->AddContinuation(handle); }
    T await_resume() {
        if (auto error = state_->Error()) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) {
            if constexpr (IsCopyable<T>::value) {
                // Moving is only an optimisation: it needs this awaiter to hold
                // the only reference, and a reference still being dropped
                // elsewhere just makes it copy.
                if (mayMove_ && state_.use_count() == 1) return std::move(state_->Value());
                return state_->Value();
            } else {
                if (mayMove_) return state_->TakeValue();
                throw std::logic_error("A move-only result is taken by awaiting the task as an rvalue");
            }
        }
    }

private:
    std::shared_ptr<TaskState<T>> state_;
    bool mayMove_;
};

template <typename T>
struct PromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

    PromiseBase() = default;
    PromiseBase(const PromiseBase&) = delete;
    PromiseBase& operator=(const PromiseBase&) = delete;
    // A frame destroyed before it finished (its next step was dropped by a
    // stopping scheduler) fails its awaiters instead of stranding them.
    ~PromiseBase() {
        if (state) state->TrySetError(BrokenPromise());
    }

    std::suspend_never initial_suspend() noexcept { return {}; }

#pragma GCC diagnostic push
// GCC 12 sees the coroutine frame's optional result as maybe-uninitialized when moved.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            // The frame goes first, so that awaiters resumed below may drop the
            // last reference to the completion.
            auto state = std::move(handle.promise().state);
            auto result = std::move(handle.promise().result);
            auto error = handle.promise().error;
            handle.destroy();
            TaskState<T>::Settle(std::move(state), std::move(result), std::move(error));
        }
        void await_resume() noexcept {}
    };
#pragma GCC diagnostic pop
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    std::optional<StoredType<T>> result;
    std::exception_ptr error;
};

// Work that resumes a suspended coroutine; dropped unrun (a stopping
// scheduler), it frees the frame, whose promise then fails its awaiters.
class ResumeWork {
public:
    explicit ResumeWork(std::coroutine_handle<> handle) : frame_(std::make_shared<Frame>(handle)) {}
    void operator()() const {
        std::coroutine_handle<> handle = std::exchange(frame_->handle, {});
        if (handle) ResumeContinuation(handle);
    }

private:
    struct Frame {
        explicit Frame(std::coroutine_handle<> h) : handle(h) {}
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        ~Frame() {
            if (handle) handle.destroy();
        }
        std::coroutine_handle<> handle;
    };
    std::shared_ptr<Frame> frame_;
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase<T> {
        Task get_return_object() { return Task(this->state); }
        template <typename U>
        void return_value(U&& value) { this->result.emplace(std::forward<U>(value)); }
    };

    Task() = default;  // an invalid task; IsValid() is false

    static Task FromResult(T value) {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->TrySetValue(std::move(value));
        return Task(std::move(state));
    }
    static Task FromException(std::exception_ptr error) {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->TrySetError(std::move(error));
        return Task(std::move(state));
    }

    bool IsValid() const { return state_ != nullptr; }
    bool IsDone() const { return state_->IsDone(); }
    bool IsFaulted() const { return IsDone() && state_->Error() != nullptr; }
    // The value of a completed task; rethrows its error. Throws std::logic_error
    // while it runs: callers that need the value await it.
    const T& Result() const {
        CheckDone();
        if (auto error = state_->Error()) std::rethrow_exception(error);
        return state_->Value();
    }
    std::exception_ptr Error() const {
        CheckDone();
        return state_->Error();
    }

    // Calls the callback once the task is done, at once when it already is.
    void OnDone(std::function<void()> callback) const {
        if (!state_->AddWaiter(callback)) callback();
    }

    detail::TaskAwaiter<T> operator co_await() const& { return {state_, false}; }
    detail::TaskAwaiter<T> operator co_await() && { return {std::move(state_), true}; }

    bool SharesCompletionWith(const Task& other) const { return state_ == other.state_; }

private:
    friend class Completion<T>;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    void CheckDone() const {
        if (!state_ || !state_->IsDone()) throw std::logic_error("The task has not completed");
    }
    std::shared_ptr<detail::TaskState<T>> state_;
};

template <>
class [[nodiscard]] Task<void> {
public:
    struct promise_type : detail::PromiseBase<void> {
        Task get_return_object() { return Task(this->state); }
        void return_void() { this->result.emplace(); }
    };

    Task() = default;

    static Task CompletedTask() {
        auto state = std::make_shared<detail::TaskState<void>>();
        state->TrySetValue({});
        return Task(std::move(state));
    }
    static Task FromException(std::exception_ptr error) {
        auto state = std::make_shared<detail::TaskState<void>>();
        state->TrySetError(std::move(error));
        return Task(std::move(state));
    }

    bool IsValid() const { return state_ != nullptr; }
    bool IsDone() const { return state_->IsDone(); }
    bool IsFaulted() const { return IsDone() && state_->Error() != nullptr; }
    void Result() const {
        CheckDone();
        if (auto error = state_->Error()) std::rethrow_exception(error);
    }
    std::exception_ptr Error() const {
        CheckDone();
        return state_->Error();
    }
    void OnDone(std::function<void()> callback) const {
        if (!state_->AddWaiter(callback)) callback();
    }

    detail::TaskAwaiter<void> operator co_await() const& { return {state_, false}; }
    detail::TaskAwaiter<void> operator co_await() && { return {std::move(state_), true}; }

    bool SharesCompletionWith(const Task& other) const { return state_ == other.state_; }

private:
    friend class Completion<void>;
    explicit Task(std::shared_ptr<detail::TaskState<void>> state) : state_(std::move(state)) {}
    void CheckDone() const {
        if (!state_ || !state_->IsDone()) throw std::logic_error("The task has not completed");
    }
    std::shared_ptr<detail::TaskState<void>> state_;
};

// A one-shot completion set by hand; its task may be awaited by any number of
// awaiters. The first Set wins. Copies share the completion. When the last
// copy goes without a Set, the task fails with BrokenPromiseException: work
// that is dropped never strands its awaiters. Thread-safe.
template <typename T>
class Completion {
public:
    Completion() : core_(std::make_shared<detail::CompletionCore<T>>()) {}

    Task<T> GetTask() const { return Task<T>(core_->state); }
    bool IsDone() const { return core_->state->IsDone(); }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool TrySetResult(U value) {
        return core_->state->TrySetValue(std::move(value));
    }
    bool TrySetResult()
        requires std::is_void_v<T>
    {
        return core_->state->TrySetValue({});
    }
    bool TrySetException(std::exception_ptr error) { return core_->state->TrySetError(std::move(error)); }

    // A reference that does not hold the completion open (for a callback that
    // may outlive the work, such as a cancellation callback): once every
    // Completion is gone it answers none.
    class Weak {
    public:
        std::optional<Completion> Lock() const {
            if (auto core = core_.lock()) return Completion(std::move(core));
            return std::nullopt;
        }

    private:
        friend class Completion;
        explicit Weak(std::weak_ptr<detail::CompletionCore<T>> core) : core_(std::move(core)) {}
        std::weak_ptr<detail::CompletionCore<T>> core_;
    };
    Weak GetWeak() const { return Weak(core_); }

private:
    explicit Completion(std::shared_ptr<detail::CompletionCore<T>> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::CompletionCore<T>> core_;
};

// Continues the awaiting coroutine on a worker of the scheduler. A scheduler
// that drops the step (it is stopping) frees the coroutine's frame and its
// awaiters fail with BrokenPromiseException.
inline auto SwitchTo(IScheduler& scheduler) {
    struct Awaiter {
        IScheduler& scheduler;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { scheduler.Post(detail::ResumeWork(handle)); }
        void await_resume() const noexcept {}
    };
    return Awaiter{scheduler};
}

// Completes after the delay, on the scheduler. A cancelled token ends it early
// with OperationCanceledException, also posted to the scheduler, so that the
// canceller's locks are never held by the continuation. A scheduler that
// drops the timer (it is stopping) ends it with BrokenPromiseException.
Task<void> Delay(IScheduler& scheduler, TimeSpan delay, CancellationToken token = {});

// Runs the function on the scheduler and completes with its answer.
template <typename F>
auto RunAsync(IScheduler& scheduler, F function) -> Task<std::invoke_result_t<F>> {
    co_await SwitchTo(scheduler);
    co_return function();
}

// Calls the callback once the task is done, on the interface thread when the
// caller runs on one (the platform's synchronization context: the end of work
// a script call started belongs to the page's thread), else wherever the task
// completes.
template <typename T>
void OnDoneOnCallingThread(const Task<T>& task, std::function<void()> callback) {
    std::shared_ptr<IScheduler> thread = InterfaceThreadScheduler::Current();
    if (!thread) {
        task.OnDone(std::move(callback));
        return;
    }
    task.OnDone([thread, callback = std::move(callback)]() mutable { thread->Post(std::move(callback)); });
}

// Completes when every task has completed, with the first error in list order.
// Move-only results are handed over to the answer: the tasks' own copies
// cannot read them afterwards.
Task<void> WhenAll(std::vector<Task<void>> tasks);
template <typename T>
Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            results.push_back(co_await std::move(task));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
    co_return results;
}

// Blocks this thread until the task is done and answers its result. Only for
// the host boundary, programs' main functions and tests with a thread pool:
// engine code awaits instead.
template <typename T>
decltype(auto) SyncWait(const Task<T>& task) {
    if (!task.IsDone()) {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        task.OnDone([&] {
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
    return task.Result();
}

// Runs the manual scheduler's ready work until the task is done; throws
// std::logic_error when the task still waits with nothing left to run (it
// waits for virtual time to pass: advance it instead).
template <typename T>
decltype(auto) RunUntilDone(ManualScheduler& scheduler, const Task<T>& task) {
    while (!task.IsDone()) {
        if (scheduler.RunReady() == 0 && !task.IsDone())
            throw std::logic_error("The task waits for something that never runs");
    }
    return task.Result();
}

}  // namespace Folionix
