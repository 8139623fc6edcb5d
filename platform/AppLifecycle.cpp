/*
 * Keeps one cancellation source for the quit and one set of suspend handlers, both made on first
 * use. SuspendAsync takes a snapshot of the handlers, wraps each in Run and then awaits the tasks
 * in turn.
 */
#include "platform/AppLifecycle.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/Subscribers.h"

namespace Folionix {

namespace {

using SuspendingHandler = std::function<Task<void>()>;

Subscribers<SuspendingHandler>& Handlers() {
    static Subscribers<SuspendingHandler> handlers;
    return handlers;
}

CancellationSource& QuitSource() {
    // Never destroyed: transfers still running at the process's end hold registrations on it.
    static CancellationSource* const source = new CancellationSource();
    return *source;
}

// Holds a share of the handler for as long as the coroutine lives: a handler that is itself a
// coroutine lambda reads its captures from that object, even after an Unsubscribe.
Task<void> Run(std::shared_ptr<const SuspendingHandler> handler) {
    try {
        co_await (*handler)();
    } catch (...) {
    }
}

}  // namespace

CancellationToken AppLifecycle::QuitToken() { return QuitSource().Token(); }

void AppLifecycle::BeginQuit() { QuitSource().Cancel(); }

AppLifecycle::Token AppLifecycle::Subscribe(std::function<Task<void>()> handler) {
    return Handlers().Add(std::move(handler));
}

void AppLifecycle::Unsubscribe(Token token) { Handlers().Remove(token); }

Task<void> AppLifecycle::SuspendAsync() {
    std::vector<Task<void>> running;
    for (auto& handler : Handlers().Snapshot()) running.push_back(Run(std::move(handler)));
    for (Task<void>& work : running) co_await work;
}

}  // namespace Folionix
