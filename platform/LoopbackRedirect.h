#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Cancellation.h"
#include "platform/LoopbackModule.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"

namespace Folionix {

// The redirect end of a native app's browser sign-in: an HTTP listener on
// 127.0.0.1 at a free port that takes one answer. The browser comes back to
// RedirectUri() with the authorization answer in the query; only a request
// whose "state" equals the one the sign-in sent is taken (anything else is
// refused and the wait goes on), so another local program cannot slip a
// code of its own in.
//
// The answer is completed on the scheduler, never on the listener's thread.
// The listener stops when the object goes. Thread-safe. The HTTP server is
// the loopback module's (platform/LoopbackModule.h), opened by the first
// listener.
class LoopbackRedirectListener {
public:
    using Parameters = std::map<std::string, std::string>;

    // Throws std::runtime_error when no port can be bound, SharedLibraryError
    // (a std::runtime_error too) when the loopback module cannot be loaded.
    explicit LoopbackRedirectListener(std::shared_ptr<IScheduler> scheduler);
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    // "http://127.0.0.1:<port>/".
    std::string RedirectUri() const;

    // The query parameters of the taken request (decoded). A cancelled token
    // ends the wait with OperationCanceledException. Call once.
    Task<Parameters> WaitAsync(std::string expectedState, CancellationToken token);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace Folionix
