#pragma once

#include <memory>
#include <thread>

#include "platform/Scheduler.h"

namespace Folionix {

// The user-interface thread of a host: one dedicated thread that runs posted
// work one item at a time, in the order posted (delayed work at its deadline,
// in deadline order). The script host runs every call from the page here, and
// brings back here the continuations that touch script-visible state, so that
// those never run on two threads at once.
//
// A thin layer over a one-worker ThreadPoolScheduler: a single worker taking
// a FIFO queue is exactly the ordering wanted; what this adds is knowing
// which thread that is. Thread-safe. Destroying it runs no further work and
// joins the thread; it must not be destroyed from its own thread.
class InterfaceThreadScheduler final : public IScheduler {
public:
    InterfaceThreadScheduler();
    ~InterfaceThreadScheduler() override;

    void Post(Work work) override;
    TimerId PostAfter(TimeSpan delay, Work work) override;
    bool Cancel(TimerId id) override;

    // True on the interface thread.
    bool IsCurrent() const { return std::this_thread::get_id() == threadId_; }

private:
    std::unique_ptr<ThreadPoolScheduler> thread_;
    std::thread::id threadId_;
};

}  // namespace Folionix
