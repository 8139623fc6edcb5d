/*
 * Passes a change notice to a process-wide list of handlers: a signal takes a snapshot of the
 * list, then calls its entries in turn.
 */
#include "platform/DataChanged.h"

#include "platform/Subscribers.h"

namespace Folionix {

namespace {

Subscribers<std::function<void()>>& Handlers() {
    static Subscribers<std::function<void()>> handlers;
    return handlers;
}

}  // namespace

ApplicationData::Token ApplicationData::Subscribe(std::function<void()> handler) {
    return Handlers().Add(std::move(handler));
}

void ApplicationData::Unsubscribe(Token token) { Handlers().Remove(token); }

void ApplicationData::SignalDataChanged() noexcept {
    std::vector<std::shared_ptr<const std::function<void()>>> handlers;
    // An exception leaving this noexcept function would end the process, so when the snapshot
    // fails no handler is called.
    try {
        handlers = Handlers().Snapshot();
    } catch (...) {
        return;
    }
    for (const auto& handler : handlers) {
        try {
            if (*handler) (*handler)();
        } catch (...) {
        }
    }
}

}  // namespace Folionix
