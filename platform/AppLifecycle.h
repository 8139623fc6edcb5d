#pragma once

#include <cstdint>
#include <functional>

#include "platform/Cancellation.h"
#include "platform/Task.h"

namespace Folionix {

// The end of the app's run, as the platform announces a suspension: the host
// begins the quit, and whatever holds work the user must not lose (a
// library's pending saves) subscribes a handler that finishes it.
//
// Process-wide and thread-safe. The quit happens once per process: once begun
// it is never undone.
class AppLifecycle {
public:
    using Token = uint64_t;

    AppLifecycle() = delete;

    // Cancelled once the quit has begun. Waits on the network tie themselves
    // to it, so that a stalled server cannot hold the quit up.
    static CancellationToken QuitToken();
    // Cancels QuitToken. Idempotent.
    static void BeginQuit();

    // Adds a handler that SuspendAsync awaits; the token removes it again.
    // Tokens are never 0.
    static Token Subscribe(std::function<Task<void>()> handler);
    // Removes the handler; an unknown token is ignored.
    static void Unsubscribe(Token token);
    // Runs every handler subscribed at the time of the call, all at once, and
    // completes when each has ended. A handler's failure is dropped: the
    // others still finish their work.
    static Task<void> SuspendAsync();
};

}  // namespace Folionix
