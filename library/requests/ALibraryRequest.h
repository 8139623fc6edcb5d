#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"

namespace Folionix {

class ALibrary;
class RequestQueue;

// The error with which a request body stops once its request is cancelled.
class RequestCancellationException : public std::runtime_error {
public:
    RequestCancellationException() : std::runtime_error("ARequest is cancelled") {}
};

// The twelve kinds of library work, in the order of the library's queues.
enum class RequestKind : int {
    LoadLibrary = 0,
    SynchronizeLibrary,
    SaveLibraryMetadata,
    SaveCardTree,
    SaveBookCardOnDevice,
    SaveBookCardInLibrary,
    UploadToLibrary,
    DownloadFromLibrary,
    RemoveFromDevice,
    DeleteBook,
    SaveMarks,
    LoadCardFromLibrary,
};
inline constexpr size_t RequestKindCount = 12;

// One piece of the library's background work, held by the queue of its kind
// from enqueue until its run has finished.
//
// A request starts in one of three ways: its start delay runs out, its queue
// releases it, or it is cancelled (its run then starts at once and does no
// work). The run is the frame of Execute around the kind's DoWork; it always
// ends with Finish, whose answer completes Completion(). A failure inside the
// work never reaches the completion: the run answers false.
//
// Thread-safety: the flags are atomic; the start signal and the queue's list
// are changed only under the queue's lock. The request keeps its library
// weakly: a run that finds the library gone does nothing and answers false.
class ALibraryRequest : public std::enable_shared_from_this<ALibraryRequest> {
public:
    // The start delay of kinds that start only when released (the largest
    // 32-bit number of milliseconds, about 24.9 days).
    static constexpr int32_t UntilReleased = 2'147'483'647;

    virtual ~ALibraryRequest() = default;
    ALibraryRequest(const ALibraryRequest&) = delete;
    ALibraryRequest& operator=(const ALibraryRequest&) = delete;

    RequestKind Kind() const { return kind_; }
    // The book key; none for the library-wide kinds.
    const std::optional<std::string>& Key() const { return key_; }
    std::shared_ptr<ALibrary> Library() const { return library_.lock(); }

    // Completes when the run has ended, with the run's answer.
    Task<bool> Completion() const { return completion_.GetTask(); }

    bool IsCancelled() const { return isCancelled_.load(); }
    bool RunAgain() const { return runAgain_.load(); }
    bool Succeeded() const { return succeeded_.load(); }
    // True once the run has begun (also for a cancelled run that does no work).
    bool HasStarted() const { return started_.load(); }

    // ---- What each kind decides

    // A fresh request of the same kind for the same library and key, with
    // the kind's extra fields.
    virtual std::shared_ptr<ALibraryRequest> Clone() const = 0;
    virtual bool CanRunAgain() const { return true; }
    virtual int32_t MaxRunning() const { return 10; }
    // Milliseconds; UntilReleased for kinds that wait for their queue.
    virtual int32_t StartDelay() const { return UntilReleased; }

    // Raises RequestCancellationException once the request is cancelled; the
    // work calls it between its asynchronous steps.
    void ThrowIfCancelled() const;

protected:
    ALibraryRequest(RequestKind kind, std::weak_ptr<ALibrary> library, std::optional<std::string> key);

    // The kind's work. Sets Succeeded (SetSucceeded) when done; a failure
    // raised here is counted under ErrorCode and handed to OnFailure. The
    // base does nothing: the run answers false.
    virtual Task<void> DoWork(ALibrary& library);
    // The action-log error number of a failed run; 0 logs nothing.
    virtual int32_t ErrorCode() const { return 0; }
    // After a failure other than a cancellation (the cloud kinds set the
    // card's sync-error flag and hand the error to the cloud error rules).
    virtual void OnFailure(ALibrary& library, std::exception_ptr error);
    // After the run has left its queue: the kind's last word on its answer
    // (Finish's). A kind that waits here for work it queued no longer holds
    // its queue, so cancelling that queue cannot wait on itself. [the answer]
    virtual Task<bool> AfterFinishAsync(bool answer) { return Task<bool>::FromResult(answer); }
    void SetSucceeded(bool succeeded = true) { succeeded_.store(succeeded); }

private:
    friend class RequestQueue;

    // The frame of every body: no work when cancelled before it begins, a
    // cancellation ends the work quietly, any other failure is counted, and
    // Finish always has the last word.
    static Task<void> Execute(std::shared_ptr<ALibraryRequest> self);
    // The run after the start delay; see RequestQueue::BeginRun.
    static Task<void> WaitForStart(std::shared_ptr<ALibraryRequest> self, CancellationToken token);

