/*
 * Holds what Graph requests have in common: the session that adds the token and base address, the
 * retry rule for throttling, the translation of failed answers into LibraryException, and the
 * building of JSON bodies and escaped names. A request passes through AuthorizeAsync, which reuses
 * the stored token while it is fresh and otherwise asks the token source for a new one. A failed
 * answer goes to EnsureGraphSuccess, which joins status, Graph's error object and Retry-After into
 * one error code. The token and its time are the session's changing state and are guarded by one
 * mutex.
 */
#include "cloud/GraphRequest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "foundation/Settings.h"
#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// Name and phrase are kept apart because they differ for some statuses: 413 is
// RequestEntityTooLarge as a name but "Payload Too Large" as a phrase.
struct StatusEntry {
    int status;
    std::string_view name;    // the name in failure texts
    std::string_view phrase;  // the standard reason phrase
};

// Must stay in ascending order of status, since FindStatus searches it by halving; an entry out of
// place could make itself or others impossible to find.
constexpr StatusEntry StatusTable[] = {
    {100, "Continue", "Continue"},
    {101, "SwitchingProtocols", "Switching Protocols"},
    {102, "Processing", "Processing"},
    {103, "EarlyHints", "Early Hints"},
    {200, "OK", "OK"},
    {201, "Created", "Created"},
    {202, "Accepted", "Accepted"},
    {203, "NonAuthoritativeInformation", "Non-Authoritative Information"},
    {204, "NoContent", "No Content"},
    {205, "ResetContent", "Reset Content"},
    {206, "PartialContent", "Partial Content"},
    {207, "MultiStatus", "Multi-Status"},
    {208, "AlreadyReported", "Already Reported"},
    {226, "IMUsed", "IM Used"},
    {300, "MultipleChoices", "Multiple Choices"},
    {301, "MovedPermanently", "Moved Permanently"},
    {302, "Found", "Found"},
    {303, "SeeOther", "See Other"},
    {304, "NotModified", "Not Modified"},
    {305, "UseProxy", "Use Proxy"},
    {306, "Unused", ""},
    {307, "TemporaryRedirect", "Temporary Redirect"},
    {308, "PermanentRedirect", "Permanent Redirect"},
    {400, "BadRequest", "Bad Request"},
    {401, "Unauthorized", "Unauthorized"},
    {402, "PaymentRequired", "Payment Required"},
    {403, "Forbidden", "Forbidden"},
    {404, "NotFound", "Not Found"},
    {405, "MethodNotAllowed", "Method Not Allowed"},
    {406, "NotAcceptable", "Not Acceptable"},
    {407, "ProxyAuthenticationRequired", "Proxy Authentication Required"},
    {408, "RequestTimeout", "Request Timeout"},
    {409, "Conflict", "Conflict"},
    {410, "Gone", "Gone"},
    {411, "LengthRequired", "Length Required"},
    {412, "PreconditionFailed", "Precondition Failed"},
    {413, "RequestEntityTooLarge", "Payload Too Large"},
    {414, "RequestUriTooLong", "URI Too Long"},
    {415, "UnsupportedMediaType", "Unsupported Media Type"},
    {416, "RequestedRangeNotSatisfiable", "Range Not Satisfiable"},
    {417, "ExpectationFailed", "Expectation Failed"},
    {421, "MisdirectedRequest", "Misdirected Request"},
    {422, "UnprocessableEntity", "Unprocessable Entity"},
    {423, "Locked", "Locked"},
    {424, "FailedDependency", "Failed Dependency"},
    {426, "UpgradeRequired", "Upgrade Required"},
    {428, "PreconditionRequired", "Precondition Required"},
    {429, "TooManyRequests", "Too Many Requests"},
    {431, "RequestHeaderFieldsTooLarge", "Request Header Fields Too Large"},
    {451, "UnavailableForLegalReasons", "Unavailable For Legal Reasons"},
    {500, "InternalServerError", "Internal Server Error"},
    {501, "NotImplemented", "Not Implemented"},
    {502, "BadGateway", "Bad Gateway"},
    {503, "ServiceUnavailable", "Service Unavailable"},
    {504, "GatewayTimeout", "Gateway Timeout"},
    {505, "HttpVersionNotSupported", "HTTP Version Not Supported"},
    {506, "VariantAlsoNegotiates", "Variant Also Negotiates"},
    {507, "InsufficientStorage", "Insufficient Storage"},
    {508, "LoopDetected", "Loop Detected"},
    {510, "NotExtended", "Not Extended"},
    {511, "NetworkAuthenticationRequired", "Network Authentication Required"},
};

