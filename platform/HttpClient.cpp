#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

// ---- HttpHeaders ------------------------------------------------------------

void HttpHeaders::Add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::Set(std::string name, std::string value) {
    Remove(name);
    Add(std::move(name), std::move(value));
}

void HttpHeaders::Remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return Text::EqualsIgnoreAsciiCase(field.first, name); });
}

bool HttpHeaders::Contains(std::string_view name) const {
    return Find(name).has_value();
}

std::optional<std::string> HttpHeaders::Find(std::string_view name) const {
    for (const auto& [fieldName, value] : fields_)
        if (Text::EqualsIgnoreAsciiCase(fieldName, name)) return value;
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::FindAll(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : fields_)
        if (Text::EqualsIgnoreAsciiCase(fieldName, name)) values.push_back(value);
    return values;
}

void HttpResponse::EnsureSuccessStatusCode() const {
    if (IsSuccessStatusCode()) return;
    std::string message = "Response status code does not indicate success: " + std::to_string(statusCode);
    if (!reasonPhrase.empty()) message += " (" + reasonPhrase + ")";
    throw HttpRequestException(HttpRequestException::Kind::Status, message + ".", statusCode);
}

// ---- the transfer -----------------------------------------------------------

namespace {

void InitializeCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   std::string("libcurl cannot start: ") + curl_easy_strerror(result));
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

const char* MethodName(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

// A header from the caller must stay one header: CR or LF in it would let a
// value taken from outside add fields of its own. The message names the field
// only: values carry credentials.
void CheckHeaderField(std::string_view name, std::string_view value) {
    auto breaks = [](std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; };
    if (breaks(name) || breaks(value))
        throw std::invalid_argument("The HTTP header field '" + std::string(name.substr(0, name.find_first_of("\r\n"))) +
                                    "' contains a line break");
}

// Shared with the cancellation callback, which may run on another thread
// after the transfer has ended: it only touches the multi handle under the
// mutex, and the transfer clears the handle before freeing it.
struct CancelState {
    std::mutex mutex;
    CURLM* multi = nullptr;
    std::atomic<bool> requested{false};
};

struct Transfer {
    const HttpRequest& request;
    HttpResponse response;
    // Request body from memory.
    size_t uploadOffset = 0;
    // The first exception of a caller's callback; it ends the request.
    std::exception_ptr callbackError;
    bool overCap = false;
    bool seenStatusLine = false;
    std::vector<HttpHeaders::Field> fields;  // of the response being received

    explicit Transfer(const HttpRequest& r) : request(r) {}

    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        size_t bytes = size * count;
        if (self.request.responseSink) {
            try {
                self.request.responseSink(reinterpret_cast<const uint8_t*>(data), bytes);
            } catch (...) {
                self.callbackError = std::current_exception();
                return CURL_WRITEFUNC_ERROR;
            }
            return bytes;
        }
        auto& body = self.response.body;
        if (bytes > self.request.maxResponseBytes - body.size()) {
            self.overCap = true;
            return CURL_WRITEFUNC_ERROR;
        }
        body.insert(body.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + bytes);
        return bytes;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        size_t room = size * count;
        if (self.request.bodySource) {
            try {
                size_t written = self.request.bodySource(reinterpret_cast<uint8_t*>(buffer), room);
                if (written > room) throw std::length_error("HTTP body source wrote past its buffer");
                return written;
            } catch (...) {
                self.callbackError = std::current_exception();
                return CURL_READFUNC_ABORT;
            }
        }
        const auto& body = self.request.body;
        size_t n = std::min(room, body.size() - self.uploadOffset);
        std::memcpy(buffer, body.data() + self.uploadOffset, n);
        self.uploadOffset += n;
        return n;
    }

    // Lets libcurl send a memory body again (redirects that keep the method).
    static int OnSeek(void* user, curl_off_t offset, int origin) {
        auto& self = *static_cast<Transfer*>(user);
        if (self.request.bodySource || origin != SEEK_SET || offset < 0 ||
            static_cast<uint64_t>(offset) > self.request.body.size())
            return CURL_SEEKFUNC_CANTSEEK;
        self.uploadOffset = static_cast<size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        size_t bytes = size * count;
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // Each response of a redirect chain (and an interim 100) starts
            // over: the answer keeps the headers of the last one.
            self.fields.clear();
            self.response.reasonPhrase.clear();
            self.seenStatusLine = true;
            size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                size_t reason = line.find(' ', space + 1);
                if (reason != std::string_view::npos)
                    self.response.reasonPhrase = std::string(Text::Trim(line.substr(reason + 1)));
            }
            return bytes;
        }
        if (line.empty() || !self.seenStatusLine) return bytes;
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation of the previous field.
            if (!self.fields.empty()) self.fields.back().second += " " + std::string(Text::Trim(line));
            return bytes;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return bytes;
        self.fields.emplace_back(std::string(Text::Trim(line.substr(0, colon))),
                                 std::string(Text::Trim(line.substr(colon + 1))));
        return bytes;
    }
};

