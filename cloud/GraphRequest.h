#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/LibraryException.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/HttpClient.h"
#include "platform/Task.h"

namespace Folionix {

class JsonParser;

// Where the request layer gets access tokens of the signed-in account
// without asking the user. The sign-in implements it.
class ITokenSource {
public:
    virtual ~ITokenSource() = default;
    // A fresh access token; none when the account cannot give one silently
    // (nobody signed in, the refresh refused). Other failures may propagate.
    virtual Task<std::optional<std::string>> AcquireTokenSilentAsync() = 0;
};

// What every request to the cloud drive shares: the drive's base address, the
// access token of the signed-in account and the HTTP client. Every request
// but the chunks of an upload session carries the token as a bearer token; a
// token is reused for at most TokenLifetime after it was obtained, then
// refreshed silently through the token source before the next request.
//
// Thread-safe: requests of different queues run at once and share the token
// (two that find it stale at the same time may both refresh it; the later
// answer wins). The token is never part of an error text or a log.
class GraphSession {
public:
    static constexpr std::string_view DefaultBaseAddress = "https://graph.microsoft.com/v1.0/";
    // The setting (local container) that overrides the base address.
    static constexpr std::string_view BaseAddressKey = "cloud_graphBaseAddress";
    static constexpr TimeSpan TokenLifetime = std::chrono::minutes(2);
    static constexpr std::string_view RefreshFailedMessage = "Access token refreshing was insuccessful";
    static constexpr std::chrono::milliseconds DefaultTimeout = std::chrono::seconds(100);

    struct Options {
        // Empty: the setting BaseAddressKey, else DefaultBaseAddress. A slash
        // is added when it does not end with one.
        std::string baseAddress;
        // None: HttpClient::Default() at each request.
        std::shared_ptr<IHttpClient> http;
        // None: the clock of AppEnvironment::Current() at each reading.
        std::shared_ptr<IClock> clock;
    };

    // Throws std::invalid_argument for a base address that is not https, or
    // plain http on a loopback host (127.0.0.0/8, [::1], localhost).
    GraphSession(std::shared_ptr<ITokenSource> tokenSource, Options options);
    explicit GraphSession(std::shared_ptr<ITokenSource> tokenSource) : GraphSession(std::move(tokenSource), Options{}) {}

    const std::string& BaseAddress() const { return baseAddress_; }
    // The base address the settings name (DefaultBaseAddress when unset).
    static std::string ConfiguredBaseAddress();
    // Throws std::invalid_argument unless the address may serve as the base.
    static void CheckBaseAddress(std::string_view address);

    // ---- The token (any thread)

    // Keeps a token obtained now (by a sign-in).
    void SetAccessToken(std::string token);
    // Forgets the token, so that the next request obtains a new one.
    void DropAccessToken();
    bool HasAccessToken() const;

    // ---- Requests

    // The full address of a Graph path: the base followed by the path, or
    // the path as it stands when it already begins with the base (a paging
    // link).
    std::string ResolveAddress(std::string_view path) const;
    // Makes sure a token fresh enough is held (refreshing it silently when
    // not; failing with LibraryException RefreshFailedMessage, nothing sent,
    // when that is refused), resolves the request's address (its url holds
    // the Graph path) and sets its bearer "Authorization" header.
    Task<HttpRequest> AuthorizeAsync(HttpRequest request);
    // AuthorizeAsync, then the request; answers the whole response whatever
    // its status. Network failures, time-outs and cancellation pass unchanged.
    Task<HttpResponse> SendAsync(HttpRequest request, CancellationToken cancellation = {});
    // A request to an absolute address that carries no token (the chunks of
    // an upload session, whose address is its own authorisation).
    Task<HttpResponse> SendWithoutTokenAsync(HttpRequest request, CancellationToken cancellation = {});

    // The client every request goes through.
    IHttpClient& Http() const;

private:
    DateTime Now() const;
    std::optional<std::string> FreshToken() const;

    std::shared_ptr<ITokenSource> tokenSource_;
    std::string baseAddress_;
    std::shared_ptr<IHttpClient> http_;
    std::shared_ptr<IClock> clock_;
    mutable std::mutex tokenMutex_;
    std::optional<std::string> accessToken_;
    DateTime tokenTime_;  // UTC; MinValue() without a token
};

// ---- Failures

// How an operation's failure message begins: "HTTP error (" + operation +
// "): ", with "code=" after it for the operations whose text carries it
// (GetTextAsync, CreateFolderAsync, GetStreamAsync).
std::string GraphFailurePrefix(std::string_view operation);
// The name of an HTTP status in the failure texts ("NotFound",
// "InternalServerError"); its number when it has none.
std::string HttpStatusName(int status);
// The standard reason phrase of a status; empty when there is none.
std::string StandardReasonPhrase(int status);
// The address without its query and fragment: what failure texts show, since
// the query of an upload session's address is its authorisation.
std::string AddressWithoutQuery(std::string_view address);
// The failure text of an answer outside 200-299: the prefix, the status
// name, " reason=" and the phrase, " request=" and the method and the address
// without its query.
std::string HttpFailureMessage(std::string_view operation, const HttpRequest& request, const HttpResponse& response);

// Which statuses an operation maps onto the error rules' codes.
enum class StatusMapping {
    Full,             // every mapping
    NoUnauthorized,   // 401 stays "Error" (requests that carry no token)
};

// Nothing for a status 200-299; otherwise throws LibraryException with the
// operation's failure text. The body is read first, so Graph's error code
// decides the exception's code: "itemNotFound"/404 -> resource_not_found,
// 401 -> request_token_expired, 429 and a 503 with "Retry-After" ->
// request_throttled (with the delay asked for), 507 and the drive's
// quota codes -> resource_quota_exceeded; any other Graph code is kept as it
// is, and an answer without one has the code "Error".
void EnsureGraphSuccess(std::string_view operation, const HttpRequest& request, const HttpResponse& response,
                        StatusMapping mapping = StatusMapping::Full);
// How long to wait before sending a request again that the drive throttled
// (429, or 503 with "Retry-After"): the delay it asks for (1 second when a
// 429 names none), at most MaxThrottledWait; none for any other answer and
// once the request has been sent MaxThrottledAttempts times, when the
// throttled answer goes to the error rules as any failure.
inline constexpr int MaxThrottledAttempts = 5;
inline constexpr std::chrono::seconds MaxThrottledWait{60};
std::optional<std::chrono::seconds> ThrottledRetryDelay(const HttpResponse& response, int attempt);
// Waits that long on the environment's scheduler; cancellable.
Task<void> WaitBeforeRetryAsync(std::chrono::seconds delay, CancellationToken cancellation);

// Reads Graph's error object (the parser at the value of an "error" member)
// and throws LibraryException with its code (mapped as above) and message.
[[noreturn]] void ThrowGraphError(JsonParser& parser);

// ---- Request bodies

// Builds a small JSON body from a template with single quotes and the
// placeholders {0}..{9}: the quotes of the template become double quotes,
// then each placeholder takes its argument as the content of a JSON string.
// Inserted text is not searched again.
std::string BuildGraphBody(std::string_view bodyTemplate, std::initializer_list<std::string_view> arguments = {});
// A name as one segment of a Graph path: every byte outside the unreserved
// characters of URIs percent-encoded (UTF-8).
std::string EscapeUriData(std::string_view name);

}  // namespace Folionix
