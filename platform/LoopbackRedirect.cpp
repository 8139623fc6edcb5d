#include "platform/LoopbackRedirect.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Folionix {

namespace {

constexpr const char* kDonePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
    "<body><p>You may close this window and go back to the app.</p></body></html>";

}  // namespace

struct LoopbackRedirectListener::Shared {
    std::shared_ptr<IScheduler> scheduler;
    std::mutex mutex;
    std::optional<std::string> expectedState;  // set by WaitAsync
    bool taken = false;
    Completion<Parameters> answer;

    // The answer goes through the scheduler, so that the sign-in continues
    // there and not on the listener's thread.
    void Settle(std::optional<Parameters> parameters, std::exception_ptr error) {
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
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
    shared_->scheduler = std::move(scheduler);
    std::shared_ptr<Shared> shared = shared_;
    server_->Get("/", [shared](const httplib::Request& request, httplib::Response& response) {
        Parameters parameters;
        for (const auto& [name, value] : request.params) parameters.emplace(name, value);
        auto state = parameters.find("state");
        {
            std::lock_guard lock(shared->mutex);
            if (shared->taken) {
                response.status = 410;
                return;
            }
            if (!shared->expectedState || state == parameters.end() || state->second != *shared->expectedState) {
                response.status = 400;
                response.set_content("This sign-in answer does not belong to a waiting sign-in.", "text/plain");
                return;
            }
            shared->taken = true;
        }
        response.set_content(kDonePage, "text/html; charset=utf-8");
        shared->Settle(std::move(parameters), nullptr);
    });
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("The sign-in cannot listen on 127.0.0.1");
    auto ended = std::make_shared<std::atomic<bool>>(false);
    httplib::Server* server = server_.get();
    auto thread = std::make_shared<std::thread>([server, ended] {
        server->listen_after_bind();
        *ended = true;
    });
    thread_ = thread;
    // A stop() that comes before the loop has started is lost.
    while (!server_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    server_->stop();
    auto thread = std::static_pointer_cast<std::thread>(thread_);
    if (thread && thread->joinable()) thread->join();
}

std::string LoopbackRedirectListener::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

Task<LoopbackRedirectListener::Parameters> LoopbackRedirectListener::WaitAsync(std::string expectedState,
                                                                               CancellationToken token) {
    {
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
