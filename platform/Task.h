#pragma once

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
namespace Folionix {

template <typename T = void>
class Task;
template <typename T = void>
class Completion;

namespace detail {

struct Unit {};
template <typename T>
using StoredType = std::conditional_t<std::is_void_v<T>, Unit, T>;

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
        waiters_.push_back(std::move(waiter));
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
    // and drops the caller's reference before resuming the awaiters: an
    // awaiter that then holds the only reference may move the value out.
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
    Stored& Value() { return *value_; }

private:
    bool BeginSettling() {
        std::lock_guard lock(mutex_);
        if (done_ || settling_) return false;
        settling_ = true;
        return true;
    }
    // Marks the completion done and hands over the waiters to resume.
    std::vector<std::function<void()>> Finish() {
        std::vector<std::function<void()>> waiters;
        std::lock_guard lock(mutex_);
        done_ = true;
        waiters.swap(waiters_);
        return waiters;
    }
    static void RunWaiters(std::vector<std::function<void()>> waiters) {
        for (auto& waiter : waiters) waiter();
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    bool settling_ = false;
    std::optional<Stored> value_;
    std::exception_ptr error_;
    std::vector<std::function<void()>> waiters_;
};

template <typename T>
class TaskAwaiter {
public:
    TaskAwaiter(std::shared_ptr<TaskState<T>> state, bool mayMove)
        : state_(std::move(state)), mayMove_(mayMove) {}

    bool await_ready() const { return state_->IsDone(); }
    bool await_suspend(std::coroutine_handle<> handle) {
        return state_->AddWaiter([handle] { handle.resume(); });
    }
    T await_resume() {
        if (auto error = state_->Error()) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) {
            // Moving is safe only when no other Task shares this completion.
            if (mayMove_ && state_.use_count() == 1) return std::move(state_->Value());
            if constexpr (std::is_copy_constructible_v<T>) {
                return state_->Value();
            } else {
                throw std::logic_error("A move-only result is taken by its only awaiter");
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
// awaiters. The first Set wins. Copies share the completion. Thread-safe.
template <typename T>
class Completion {
public:
    Completion() : state_(std::make_shared<detail::TaskState<T>>()) {}

    Task<T> GetTask() const { return Task<T>(state_); }
    bool IsDone() const { return state_->IsDone(); }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool TrySetResult(U value) {
        return state_->TrySetValue(std::move(value));
    }
    bool TrySetResult()
        requires std::is_void_v<T>
    {
        return state_->TrySetValue({});
    }
    bool TrySetException(std::exception_ptr error) { return state_->TrySetError(std::move(error)); }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

// Continues the awaiting coroutine on a worker of the scheduler.
inline auto SwitchTo(IScheduler& scheduler) {
    struct Awaiter {
        IScheduler& scheduler;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            scheduler.Post([handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{scheduler};
}

// Completes after the delay, on the scheduler. A cancelled token ends it early
// with OperationCanceledException, also posted to the scheduler, so that the
// canceller's locks are never held by the continuation.
Task<void> Delay(IScheduler& scheduler, TimeSpan delay, CancellationToken token = {});

// Runs the function on the scheduler and completes with its answer.
template <typename F>
auto RunAsync(IScheduler& scheduler, F function) -> Task<std::invoke_result_t<F>> {
    co_await SwitchTo(scheduler);
    co_return function();
}

// Completes when every task has completed, with the first error in list order.
Task<void> WhenAll(std::vector<Task<void>> tasks);
template <typename T>
Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            results.push_back(co_await task);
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