    RequestKind kind_;
    std::weak_ptr<ALibrary> library_;
    std::shared_ptr<RequestQueue> queue_;
    std::shared_ptr<IScheduler> scheduler_;
    std::optional<std::string> key_;
    std::optional<CancellationSource> startSignal_;  // guarded by the queue's lock
    ::Folionix::Completion<bool> completion_;
    std::atomic<bool> isCancelled_{false};
    std::atomic<bool> runAgain_{false};
    std::atomic<bool> succeeded_{false};
    std::atomic<bool> started_{false};
    bool deferred_ = false;  // guarded by the queue's lock
};

// The queue of one request kind: its requests in the order they were
// appended, oldest first, under the queue's own lock. A queue lock may be
// taken while the library lock is held, never the other way round.
//
// Rules kept here:
// - a request asked for again by key answers the queued one; a repeatable
//   kind that is not cancelled is flagged to run once more, also while it
//   runs (a change made after its body read the state must not be lost);
// - at most MaxRunning released requests that are not cancelled run at
//   once, and a free slot goes to the newest waiting request;
// - a cancelled request stays in the queue until its run ends: it answers no
//   new enqueue, counts for no limit, and no second body for its key starts
//   beside it.
class RequestQueue : public std::enable_shared_from_this<RequestQueue> {
public:
    RequestQueue(RequestKind kind, std::shared_ptr<IScheduler> scheduler) : kind_(kind), scheduler_(std::move(scheduler)) {}
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    RequestKind Kind() const { return kind_; }

    // Answers the completion of the queued request of the key, or appends the
    // request that make() builds, starts its delay and kicks the queue.
    template <typename Make>
    Task<bool> Enqueue(const std::optional<std::string>& key, Make make) {
        std::lock_guard lock(mutex_);
        if (auto found = FindQueuedRequest(key)) return found->Completion();
        std::shared_ptr<ALibraryRequest> request = make();
        Append(request);
        KickRequestQueue(*request);
        return request->Completion();
    }

    // Cancels the requests of the keys (every request when keys is none) and
    // adds their completions to the list.
    void CancelRequests(const std::optional<std::vector<std::string>>& keys, std::vector<Task<bool>>& completions);
    // Cuts the start delay of the waiting requests of the keys (every one
    // when keys is none) short, so that they run now, and adds the
    // completions of the chosen requests (also of those already running) to
    // the list. prepare, when given, sees each chosen request first, under
    // the queue's lock.
    void ReleaseRequests(const std::optional<std::vector<std::string>>& keys, std::vector<Task<bool>>& completions,
                         const std::function<void(ALibraryRequest&)>& prepare = {});
    // Marks the request cancelled and, while it still waits, starts its run
    // at once. Idempotent.
    void Cancel(const std::shared_ptr<ALibraryRequest>& request);

    // Snapshots, for the script's counts and for tests.
    std::vector<std::shared_ptr<ALibraryRequest>> Requests() const;
    size_t Count() const;

private:
    friend class ALibraryRequest;

    std::shared_ptr<ALibraryRequest> FindQueuedRequest(const std::optional<std::string>& key);
    void Append(const std::shared_ptr<ALibraryRequest>& request);
    void KickRequestQueue(const ALibraryRequest& request);
    static void Release(ALibraryRequest& request);
    // Called when the start delay has ended: starts the work unless a
    // cancelled run of the same key has not ended yet (the request then
    // waits for that run's Finish).
    void BeginRun(const std::shared_ptr<ALibraryRequest>& request);
    // Removes the request; queues its repeat or kicks the queue; answers the run's answer.
    bool Finish(const std::shared_ptr<ALibraryRequest>& request);
    bool IsKeyBusy(const ALibraryRequest& request) const;
    // Marks the request cancelled and ends its wait; a request that waited
    // for a busy key is added to the list of runs to begin.
    void CancelLocked(const std::shared_ptr<ALibraryRequest>& request,
                      std::vector<std::shared_ptr<ALibraryRequest>>& toBegin);
    void BeginLater(std::vector<std::shared_ptr<ALibraryRequest>> requests);

    RequestKind kind_;
    std::shared_ptr<IScheduler> scheduler_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ALibraryRequest>> requests_;
};

// True when every run of the list answered true (none: true). A completion
// that fails makes the wait fail with its error.
Task<bool> WaitForRequestsAsync(std::optional<std::vector<Task<bool>>> completions);

}  // namespace Folionix
