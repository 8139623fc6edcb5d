/*
 * Wraps a one-worker pool, learns that worker's thread id during construction, and forwards
 * posting, timers and cancelling to it.
 */
#include "platform/InterfaceThreadScheduler.h"

#include <future>

namespace Folionix {

InterfaceThreadScheduler::InterfaceThreadScheduler() : thread_(std::make_unique<ThreadPoolScheduler>(1)) {
    std::promise<std::thread::id> started;
    std::future<std::thread::id> id = started.get_future();
    thread_->Post([&started] { started.set_value(std::this_thread::get_id()); });
    // Blocks until the worker has reported its id, so threadId_ is set before a caller can ask
    // IsCurrent.
    threadId_ = id.get();
}

InterfaceThreadScheduler::~InterfaceThreadScheduler() { thread_.reset(); }

void InterfaceThreadScheduler::Post(Work work) { thread_->Post(std::move(work)); }

IScheduler::TimerId InterfaceThreadScheduler::PostAfter(TimeSpan delay, Work work) {
    return thread_->PostAfter(delay, std::move(work));
}

bool InterfaceThreadScheduler::Cancel(TimerId id) { return thread_->Cancel(id); }

}  // namespace Folionix
