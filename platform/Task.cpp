#include "platform/Task.h"

#include <deque>

namespace Folionix {

namespace detail {

namespace {

// Nested resumptions allowed on one thread before the trampoline takes over:
// enough that ordinary code never notices, few enough that their frames stay
// far below a thread's stack, also under the sanitizers.
constexpr int kInlineResumeDepth = 64;

struct ResumeContext {
    int depth = 0;
    std::deque<std::coroutine_handle<>> deferred;
};
thread_local ResumeContext resumeContext;

void ResumeNow(ResumeContext& context, std::coroutine_handle<> handle) {
    ++context.depth;
    // The engine's coroutines keep their errors in their tasks; another kind
    // that lets one escape must not take the resuming thread down.
    try {
        handle.resume();
    } catch (...) {
    }
    --context.depth;
}

}  // namespace

void ResumeContinuation(std::coroutine_handle<> handle) noexcept {
    ResumeContext& context = resumeContext;
    if (context.depth >= kInlineResumeDepth) {
        context.deferred.push_back(handle);
        return;
    }
    ResumeNow(context, handle);
    if (context.depth != 0) return;
    while (!context.deferred.empty()) {
        std::coroutine_handle<> next = context.deferred.front();
        context.deferred.pop_front();
        ResumeNow(context, next);
    }
}

void RunGuarded(const std::function<void()>& callback) noexcept {
    try {
        callback();
    } catch (...) {
    }
}

}  // namespace detail

Task<void> Delay(IScheduler& scheduler, TimeSpan delay, CancellationToken token) {
    token.ThrowIfCancellationRequested();
    Task<void> elapsed;
    CancellationRegistration registration;
    {
        // Only the timer holds the completion: a scheduler that drops the
        // timer breaks it, and this frame is never left waiting for ever.
        Completion<void> completion;
        elapsed = completion.GetTask();
        Completion<void>::Weak weak = completion.GetWeak();
        auto id = scheduler.PostAfter(delay, [completion]() mutable { completion.TrySetResult(); });
        if (token.CanBeCanceled()) {
            registration = token.Register([weak, &scheduler, id] {
                std::optional<Completion<void>> held = weak.Lock();
                if (!held || !scheduler.Cancel(id)) return;
                scheduler.Post([completion = std::move(*held)]() mutable {
                    completion.TrySetException(std::make_exception_ptr(OperationCanceledException()));
                });
            });
        }
    }
    co_await elapsed;
}

Task<void> WhenAll(std::vector<Task<void>> tasks) {
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace Folionix
