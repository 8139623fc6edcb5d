#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Folionix {

// The edge gesture of the current view (the swipe from the window's edge
// that opens the app bar). Linux has no such gesture: whatever stands for it
// (a key of the page, a test) calls RaiseCompleted.
//
// Thread-safe; handlers run on the raising thread, outside the lock.
class EdgeGesture {
public:
    using Handler = std::function<void()>;

    static EdgeGesture& GetForCurrentView() {
        static EdgeGesture gesture;
        return gesture;
    }

    int64_t AddCompleted(Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.emplace_back(++lastToken_, std::move(handler));
        return lastToken_;
    }
    void RemoveCompleted(int64_t token) {
        std::lock_guard lock(mutex_);
        std::erase_if(handlers_, [token](const auto& entry) { return entry.first == token; });
    }
    void RaiseCompleted() {
        std::vector<std::pair<int64_t, Handler>> handlers;
        {
            std::lock_guard lock(mutex_);
            handlers = handlers_;
        }
        for (auto& [token, handler] : handlers) handler();
    }

private:
    std::mutex mutex_;
    int64_t lastToken_ = 0;
    std::vector<std::pair<int64_t, Handler>> handlers_;
};

}  // namespace Folionix
