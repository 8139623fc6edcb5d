#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Folionix {

// The handlers of a process-wide notice, by token. Thread-safe; the handlers
// are called by the notice from a snapshot, outside the list's lock, so that
// a handler may subscribe or unsubscribe (one removed while a notice is
// under way may still be called once by it).
template <typename Handler>
class Subscribers {
public:
    using Token = uint64_t;

    // Tokens are never 0.
    Token Add(Handler handler) {
        auto shared = std::make_shared<const Handler>(std::move(handler));
        std::lock_guard lock(mutex_);
        Token token = ++lastToken_;
        entries_.push_back(Entry{token, std::move(shared)});
        return token;
    }
    // An unknown token is ignored.
    void Remove(Token token) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [token](const Entry& entry) { return entry.token == token; });
    }
    // The handlers subscribed now, in the order of subscription.
    std::vector<std::shared_ptr<const Handler>> Snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<const Handler>> handlers;
        handlers.reserve(entries_.size());
        for (const Entry& entry : entries_) handlers.push_back(entry.handler);
        return handlers;
    }

private:
    struct Entry {
        Token token;
        std::shared_ptr<const Handler> handler;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Token lastToken_ = 0;
};

}  // namespace Folionix
