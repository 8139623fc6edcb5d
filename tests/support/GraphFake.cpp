#include "tests/support/GraphFake.h"

#include <atomic>
#include <stdexcept>

namespace Folionix::Testing {

// The drive's routes come with the next change; the server and its log are here.
struct GraphFake::State {
    httplib::Server server;
    int port = -1;
    std::thread thread;
    std::atomic<bool> loopEnded{false};
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
};

GraphFake::GraphFake() : state_(std::make_unique<State>()) {
    auto record = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.path, request.target, request.headers, request.body};
        std::lock_guard lock(state_->mutex);
        state_->requests.push_back(std::move(recorded));
        response.status = 501;
    };
    const std::string all = ".*";
    state_->server.Get(all, record);
    state_->server.Post(all, record);
    state_->server.Put(all, record);
    state_->server.Patch(all, record);
    state_->server.Delete(all, record);
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("GraphFake: cannot bind to 127.0.0.1");
    state_->thread = std::thread([this] {
        state_->server.listen_after_bind();
        state_->loopEnded = true;
    });
    while (!state_->server.is_running() && !state_->loopEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GraphFake::~GraphFake() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int GraphFake::Port() const { return state_->port; }
std::string GraphFake::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(state_->port) + path; }
std::string GraphFake::BaseAddress() const { return Url("/v1.0/"); }

std::vector<RecordedRequest> GraphFake::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void GraphFake::ClearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

}  // namespace Folionix::Testing