template <typename T>
void SetOption(CURL* easy, CURLoption option, T value) {
    CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   std::string("HTTP request setup failed: ") + curl_easy_strerror(code));
}

// The length announced for a streamed body, from the caller's Content-Length;
// -1 when not given (the body then goes chunked).
curl_off_t StreamedLength(const HttpHeaders& headers) {
    auto text = headers.Find("Content-Length");
    if (!text) return -1;
    std::string_view digits = Text::Trim(*text);
    if (digits.empty() || digits.size() > 18) throw std::invalid_argument("Invalid Content-Length: " + *text);
    curl_off_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw std::invalid_argument("Invalid Content-Length: " + *text);
        length = length * 10 + (c - '0');
    }
    return length;
}

}  // namespace

HttpResponse HttpClient::Send(const HttpRequest& request, CancellationToken token) {
    token.ThrowIfCancellationRequested();
    InitializeCurlOnce();
    if (!Text::StartsWithIgnoreAsciiCase(request.url, "http://") &&
        !Text::StartsWithIgnoreAsciiCase(request.url, "https://"))
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   "Only http and https addresses can be requested: " + request.url.substr(0, 80));

    bool hasBody = request.bodySource || !request.body.empty();
    if (request.method == HttpMethod::Get && hasBody) throw std::invalid_argument("A GET request cannot carry a body");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpRequestException(HttpRequestException::Kind::Failed, "libcurl cannot create a request");
    CURL* handle = easy.get();
    Transfer transfer(request);
    char errorText[CURL_ERROR_SIZE] = {};

    SetOption(handle, CURLOPT_URL, request.url.c_str());
    SetOption(handle, CURLOPT_ERRORBUFFER, errorText);
    SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    // Neither the address nor a redirect may reach file:// or other schemes.
    SetOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(handle, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
    SetOption(handle, CURLOPT_MAXREDIRS, request.maxRedirects);
    SetOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    SetOption(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.stallTimeout.count() > 0) {
        SetOption(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        SetOption(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
    }
    SetOption(handle, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    SetOption(handle, CURLOPT_WRITEDATA, &transfer);
    SetOption(handle, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    SetOption(handle, CURLOPT_HEADERDATA, &transfer);
    if (!request.headers.Contains("Accept-Encoding")) SetOption(handle, CURLOPT_ACCEPT_ENCODING, "");

    curl_off_t bodyLength = request.bodySource ? StreamedLength(request.headers)
                                               : static_cast<curl_off_t>(request.body.size());
    bool sendsBody = request.method == HttpMethod::Put || request.method == HttpMethod::Post ||
                     request.method == HttpMethod::Patch || (request.method == HttpMethod::Delete && hasBody);

    if (sendsBody) {
        SetOption(handle, CURLOPT_READFUNCTION, &Transfer::OnRead);
        SetOption(handle, CURLOPT_READDATA, &transfer);
        SetOption(handle, CURLOPT_SEEKFUNCTION, &Transfer::OnSeek);
        SetOption(handle, CURLOPT_SEEKDATA, &transfer);
        if (request.method == HttpMethod::Put) {
            SetOption(handle, CURLOPT_UPLOAD, 1L);
            SetOption(handle, CURLOPT_INFILESIZE_LARGE, bodyLength);
        } else {
            SetOption(handle, CURLOPT_POST, 1L);
            SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, bodyLength);
        }
    }
    if (request.method != HttpMethod::Get && request.method != HttpMethod::Put &&
        request.method != HttpMethod::Post)
        SetOption(handle, CURLOPT_CUSTOMREQUEST, MethodName(request.method));

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        headerList.release();
        headerList.reset(next);
    };
    for (const auto& [name, value] : request.headers) {
        CheckHeaderField(name, value);
        // libcurl writes the length itself, from the body or from StreamedLength.
        if (Text::EqualsIgnoreAsciiCase(name, "Content-Length")) continue;
        // "Name;" is libcurl's way of sending a field with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (sendsBody) {
        // Without these libcurl would label the body a form and wait a second
        // for a "100 Continue" before large uploads.
        if (request.method != HttpMethod::Put && !request.headers.Contains("Content-Type")) append("Content-Type:");
        if (!request.headers.Contains("Expect")) append("Expect:");
    }
    if (headerList) SetOption(handle, CURLOPT_HTTPHEADER, headerList.get());

    // A multi handle of its own lets a cancellation wake the transfer at once.
    auto cancel = std::make_shared<CancelState>();
    CURLM* multi = curl_multi_init();
    if (!multi) throw HttpRequestException(HttpRequestException::Kind::Failed, "libcurl cannot create a request");
    cancel->multi = multi;
    auto registration = token.Register([cancel] {
        std::lock_guard lock(cancel->mutex);
        cancel->requested = true;
        if (cancel->multi) curl_multi_wakeup(cancel->multi);
    });

    CURLcode result = CURLE_OK;
    bool finished = false;
    CURLMcode multiError = curl_multi_add_handle(multi, handle);
    while (multiError == CURLM_OK && !cancel->requested) {
        int running = 0;
        multiError = curl_multi_perform(multi, &running);
        if (multiError != CURLM_OK) break;
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
            finished = true;
            break;
        }
        multiError = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    registration.Unregister();
    {
        std::lock_guard lock(cancel->mutex);
        cancel->multi = nullptr;
    }
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);

    if (!finished && cancel->requested) throw OperationCanceledException();
    if (multiError != CURLM_OK)
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   std::string("HTTP request failed: ") + curl_multi_strerror(multiError));
    if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
    if (result != CURLE_OK) {
        std::string detail = errorText[0] ? errorText : curl_easy_strerror(result);
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        if (transfer.overCap)
            throw HttpRequestException(HttpRequestException::Kind::Failed,
                                       "The response is larger than " + std::to_string(request.maxResponseBytes) +
                                           " bytes: " + request.url);
        if (result == CURLE_OPERATION_TIMEDOUT)
            throw HttpRequestException(HttpRequestException::Kind::TimedOut, "The request timed out: " + detail);
        throw HttpRequestException(HttpRequestException::Kind::Failed, "HTTP request failed: " + detail);
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = static_cast<int>(status);
    for (auto& [name, value] : transfer.fields) transfer.response.headers.Add(std::move(name), std::move(value));
    char* effectiveUrl = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl)
        transfer.response.url = effectiveUrl;
    return std::move(transfer.response);
}

// ---- the asynchronous client --------------------------------------------------

HttpClient::HttpClient(std::shared_ptr<IScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

Task<HttpResponse> HttpClient::SendAsync(HttpRequest request, CancellationToken token) {
    token.ThrowIfCancellationRequested();
    std::shared_ptr<IScheduler> scheduler = scheduler_ ? scheduler_ : AppEnvironment::Current().SchedulerPtr();
    co_await SwitchTo(*scheduler);
    co_return Send(request, token);
}

namespace {
std::mutex defaultMutex;
std::shared_ptr<IHttpClient> defaultClient;
}  // namespace

std::shared_ptr<IHttpClient> HttpClient::Default() {
    std::lock_guard lock(defaultMutex);
    if (!defaultClient) defaultClient = std::make_shared<HttpClient>();
    return defaultClient;
}

std::shared_ptr<IHttpClient> HttpClient::SetDefault(std::shared_ptr<IHttpClient> client) {
    std::lock_guard lock(defaultMutex);
    auto previous = std::move(defaultClient);
    defaultClient = std::move(client);
    return previous;
}

}  // namespace Folionix