// The search lands on the first entry not below the status, so equality is still to be checked:
// 418 lands on 421 and gives null.
const StatusEntry* FindStatus(int status) {
    auto it = std::lower_bound(std::begin(StatusTable), std::end(StatusTable), status,
                               [](const StatusEntry& entry, int value) { return entry.status < value; });
    return it != std::end(StatusTable) && it->status == status ? &*it : nullptr;
}

// Compares byte by byte without regard to case, as URL schemes require. The casts matter because
// std::tolower is undefined for negative char values.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted decimal.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    size_t start = 0;
    // The bound includes the end of the text so that a trailing dot yields one more, empty part
    // and is refused.
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(start, end - start);
        int value = -1;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The pointer check demands that the whole part was read; otherwise "1x" would count as 1.
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || value > 255) return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

// The host of an absolute address ("scheme://[user@]host[:port]/...").
std::string_view HostOf(std::string_view afterScheme) {
    // Cuts at the path, query or fragment first, so an '@' or ':' further on cannot be mistaken
    // for part of the host. "user@localhost:8080/x" becomes "user@localhost:8080" and ends as
    // "localhost".
    std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
    // The last '@' ends the user part, so "localhost@other" has the host "other" and does not pass
    // for a loopback address.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // An IPv6 host contains colons itself, so it is cut at the closing bracket: "[::1]:8080" gives
    // "[::1]", brackets included, which is the form IsLoopbackHost compares.
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// Reads only the form in seconds. The date form that HTTP also allows, a negative number, an
// overflowing one or trailing text all count as no header.
std::optional<std::chrono::seconds> ParseRetryAfter(const HttpResponse& response) {
    std::optional<std::string> value = response.headers.Find("Retry-After");
    if (!value) return std::nullopt;
    std::string_view text = Text::Trim(*value);
    int64_t seconds = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace

// Attempts count from 1, so a request is sent at most MaxThrottledAttempts times. A 429 is retried
// even without Retry-After, after one second; a 503 only when the server names a delay, since
// otherwise it may be a plain outage. Both waits are capped at MaxThrottledWait.
std::optional<std::chrono::seconds> ThrottledRetryDelay(const HttpResponse& response, int attempt) {
    if (attempt >= MaxThrottledAttempts) return std::nullopt;
    std::optional<std::chrono::seconds> asked = ParseRetryAfter(response);
    if (response.statusCode == 429) return std::min(asked.value_or(std::chrono::seconds(1)), MaxThrottledWait);
    if (response.statusCode == 503 && asked) return std::min(*asked, MaxThrottledWait);
    return std::nullopt;
}

Task<void> WaitBeforeRetryAsync(std::chrono::seconds delay, CancellationToken cancellation) {
    return Delay(AppEnvironment::Current().Scheduler(), delay, cancellation);
}

namespace {

// Graph's codes and the statuses onto the codes the error rules know.
std::string MapErrorCode(std::optional<int> status, const std::optional<std::string>& graphCode, bool retryAfter,
                         StatusMapping mapping) {
    // The first match wins, and either the status or Graph's code is enough: a 403 with
    // "quotaLimitReached" becomes QuotaExceeded. The status is empty when the error object came
    // inside a successful answer.
    auto is = [&](std::string_view code) { return graphCode && *graphCode == code; };
    if (is("itemNotFound") || status == 404) return std::string(CloudErrorCodes::NotFound);
    if (status == 401 || is("unauthenticated") || is("InvalidAuthenticationToken")) {
        // A request without a token cannot have an expired one.
        if (mapping == StatusMapping::NoUnauthorized) return std::string(CloudErrorCodes::Generic);
        return std::string(CloudErrorCodes::TokenExpired);
    }
    // A 503 without Retry-After is not throttling unless Graph's code says so; it falls through to
    // that code or to Generic.
    if (status == 429 || (status == 503 && retryAfter) || is("activityLimitReached") || is("throttledRequest"))
        return std::string(CloudErrorCodes::Throttled);
    if (status == 507 || is("quotaLimitReached") || is("insufficientStorage"))
        return std::string(CloudErrorCodes::QuotaExceeded);
    // Codes without a mapping are passed on unchanged, so callers can still test for Graph's own,
    // such as "nameAlreadyExists".
    if (graphCode) return *graphCode;
    return std::string(CloudErrorCodes::Generic);
}

struct GraphErrorObject {
    std::optional<std::string> code;
    std::optional<std::string> message;
};

// Expects the parser at the value of "error" and consumes the object with its closing brace.
// Members other than code and message, such as a nested inner error, are skipped.
GraphErrorObject ReadErrorObject(JsonParser& parser) {
    GraphErrorObject error;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            if (key == "code")
                error.code = parser.ReadString();
            else if (key == "message")
                error.message = parser.ReadString();
            else
                parser.SkipValue();
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    return error;
}

// Graph's error object of an answer body, when the body is a JSON object with
// one; a body that is not (a proxy's page, nothing) has none.
std::optional<GraphErrorObject> FindErrorObject(const std::vector<uint8_t>& body) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    try {
        JsonParser parser(text);
        // The first character is checked before reading, so that a body that is an HTML page or an
        // array is given up at once.
        if (parser.Current() != U'{' || !parser.ReadObjectStart()) return std::nullopt;
        do {
            if (parser.ReadKey() == "error") return ReadErrorObject(parser);
            parser.SkipValue();
        } while (parser.ReadNextMember());
    } catch (const JsonParserException&) {
    }
    return std::nullopt;
}

}  // namespace

// ---- GraphSession

GraphSession::GraphSession(std::shared_ptr<ITokenSource> tokenSource, Options options)
    : tokenSource_(std::move(tokenSource)), http_(std::move(options.http)), clock_(std::move(options.clock)) {
    if (!tokenSource_) throw std::invalid_argument("A Graph session needs a token source");
    baseAddress_ = options.baseAddress.empty() ? ConfiguredBaseAddress() : std::move(options.baseAddress);
    // ResolveAddress joins by plain concatenation, so without the slash "v1.0" and "me" would run
    // together as "v1.0me".
    if (!baseAddress_.ends_with('/')) baseAddress_ += '/';
    CheckBaseAddress(baseAddress_);
}

std::string GraphSession::ConfiguredBaseAddress() {
    return Settings::GetString(BaseAddressKey, DefaultBaseAddress);
}

// The token goes out with requests to this address, so plain http is allowed only where it does
// not leave the machine. The offsets 8 and 7 are the lengths of the two schemes, and an https
// address without a host is refused as well.
void GraphSession::CheckBaseAddress(std::string_view address) {
    if (StartsWithIgnoringCase(address, "https://") && !HostOf(address.substr(8)).empty()) return;
    if (StartsWithIgnoringCase(address, "http://") && IsLoopbackHost(HostOf(address.substr(7)))) return;
    throw std::invalid_argument("The cloud drive's address must be https (plain http only on a loopback host): " +
                                AddressWithoutQuery(address));
}

DateTime GraphSession::Now() const { return clock_ ? clock_->UtcNow() : AppEnvironment::Current().Clock().UtcNow(); }

IHttpClient& GraphSession::Http() const {
    if (http_) return *http_;
    // The default client lives for the process.
    return *HttpClient::Default();
}

void GraphSession::SetAccessToken(std::string token) {
    // The clock is read before the lock is taken, so the mutex covers only the two assignments.
    // Token and time change together, and FreshToken never pairs a new token with an old time.
    DateTime now = Now();
    std::lock_guard lock(tokenMutex_);
    accessToken_ = std::move(token);
    tokenTime_ = now;
}

void GraphSession::DropAccessToken() {
    std::lock_guard lock(tokenMutex_);
    accessToken_.reset();
    tokenTime_ = DateTime::MinValue();
}

bool GraphSession::HasAccessToken() const {
    std::lock_guard lock(tokenMutex_);
    return accessToken_.has_value();
}

// Answers a copy, which stays valid when another request replaces the token. An age of exactly
// TokenLifetime still counts as fresh.
std::optional<std::string> GraphSession::FreshToken() const {
    DateTime now = Now();
    std::lock_guard lock(tokenMutex_);
    if (!accessToken_ || now - tokenTime_ > TokenLifetime) return std::nullopt;
    return accessToken_;
}

// Paging links arrive as absolute addresses and are kept when they begin with the base address.
// The comparison is exact; anything else is treated as relative and gets the base in front.
std::string GraphSession::ResolveAddress(std::string_view path) const {
    if (path.starts_with(baseAddress_)) return std::string(path);
    return baseAddress_ + std::string(path);
}

// No lock is held while the token source is awaited, so requests running at once may each fetch a
// token; the one stored last stays.
Task<HttpRequest> GraphSession::AuthorizeAsync(HttpRequest request) {
    std::optional<std::string> token = FreshToken();
    if (!token) {
        // Dropped before the wait, so that a failed refresh leaves no outdated token behind and
        // HasAccessToken answers false.
        DropAccessToken();
        std::optional<std::string> refreshed = co_await tokenSource_->AcquireTokenSilentAsync();
        if (!refreshed || refreshed->empty()) throw LibraryException(std::string(RefreshFailedMessage));
        SetAccessToken(*refreshed);
        // Uses the token just received rather than reading the stored one again, which another
        // request may have dropped or replaced meanwhile.
        token = std::move(refreshed);
    }
    request.url = ResolveAddress(request.url);
    request.headers.Set("Authorization", "Bearer " + *token);
    co_return request;
}

// Sends once; a throttled answer is returned to the caller, unlike in GraphDrive::SendAsync, which
// repeats it.
Task<HttpResponse> GraphSession::SendAsync(HttpRequest request, CancellationToken cancellation) {
    HttpRequest authorized = co_await AuthorizeAsync(std::move(request));
    co_return co_await Http().SendAsync(std::move(authorized), cancellation);
}

// The address is passed on as given, without ResolveAddress, and any Authorization header already
// set is taken off.
Task<HttpResponse> GraphSession::SendWithoutTokenAsync(HttpRequest request, CancellationToken cancellation) {
    request.headers.Remove("Authorization");
    return Http().SendAsync(std::move(request), cancellation);
}

// ---- Failures

std::string GraphFailurePrefix(std::string_view operation) {
    std::string prefix = "HTTP error (" + std::string(operation) + "): ";
    // For these three operations the text has an extra "code=" before the status name, as in "HTTP
    // error (GetTextAsync): code=NotFound reason=Not Found".
    if (operation == "GetTextAsync" || operation == "CreateFolderAsync" || operation == "GetStreamAsync")
        prefix += "code=";
    return prefix;
}

std::string HttpStatusName(int status) {
    if (const StatusEntry* entry = FindStatus(status)) return std::string(entry->name);
    return std::to_string(status);
}

std::string StandardReasonPhrase(int status) {
    if (const StatusEntry* entry = FindStatus(status)) return std::string(entry->phrase);
    return {};
}

// Query and fragment are cut off because a query can carry access data that must not appear in
// messages. Without either, the whole address is kept.
std::string AddressWithoutQuery(std::string_view address) {
    return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string HttpFailureMessage(std::string_view operation, const HttpRequest& request, const HttpResponse& response) {
    // HTTP/2 sends no reason phrase, so the standard one stands in; for a status outside the table
    // it stays empty.
    std::string reason = response.reasonPhrase.empty() ? StandardReasonPhrase(response.statusCode)
                                                       : response.reasonPhrase;
    std::string message = GraphFailurePrefix(operation);
    message += HttpStatusName(response.statusCode);
    message += " reason=";
    message += reason;
    message += " request=";
    message += HttpMethodName(request.method);
    message += ' ';
    message += AddressWithoutQuery(request.url);
    return message;
}

// Does nothing for a success status, even if the body holds an error object; readers of such
// bodies use ThrowGraphError. Graph's own message is not part of the text, only its code takes
// part in the mapping. The Retry-After delay is handed on as the server gave it, without the cap
// that ThrottledRetryDelay applies.
void EnsureGraphSuccess(std::string_view operation, const HttpRequest& request, const HttpResponse& response,
                        StatusMapping mapping) {
    if (response.IsSuccessStatusCode()) return;
    std::optional<GraphErrorObject> error = FindErrorObject(response.body);
    std::optional<std::chrono::seconds> retryAfter = ParseRetryAfter(response);
    std::string code = MapErrorCode(response.statusCode, error ? error->code : std::nullopt, retryAfter.has_value(),
                                    mapping);
    throw LibraryException(std::move(code), HttpFailureMessage(operation, request, response), retryAfter);
}

// For an error object met while parsing an answer, with the parser at its value. There is no
// status to go by, so without a code the exception gets an empty one, and its text is Graph's
// message alone.
void ThrowGraphError(JsonParser& parser) {
    GraphErrorObject error = ReadErrorObject(parser);
    std::string code = error.code ? MapErrorCode(std::nullopt, error.code, false, StatusMapping::Full) : std::string();
    throw LibraryException(std::move(code), error.message.value_or(std::string()));
}

// ---- Request bodies

std::string BuildGraphBody(std::string_view bodyTemplate, std::initializer_list<std::string_view> arguments) {
    std::string quoted(bodyTemplate);
    // Done before the arguments go in, so that only the template's apostrophes become quotes and a
    // name like "Tom's" keeps its own.
    std::replace(quoted.begin(), quoted.end(), '\'', '"');
    std::string out;
    out.reserve(quoted.size());
    for (size_t i = 0; i < quoted.size(); ++i) {
        // A placeholder is exactly one digit between braces, so JSON braces such as "{ " or "{}"
        // are copied. Filled-in text goes straight to the output and is not scanned again: a name
        // containing "{1}" stays as it is.
        if (quoted[i] == '{' && i + 2 < quoted.size() && quoted[i + 1] >= '0' && quoted[i + 1] <= '9' &&
            quoted[i + 2] == '}') {
            size_t index = static_cast<size_t>(quoted[i + 1] - '0');
            // A number without an argument is left in the body literally.
            if (index < arguments.size()) {
                JsonWriter::AppendEscaped(out, *(arguments.begin() + index));
                i += 2;
                continue;
            }
        }
        out += quoted[i];
    }
    return out;
}

// Keeps the unreserved characters of RFC 3986 and escapes every other byte, so a name stays one
// path segment: "a/b c" becomes "a%2Fb%20c". Text beyond ASCII is escaped per UTF-8 byte, "é"
// giving "%C3%A9".
std::string EscapeUriData(std::string_view name) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    // The bytes must be unsigned: a negative char would make the shift below index outside Hex.
    for (unsigned char c : name) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace Folionix
