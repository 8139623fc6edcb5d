#include "platform/Task.h"

namespace Folionix {

Task<void> Delay(IScheduler& scheduler, TimeSpan delay, CancellationToken token) {
    token.ThrowIfCancellationRequested();
    Completion<void> completion;
    auto id = scheduler.PostAfter(delay, [completion]() mutable { completion.TrySetResult(); });
    auto registration = token.Register([completion, &scheduler, id]() mutable {
        if (scheduler.Cancel(id)) {
            scheduler.Post([completion]() mutable {
                completion.TrySetException(std::make_exception_ptr(OperationCanceledException()));
            });
        }
    });
    co_await completion.GetTask();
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
