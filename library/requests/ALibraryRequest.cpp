/*
 * Carries keyed background requests through a queue, from enqueue to a completed answer. Append
 * lists a request and starts WaitForStart, which sleeps until the delay ends or Release cuts it
 * short, then calls BeginRun. BeginRun parks the request while its key is busy or starts Execute,
 * which does the work, calls Finish and completes the answer. Finish keeps the cycle going: it may
 * append a clone, wake parked requests and release a waiting one. The queue's mutex is not
 * recursive, so BeginRun and Finish must be entered without it.
 */
#include "library/requests/ALibraryRequest.h"

#include <algorithm>
#include <chrono>

#include "foundation/Analytics.h"
#include "library/requests/ALibrary.h"

namespace Folionix {

namespace {

// An empty list chooses nothing, and a request without a key is chosen only when no list is given.
bool IsChosen(const ALibraryRequest& request, const std::optional<std::vector<std::string>>& keys) {
    if (!keys) return true;
    return std::any_of(keys->begin(), keys->end(),
                       [&](const std::string& key) { return request.Key() && *request.Key() == key; });
}

}  // namespace

ALibraryRequest::ALibraryRequest(RequestKind kind, std::weak_ptr<ALibrary> library, std::optional<std::string> key)
    : kind_(kind), library_(std::move(library)), key_(std::move(key)) {}

void ALibraryRequest::ThrowIfCancelled() const {
    if (IsCancelled()) throw RequestCancellationException();
}

Task<void> ALibraryRequest::DoWork(ALibrary&) { co_return; }

void ALibraryRequest::OnFailure(ALibrary&, std::exception_ptr) {}

Task<void> ALibraryRequest::WaitForStart(std::shared_ptr<ALibraryRequest> self, CancellationToken token) {
    try {
        co_await Delay(*self->scheduler_, std::chrono::milliseconds(self->StartDelay()), token);
    } catch (...) {
        // Released or cancelled: the run starts now.
    }
    self->queue_->BeginRun(self);
}

// The completion is set only on the last line, so an exception escaping before it would leave the
// waiters hanging. DoWork, OnFailure and AfterFinishAsync therefore each have their own catch.
Task<void> ALibraryRequest::Execute(std::shared_ptr<ALibraryRequest> self) {
    std::shared_ptr<ALibrary> library = self->Library();
    if (library && !self->IsCancelled()) {
        std::exception_ptr failure;
        try {
            co_await self->DoWork(*library);
        } catch (const RequestCancellationException&) {
            // Not a failure: a cancelled run counts no error and leaves the
            // cloud error rules alone.
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (int32_t code = self->ErrorCode()) Analytics::LogError(code);
            try {
                self->OnFailure(*library, failure);
            } catch (...) {
                // The error rules never fail the run's frame.
            }
        }
    }
    // Drops the strong reference taken for the work, so this frame does not keep the library alive
    // while AfterFinishAsync waits.
    library.reset();
    bool answer = self->queue_->Finish(self);
    try {
        answer = co_await self->AfterFinishAsync(answer);
    } catch (...) {
        answer = false;
    }
    self->completion_.TrySetResult(answer);
}

// ---- The queue

std::shared_ptr<ALibraryRequest> RequestQueue::FindQueuedRequest(const std::optional<std::string>& key) {
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
        ALibraryRequest& request = **it;
        // Skipping cancelled requests lets a new one for the same key join the list while the old
        // run winds down; BeginRun then parks it. Two absent keys compare equal, so requests
        // without a key also match each other.
        if (request.Key() != key || request.IsCancelled()) continue;
        if (request.CanRunAgain()) request.runAgain_.store(true);
        return *it;
    }
    return nullptr;
}

void RequestQueue::Append(const std::shared_ptr<ALibraryRequest>& request) {
    request->queue_ = shared_from_this();
    request->scheduler_ = scheduler_;
    // A present start signal marks the request as still waiting; KickRequestQueue and Release both
    // rely on this.
    request->startSignal_.emplace();
    CancellationToken token = request->startSignal_->Token();
    requests_.push_back(request);
    // The delay posts its end to the scheduler, so nothing runs here, under the lock.
    ALibraryRequest::WaitForStart(request, token).OnDone([] {});
}

void RequestQueue::KickRequestQueue(const ALibraryRequest& request) {
    if (request.StartDelay() != ALibraryRequest::UntilReleased) return;
    int32_t released = 0;
    ALibraryRequest* newestWaiting = nullptr;
    for (const auto& queued : requests_) {
        if (queued->IsCancelled()) continue;
        if (queued->startSignal_)
            newestWaiting = queued.get();
        else
            ++released;
    }
    // Frees at most one request per kick. With MaxRunning 10 and ten released, nothing happens;
    // once one finishes, 9 < 10 and the last appended waiting request goes.
    if (newestWaiting && released < request.MaxRunning()) Release(*newestWaiting);
}

