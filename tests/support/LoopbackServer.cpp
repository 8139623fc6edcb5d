/*
 * Runs a real HTTP server inside the test process. The constructor registers the routes, binds the
 * port and waits for the loop thread, so a test may send requests as soon as it returns. Requests
 * then reach Dispatch on the HTTP library's threads, which records them and looks for a handler in
 * the two maps that On and Respond fill. One mutex guards the maps and the recorded list, because
 * the test's thread uses them at the same time.
 */
#include "tests/support/LoopbackServer.h"

#include <chrono>
#include <stdexcept>

namespace Folionix::Testing {

std::string RecordedRequest::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() {
    // cpp-httplib routes by pattern; one catch-all per method hands every
    // request to Dispatch, which matches paths exactly.
    auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        Dispatch(request, response);
    };
    const std::string all = ".*";
    server_.Get(all, dispatch);
    server_.Post(all, dispatch);
    server_.Put(all, dispatch);
    server_.Patch(all, dispatch);
    server_.Delete(all, dispatch);
    server_.Options(all, dispatch);
    // One request per connection: an idle keep-alive connection would otherwise hold a server
    // thread and delay the destructor.
    server_.set_keep_alive_max_count(1);

    // Binding here and not on the loop thread fixes port_ before Url can be called, and lets a
    // failure reach the test as an exception.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        // Ends the wait below even when the loop returns at once and is_running() is never seen as
        // true.
        loopEnded_ = true;
    });
    // stop() is lost on a server whose loop has not started yet, and the
    // destructor would then wait forever.
    while (!server_.is_running() && !loopEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    // The loop uses this object's members, so it has to end before they are destroyed.
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::On(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    anyMethodHandlers_[path] = std::move(handler);
}

void LoopbackServer::On(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    methodHandlers_[{method, path}] = std::move(handler);
}

void LoopbackServer::Respond(const std::string& path, int status, std::string body, std::string contentType) {
    // The closure owns the body and content type, so it can answer repeatedly after Respond has
    // returned.
    On(path, [status, body = std::move(body), contentType = std::move(contentType)](
                 const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, contentType.c_str());
    });
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

RecordedRequest LoopbackServer::LastRequest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) throw std::logic_error("LoopbackServer: no request was received");
    return requests_.back();
}

void LoopbackServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
    // The handler is copied under the lock and called after its release, so it may itself call On
    // or Requests without a deadlock, and a blocked handler does not stop other requests from
    // being recorded.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(RecordedRequest{request.method, request.path, request.target,
                                            request.headers, request.body});
        // With On("/a", f) and On("PUT", "/a", g), a PUT of /a runs g and a GET runs f.
        if (auto it = methodHandlers_.find({request.method, request.path}); it != methodHandlers_.end())
            handler = it->second;
        else if (auto any = anyMethodHandlers_.find(request.path); any != anyMethodHandlers_.end())
            handler = any->second;
    }
    // An empty Handler registered for the path ends up here too.
    if (!handler) {
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return;
    }
    handler(request, response);
}

}  // namespace Folionix::Testing
