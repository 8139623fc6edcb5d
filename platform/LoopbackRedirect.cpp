#include "platform/LoopbackRedirect.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/SharedLibrary.h"

namespace Folionix {

namespace {

constexpr const char* kDonePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
    "<body><p>You may close this window and go back to the app.</p></body></html>";

LazyModule<LoopbackModule, LoopbackModuleEntry> loopbackModule(SystemLibrary::LoopbackModule,
                                                                 "The sign-in cannot listen: its module cannot be loaded");

}  // namespace

struct LoopbackRedirectListener::Shared {
    std::shared_ptr<IScheduler> scheduler;
    std::mutex mutex;
    std::optional<std::string> expectedState;  // set by WaitAsync
    // Set by the first matching request or by a cancellation; from then on requests get 410.
    bool taken = false;
    Completion<Parameters> answer;

    // The answer goes through the scheduler, so that the sign-in continues
    // there and not on the listener's thread.
    void Settle(std::optional<Parameters> parameters, std::exception_ptr error) {
        // The posted callback owns its copy of the completion, so it does not need Shared when it
        // runs. The Try forms matter because a cancellation after an accepted request posts a
        // second outcome for the same completion.
        Completion<Parameters> completion = answer;
        scheduler->Post([completion, parameters = std::move(parameters), error]() mutable {
            if (error)
                completion.TrySetException(error);
            else
                completion.TrySetResult(std::move(*parameters));
        });
    }
};

LoopbackRedirectListener::LoopbackRedirectListener(std::shared_ptr<IScheduler> scheduler)
    : shared_(std::make_shared<Shared>()) {
    shared_->scheduler = std::move(scheduler);
    // The handler captures the shared block and not this, so it does not depend on the listener
    // object.
    std::shared_ptr<Shared> shared = shared_;
    server_ = loopbackModule.Get().Listen([shared](const Parameters& parameters) {
        auto state = parameters.find("state");
        {
            std::lock_guard lock(shared->mutex);
            if (shared->taken) return LoopbackReply{410, "", ""};
            if (!shared->expectedState || state == parameters.end() || state->second != *shared->expectedState)
                return LoopbackReply{400, "This sign-in answer does not belong to a waiting sign-in.", "text/plain"};
            // Test and set happen under one lock, so of two matching requests arriving together
            // just one settles the answer.
            shared->taken = true;
        }
        shared->Settle(parameters, nullptr);
        return LoopbackReply{200, kDonePage, "text/html; charset=utf-8"};
    });
    if (!server_) throw std::runtime_error("The sign-in cannot listen on 127.0.0.1");
}

LoopbackRedirectListener::~LoopbackRedirectListener() = default;

std::string LoopbackRedirectListener::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
}

Task<LoopbackRedirectListener::Parameters> LoopbackRedirectListener::WaitAsync(std::string expectedState,
                                                                               CancellationToken token) {
    {
        // The lock ends before Register: the callback takes the same mutex and would deadlock if
        // it ran on this thread at once.
        std::lock_guard lock(shared_->mutex);
        shared_->expectedState = std::move(expectedState);
    }
    std::shared_ptr<Shared> shared = shared_;
    CancellationRegistration registration = token.Register([shared] {
        {
            std::lock_guard lock(shared->mutex);
            shared->taken = true;
        }
        shared->Settle(std::nullopt, std::make_exception_ptr(OperationCanceledException()));
    });
    Parameters parameters = co_await shared_->answer.GetTask();
    co_return parameters;
}

}  // namespace Folionix
