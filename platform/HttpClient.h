#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"

namespace Folionix {

enum class HttpMethod { Get, Put, Post, Patch, Delete };
// The method as it goes on the wire: "GET", "PUT", ...
const char* HttpMethodName(HttpMethod method);

// Header fields in the order they were added; names compare ASCII
// case-insensitively, as HTTP wants. A name may occur more than once.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    void Add(std::string name, std::string value);
    // Replaces every field of that name by one field.
    void Set(std::string name, std::string value);
    void Remove(std::string_view name);
    bool Contains(std::string_view name) const;
    // The value of the first field of that name.
    std::optional<std::string> Find(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string> FindAll(std::string_view name) const;

    bool Empty() const { return fields_.empty(); }
    size_t Size() const { return fields_.size(); }
    std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const { return fields_.end(); }

private:
    std::vector<Field> fields_;
};

// Streams a request body: fills at most `size` bytes of `buffer` and answers
// how many it wrote; 0 ends the body. Called on the thread that runs the
// transfer. An exception aborts the request and leaves SendAsync with it.
using HttpBodySource = std::function<size_t(uint8_t* buffer, size_t size)>;
// Receives the response body piece by piece, on the thread that runs the
// transfer. An exception aborts the request and leaves SendAsync with it.
using HttpBodySink = std::function<void(const uint8_t* data, size_t size)>;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;  // http or https; other schemes are refused
    // Sent as given. "Content-Length" is honoured for a streamed body (it sets
    // the length announced; without it the body goes chunked) and is otherwise
    // computed. A POST, PATCH or DELETE body without "Content-Type" is sent
    // without one.
    HttpHeaders headers;
    std::vector<uint8_t> body;  // sent when bodySource is empty
    HttpBodySource bodySource;  // streamed request body
    // When set the response body goes here and HttpResponse::body stays empty.
    HttpBodySink responseSink;
    // The whole exchange, connection to last byte; zero: no limit. Large
    // streamed transfers set a longer one or none and rely on stallTimeout.
    std::chrono::milliseconds timeout{std::chrono::seconds(100)};
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // Ends a transfer that moves no byte for this long (whole seconds); zero: never.
    std::chrono::seconds stallTimeout{60};
    long maxRedirects = 10;  // 0: redirects are answered, not followed
    // Cap on a body collected in memory; a longer answer fails the request, so
    // a hostile server cannot exhaust memory. Streamed bodies have no cap.
    size_t maxResponseBytes = size_t(256) * 1024 * 1024;

    HttpRequest() = default;
    HttpRequest(HttpMethod method, std::string url) : method(method), url(std::move(url)) {}
    void SetBody(std::string_view text) { body.assign(text.begin(), text.end()); }
};

struct HttpResponse {
    int statusCode = 0;
    std::string reasonPhrase;
    HttpHeaders headers;        // of the last response when redirects were followed
    std::vector<uint8_t> body;  // empty when the request had a responseSink
    std::string url;            // the address finally answered, after redirects

    bool IsSuccessStatusCode() const { return statusCode >= 200 && statusCode <= 299; }
    std::string BodyText() const { return std::string(body.begin(), body.end()); }
    // Throws HttpRequestException (Kind::Status) unless the status is 2xx.
    void EnsureSuccessStatusCode() const;
};

// A request that got no usable answer: no connection, a time-out, too many
// redirects, a refused scheme, an answer over the size cap, or (from
// EnsureSuccessStatusCode) an unsuccessful status. Cancellation is
// OperationCanceledException instead.
class HttpRequestException : public std::runtime_error {
public:
    enum class Kind { Failed, TimedOut, Status };
    HttpRequestException(Kind kind, const std::string& message, int statusCode = 0)
        : std::runtime_error(message), kind_(kind), statusCode_(statusCode) {}
    Kind ErrorKind() const { return kind_; }
    int StatusCode() const { return statusCode_; }  // 0 unless Kind::Status

private:
    Kind kind_;
    int statusCode_;
};

// What engine code sends HTTP requests through; tests install fakes.
class IHttpClient {
public:
    virtual ~IHttpClient() = default;
    // Completes with the response whatever its status code; fails with
    // HttpRequestException when there is none, and with
    // OperationCanceledException when the token is cancelled first.
    virtual Task<HttpResponse> SendAsync(HttpRequest request, CancellationToken token = {}) = 0;
};

// The client over libcurl: one easy handle per request, no state shared
// between requests (no cookies, no connection reuse). libcurl is opened on
// the first request; when it cannot be, each request fails with
// HttpRequestException (Kind::Failed) giving the loader's reason, as
// without a network. Thread-safe. Once the app's quit has begun
// (AppLifecycle::BeginQuit) every transfer, running or new, ends with
// OperationCanceledException.
//
// The transfers of SendAsync run on one transfer thread of the process (a
// libcurl multi loop), never on a scheduler's worker, so slow transfers
// cannot hold up the engine's other work; the answer continues on the
// client's scheduler. Request callbacks (bodySource, responseSink) run on the
// transfer thread. With a scheduler on virtual time (a ManualScheduler in
// tests) each transfer instead runs whole inside one of its work items, so
// RunReady drives it.
class HttpClient final : public IHttpClient {
public:
    // The answer continues on this scheduler; none: the scheduler of
    // AppEnvironment::Current() at the time of each call.
    explicit HttpClient(std::shared_ptr<IScheduler> scheduler = nullptr);

    Task<HttpResponse> SendAsync(HttpRequest request, CancellationToken token = {}) override;

    // Runs the transfer on the calling thread.
    static HttpResponse Send(const HttpRequest& request, CancellationToken token = {});

    // The process-wide client; an HttpClient until SetDefault installs another.
    static std::shared_ptr<IHttpClient> Default();
    // Installs a client (none: back to an HttpClient) and answers the previous one.
    static std::shared_ptr<IHttpClient> SetDefault(std::shared_ptr<IHttpClient> client);

private:
    std::shared_ptr<IScheduler> scheduler_;
};

}  // namespace Folionix
