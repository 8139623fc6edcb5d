#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Folionix {

// The error of an asynchronous operation stopped by its cancellation token.
class OperationCanceledException : public std::runtime_error {
public:
    OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
    explicit OperationCanceledException(const std::string& message) : std::runtime_error(message) {}
};

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> callbacks;
};
}  // namespace detail

// Unregisters its callback when destroyed. Move-only.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    CancellationRegistration(CancellationRegistration&& other) noexcept
        : state_(std::move(other.state_)), id_(other.id_) {}
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept {
        if (this != &other) {
            Unregister();
            state_ = std::move(other.state_);
            id_ = other.id_;
        }
        return *this;
    }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() { Unregister(); }

    void Unregister() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->callbacks.erase(id_);
        state_.reset();
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
    uint64_t id_ = 0;
};

// Observes a CancellationSource. A default token is never cancelled. Copyable, thread-safe.
class CancellationToken {
public:
    CancellationToken() = default;

    bool IsCancellationRequested() const { return state_ && state_->cancelled.load(); }
    bool CanBeCanceled() const { return state_ != nullptr; }
    void ThrowIfCancellationRequested() const {
        if (IsCancellationRequested()) throw OperationCanceledException();
    }

    // Calls the callback once when cancellation is requested: at once, on this
    // thread, when it already was; otherwise on the thread that cancels, outside
    // any lock of the token. Keep the registration alive while the callback may run.
    [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const {
        if (!state_) return {};
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->cancelled.load()) {
                uint64_t id = state_->nextId++;
                state_->callbacks.emplace(id, std::move(callback));
                return CancellationRegistration(state_, id);
            }
        }
        callback();
        return {};
    }

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

// Owns the cancellation of one or more operations. Copies share the same state.
class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

    CancellationToken Token() const { return CancellationToken(state_); }
    bool IsCancellationRequested() const { return state_->cancelled.load(); }

    // Idempotent; the registered callbacks run once, here, outside the lock.
    void Cancel() {
        std::map<uint64_t, std::function<void()>> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled.exchange(true)) return;
            callbacks.swap(state_->callbacks);
        }
        for (auto& [id, callback] : callbacks) callback();
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace Folionix