void RequestQueue::Release(ALibraryRequest& request) {
    if (!request.startSignal_) return;
    // Moved out and cleared before the cancel, so the request already counts as released and a
    // second Release does nothing.
    CancellationSource signal = std::move(*request.startSignal_);
    request.startSignal_.reset();
    signal.Cancel();
}

bool RequestQueue::IsKeyBusy(const ALibraryRequest& request) const {
    return std::any_of(requests_.begin(), requests_.end(), [&](const auto& other) {
        return other.get() != &request && other->HasStarted() && other->Key() == request.Key();
    });
}

void RequestQueue::BeginRun(const std::shared_ptr<ALibraryRequest>& request) {
    {
        std::lock_guard lock(mutex_);
        // The check and the started mark share one lock, so two requests of a key cannot both
        // pass. A cancelled request skips the check because it does no work.
        if (!request->IsCancelled() && IsKeyBusy(*request)) {
            request->deferred_ = true;
            return;
        }
        request->started_.store(true);
    }
    ALibraryRequest::Execute(request).OnDone([] {});
}

bool RequestQueue::Finish(const std::shared_ptr<ALibraryRequest>& request) {
    std::vector<std::shared_ptr<ALibraryRequest>> toBegin;
    bool answer;
    {
        std::lock_guard lock(mutex_);
        // Must come first: while listed, this started request would keep its key busy and hold
        // back the parked ones below. The caller's own pointer keeps it alive after the erase.
        std::erase(requests_, request);
        const bool cancelled = request->IsCancelled();
        if (request->RunAgain() && !cancelled) Append(request->Clone());
        for (const auto& queued : requests_) {
            if (queued->deferred_ && !IsKeyBusy(*queued)) {
                queued->deferred_ = false;
                toBegin.push_back(queued);
            }
        }
        // Also after a repeat was queued: the copy and the other waiting
        // requests must not stall until the next enqueue.
        KickRequestQueue(*request);
        // A cancelled run answers true, so WaitForRequestsAsync does not count it as failed.
        answer = cancelled || request->Succeeded();
    }
    BeginLater(std::move(toBegin));
    return answer;
}

void RequestQueue::BeginLater(std::vector<std::shared_ptr<ALibraryRequest>> requests) {
    for (auto& request : requests) {
        // The lambda owns the request, which in turn owns its queue, so both outlive the wait in
        // the scheduler.
        scheduler_->Post([request] { request->queue_->BeginRun(request); });
    }
}

void RequestQueue::CancelLocked(const std::shared_ptr<ALibraryRequest>& request,
                                std::vector<std::shared_ptr<ALibraryRequest>>& toBegin) {
    if (request->isCancelled_.exchange(true)) return;
    Release(*request);
    // A parked request has already left WaitForStart, so ending its delay would not start it; it
    // has to be begun explicitly. Clearing the flag keeps Finish from beginning it a second time.
    if (request->deferred_) {
        request->deferred_ = false;
        toBegin.push_back(request);
    }
}

void RequestQueue::Cancel(const std::shared_ptr<ALibraryRequest>& request) {
    std::vector<std::shared_ptr<ALibraryRequest>> toBegin;
    {
        std::lock_guard lock(mutex_);
        CancelLocked(request, toBegin);
    }
    BeginLater(std::move(toBegin));
}

void RequestQueue::CancelRequests(const std::optional<std::vector<std::string>>& keys,
                                  std::vector<Task<bool>>& completions) {
    std::vector<std::shared_ptr<ALibraryRequest>> toBegin;
    {
        std::lock_guard lock(mutex_);
        for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
            if (!IsChosen(**it, keys)) continue;
            completions.push_back((*it)->Completion());
            CancelLocked(*it, toBegin);
        }
    }
    BeginLater(std::move(toBegin));
}

void RequestQueue::ReleaseRequests(const std::optional<std::vector<std::string>>& keys,
                                   std::vector<Task<bool>>& completions,
                                   const std::function<void(ALibraryRequest&)>& prepare) {
    std::lock_guard lock(mutex_);
    for (const auto& request : requests_) {
        if (!IsChosen(*request, keys)) continue;
        // Runs before the release, so the work sees what it changed. It must not call back into
        // this queue's locking methods.
        if (prepare) prepare(*request);
        Release(*request);
        completions.push_back(request->Completion());
    }
}

std::vector<std::shared_ptr<ALibraryRequest>> RequestQueue::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t RequestQueue::Count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

Task<bool> WaitForRequestsAsync(std::optional<std::vector<Task<bool>>> completions) {
    if (!completions) co_return true;
    int failed = 0;
    std::exception_ptr error;
    // Waits for every run even after a failure and keeps only the first error, which outranks a
    // false answer. Answers of true, false, true give failed = 1 and so false.
    for (const Task<bool>& completion : *completions) {
        try {
            if (!co_await completion) ++failed;
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
    co_return failed == 0;
}

}  // namespace Folionix
