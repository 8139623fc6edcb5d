#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Folionix::Testing {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path with the query, as sent
    httplib::Headers headers;  // names compare case-insensitively
    std::string body;

    // The first value of the header, "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// An HTTP server on 127.0.0.1 at a free port, serving on its own threads from
// construction to destruction; the destructor waits for running handlers, so
// a handler that blocks must be released first. Handlers are chosen by exact
// path (query ignored); a path without a handler answers 404. Every request is
// recorded before its handler runs. Thread-safe.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path = "/") const;

    // The handler of a path for every method; a later call replaces it.
    void On(const std::string& path, Handler handler);
    // The handler of a path for one method ("GET", "PUT", ...); it takes
    // precedence over the path's any-method handler.
    void On(const std::string& method, const std::string& path, Handler handler);
    // A handler that answers a fixed status, body and content type.
    void Respond(const std::string& path, int status, std::string body,
                 std::string contentType = "text/plain");

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    // The newest request; throws std::logic_error when there was none.
    RecordedRequest LastRequest() const;
    void ClearRequests();

private:
    void Dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> loopEnded_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> anyMethodHandlers_;
    std::map<std::pair<std::string, std::string>, Handler> methodHandlers_;  // (method, path)
    std::vector<RecordedRequest> requests_;
};

}  // namespace Folionix::Testing
