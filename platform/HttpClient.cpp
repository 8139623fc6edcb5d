#include "platform/HttpClient.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/AppEnvironment.h"
#include "platform/AppLifecycle.h"
#include "platform/CurlLibrary.h"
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

const char* HttpMethodName(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

namespace {

struct EasyDeleter {
    const CurlFunctions* curl;
    void operator()(CURL* easy) const { curl->curl_easy_cleanup(easy); }
};
struct ListDeleter {
    const CurlFunctions* curl;
    void operator()(curl_slist* list) const { curl->curl_slist_free_all(list); }
};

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
void SetOption(const CurlFunctions& curl, CURL* easy, CURLoption option, T value) {
    CURLcode code = curl.curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   std::string("HTTP request setup failed: ") + curl.curl_easy_strerror(code));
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

namespace {

// One request's easy handle, set up from the request, and the reading of its
// outcome. The request must outlive it. Not movable: libcurl holds pointers
// into it.
class CurlTransfer {
public:
    explicit CurlTransfer(const HttpRequest& request);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* Handle() const { return easy_.get(); }
    // The response of a finished transfer; throws what its result means.
    HttpResponse Finish(CURLcode result);

    const CurlFunctions& Functions() const { return curl_; }

private:
    const CurlFunctions& curl_;
    const HttpRequest& request_;
    Transfer transfer_;
    char errorText_[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<curl_slist, ListDeleter> headerList_;
};

CurlTransfer::CurlTransfer(const HttpRequest& request)
    : curl_(Curl()), request_(request), transfer_(request), easy_(nullptr, {&curl_}), headerList_(nullptr, {&curl_}) {
    if (!Text::StartsWithIgnoreAsciiCase(request.url, "http://") &&
        !Text::StartsWithIgnoreAsciiCase(request.url, "https://"))
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   "Only http and https addresses can be requested: " + request.url.substr(0, 80));

    bool hasBody = request.bodySource || !request.body.empty();
    if (request.method == HttpMethod::Get && hasBody) throw std::invalid_argument("A GET request cannot carry a body");

    easy_.reset(curl_.curl_easy_init());
    if (!easy_) throw HttpRequestException(HttpRequestException::Kind::Failed, "libcurl cannot create a request");
    CURL* handle = easy_.get();

    SetOption(curl_, handle, CURLOPT_URL, request.url.c_str());
    SetOption(curl_, handle, CURLOPT_ERRORBUFFER, errorText_);
    SetOption(curl_, handle, CURLOPT_NOSIGNAL, 1L);
    // Requests share no connection (as they share no cookies), also when
    // they run on one transfer loop.
    SetOption(curl_, handle, CURLOPT_FRESH_CONNECT, 1L);
    SetOption(curl_, handle, CURLOPT_FORBID_REUSE, 1L);
    // Neither the address nor a redirect may reach file:// or other schemes.
    SetOption(curl_, handle, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(curl_, handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(curl_, handle, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
    SetOption(curl_, handle, CURLOPT_MAXREDIRS, request.maxRedirects);
    SetOption(curl_, handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    SetOption(curl_, handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.stallTimeout.count() > 0) {
        SetOption(curl_, handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        SetOption(curl_, handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
    }
    SetOption(curl_, handle, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    SetOption(curl_, handle, CURLOPT_WRITEDATA, &transfer_);
    SetOption(curl_, handle, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    SetOption(curl_, handle, CURLOPT_HEADERDATA, &transfer_);
    if (!request.headers.Contains("Accept-Encoding")) SetOption(curl_, handle, CURLOPT_ACCEPT_ENCODING, "");

    curl_off_t bodyLength = request.bodySource ? StreamedLength(request.headers)
                                               : static_cast<curl_off_t>(request.body.size());
    bool sendsBody = request.method == HttpMethod::Put || request.method == HttpMethod::Post ||
                     request.method == HttpMethod::Patch || (request.method == HttpMethod::Delete && hasBody);

    if (sendsBody) {
        SetOption(curl_, handle, CURLOPT_READFUNCTION, &Transfer::OnRead);
        SetOption(curl_, handle, CURLOPT_READDATA, &transfer_);
        SetOption(curl_, handle, CURLOPT_SEEKFUNCTION, &Transfer::OnSeek);
        SetOption(curl_, handle, CURLOPT_SEEKDATA, &transfer_);
        if (request.method == HttpMethod::Put) {
            SetOption(curl_, handle, CURLOPT_UPLOAD, 1L);
            SetOption(curl_, handle, CURLOPT_INFILESIZE_LARGE, bodyLength);
        } else {
            SetOption(curl_, handle, CURLOPT_POST, 1L);
            SetOption(curl_, handle, CURLOPT_POSTFIELDSIZE_LARGE, bodyLength);
        }
    }
    if (request.method != HttpMethod::Get && request.method != HttpMethod::Put &&
        request.method != HttpMethod::Post)
        SetOption(curl_, handle, CURLOPT_CUSTOMREQUEST, HttpMethodName(request.method));

    auto append = [&](const std::string& line) {
        curl_slist* next = curl_.curl_slist_append(headerList_.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        headerList_.release();
        headerList_.reset(next);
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
    if (headerList_) SetOption(curl_, handle, CURLOPT_HTTPHEADER, headerList_.get());
}

HttpResponse CurlTransfer::Finish(CURLcode result) {
    if (transfer_.callbackError) std::rethrow_exception(transfer_.callbackError);
    if (result != CURLE_OK) {
        std::string detail = errorText_[0] ? errorText_ : curl_.curl_easy_strerror(result);
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        if (transfer_.overCap)
            throw HttpRequestException(HttpRequestException::Kind::Failed,
                                       "The response is larger than " + std::to_string(request_.maxResponseBytes) +
                                           " bytes: " + request_.url);
        if (result == CURLE_OPERATION_TIMEDOUT)
            throw HttpRequestException(HttpRequestException::Kind::TimedOut, "The request timed out: " + detail);
        throw HttpRequestException(HttpRequestException::Kind::Failed, "HTTP request failed: " + detail);
    }

    CURL* handle = easy_.get();
    long status = 0;
    curl_.curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer_.response.statusCode = static_cast<int>(status);
    for (auto& [name, value] : transfer_.fields) transfer_.response.headers.Add(std::move(name), std::move(value));
    char* effectiveUrl = nullptr;
    if (curl_.curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl)
        transfer_.response.url = effectiveUrl;
    return std::move(transfer_.response);
}

[[noreturn]] void ThrowMultiError(const CurlFunctions& curl, CURLMcode code) {
    throw HttpRequestException(HttpRequestException::Kind::Failed,
                               std::string("HTTP request failed: ") + curl.curl_multi_strerror(code));
}

// One request sent through the transfer loop: it owns the request and its
// easy handle; the loop completes it through the caller's scheduler.
struct LoopOperation {
    LoopOperation(HttpRequest r, std::shared_ptr<IScheduler> s)
        : request(std::move(r)), transfer(request), scheduler(std::move(s)) {}

    HttpRequest request;
    CurlTransfer transfer;
    std::shared_ptr<IScheduler> scheduler;
    // A pointer, so that the answer is handed over without a copy of its body.
    Completion<std::shared_ptr<HttpResponse>> completion;
    std::atomic<bool> cancelled{false};
    CancellationRegistration registration;
    CancellationRegistration quitRegistration;
};

// The thread that runs every asynchronous transfer of the process on one
// libcurl multi handle, so that no scheduler worker is held by a transfer
// however slow it is. Answers are posted to the scheduler of the request, so
// continuations never run on (and never hold up) the transfer thread.
// Request callbacks (body source and sink) run here.
class TransferLoop {
public:
    // Lives until the process ends: transfers in flight keep pointing at it.
    static TransferLoop& Shared() {
        static TransferLoop* const loop = new TransferLoop();
        return *loop;
    }

    void Start(std::shared_ptr<LoopOperation> operation, const CancellationToken& token) {
        std::weak_ptr<LoopOperation> weak = operation;
        auto cancel = [this, weak] {
            if (auto held = weak.lock()) {
                held->cancelled = true;
                curl_.curl_multi_wakeup(multi_);
            }
        };
        operation->registration = token.Register(cancel);
        operation->quitRegistration = AppLifecycle::QuitToken().Register(cancel);
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(operation));
        }
        curl_.curl_multi_wakeup(multi_);
    }

private:
    // Throws HttpRequestException when libcurl cannot be loaded.
    TransferLoop() : curl_(Curl()), multi_(curl_.curl_multi_init()) {
        if (!multi_) throw HttpRequestException(HttpRequestException::Kind::Failed, "libcurl cannot start its transfers");
        std::thread([this] { Run(); }).detach();
    }

    static void Complete(const std::shared_ptr<LoopOperation>& operation, std::shared_ptr<HttpResponse> response,
                         std::exception_ptr error) {
        operation->registration.Unregister();
        operation->quitRegistration.Unregister();
        // The operation goes with the posted work: a scheduler that drops it
        // breaks the completion instead of stranding the awaiter.
        operation->scheduler->Post([operation, response = std::move(response), error]() {
            if (error)
                operation->completion.TrySetException(error);
            else
                operation->completion.TrySetResult(response);
        });
    }

    void Finish(CURL* handle, CURLcode result) {
        auto found = active_.find(handle);
        if (found == active_.end()) return;
        std::shared_ptr<LoopOperation> operation = std::move(found->second);
        active_.erase(found);
        curl_.curl_multi_remove_handle(multi_, handle);
        try {
            auto response = std::make_shared<HttpResponse>(operation->transfer.Finish(result));
            Complete(operation, std::move(response), nullptr);
        } catch (...) {
            Complete(operation, nullptr, std::current_exception());
        }
    }

    void Fail(std::shared_ptr<LoopOperation> operation, std::exception_ptr error) {
        CURL* handle = operation->transfer.Handle();
        if (active_.erase(handle) != 0) curl_.curl_multi_remove_handle(multi_, handle);
        Complete(operation, nullptr, std::move(error));
    }

    void Run() {
        for (;;) {
            std::vector<std::shared_ptr<LoopOperation>> incoming;
            {
                std::lock_guard lock(mutex_);
                incoming.swap(incoming_);
            }
            for (auto& operation : incoming) {
                CURL* handle = operation->transfer.Handle();
                CURLMcode added = curl_.curl_multi_add_handle(multi_, handle);
                if (added != CURLM_OK) {
                    try {
                        ThrowMultiError(curl_, added);
                    } catch (...) {
                        Complete(operation, nullptr, std::current_exception());
                    }
                    continue;
                }
                active_.emplace(handle, std::move(operation));
            }

            std::vector<std::shared_ptr<LoopOperation>> cancelled;
            for (const auto& [handle, operation] : active_)
                if (operation->cancelled) cancelled.push_back(operation);
            for (auto& operation : cancelled)
                Fail(std::move(operation), std::make_exception_ptr(OperationCanceledException()));

            int running = 0;
            CURLMcode performed = curl_.curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_.curl_multi_info_read(multi_, &left))
                if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
            if (performed != CURLM_OK) {
                // The multi handle itself failed: every transfer on it ends.
                std::vector<std::shared_ptr<LoopOperation>> all;
                for (auto& [handle, operation] : active_) all.push_back(operation);
                for (auto& operation : all) {
                    try {
                        ThrowMultiError(curl_, performed);
                    } catch (...) {
                        Fail(std::move(operation), std::current_exception());
                    }
                }
            }
            curl_.curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    const CurlFunctions& curl_;
    CURLM* const multi_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<LoopOperation>> incoming_;
    std::map<CURL*, std::shared_ptr<LoopOperation>> active_;  // the loop thread's own
};

}  // namespace

HttpResponse HttpClient::Send(const HttpRequest& request, CancellationToken token) {
    token.ThrowIfCancellationRequested();
    CurlTransfer transfer(request);
    CURL* handle = transfer.Handle();
    const CurlFunctions& curl = transfer.Functions();

    // A multi handle of its own lets a cancellation wake the transfer at once.
    auto cancel = std::make_shared<CancelState>();
    CURLM* multi = curl.curl_multi_init();
    if (!multi) throw HttpRequestException(HttpRequestException::Kind::Failed, "libcurl cannot create a request");
    cancel->multi = multi;
    // The table is the library's, which is never closed.
    auto wake = [cancel, functions = &curl] {
        std::lock_guard lock(cancel->mutex);
        cancel->requested = true;
        if (cancel->multi) functions->curl_multi_wakeup(cancel->multi);
    };
    auto registration = token.Register(wake);
    // The app's quit ends every transfer, however long its own time-outs.
    auto quitRegistration = AppLifecycle::QuitToken().Register(wake);

    CURLcode result = CURLE_OK;
    bool finished = false;
    CURLMcode multiError = curl.curl_multi_add_handle(multi, handle);
    while (multiError == CURLM_OK && !cancel->requested) {
        int running = 0;
        multiError = curl.curl_multi_perform(multi, &running);
        if (multiError != CURLM_OK) break;
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl.curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
            finished = true;
            break;
        }
        multiError = curl.curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    registration.Unregister();
    quitRegistration.Unregister();
    {
        std::lock_guard lock(cancel->mutex);
        cancel->multi = nullptr;
    }
    curl.curl_multi_remove_handle(multi, handle);
    curl.curl_multi_cleanup(multi);

    if (!finished && cancel->requested) throw OperationCanceledException();
    if (multiError != CURLM_OK) ThrowMultiError(curl, multiError);
    return transfer.Finish(result);
}

// ---- the asynchronous client --------------------------------------------------

HttpClient::HttpClient(std::shared_ptr<IScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

Task<HttpResponse> HttpClient::SendAsync(HttpRequest request, CancellationToken token) {
    token.ThrowIfCancellationRequested();
    std::shared_ptr<IScheduler> scheduler = scheduler_ ? scheduler_ : AppEnvironment::Current().SchedulerPtr();
    if (scheduler->RunsOnVirtualTime()) {
        // A test drives the scheduler: the transfer is one of its work items.
        co_await SwitchTo(*scheduler);
        co_return Send(request, token);
    }
    auto operation = std::make_shared<LoopOperation>(std::move(request), scheduler);
    Task<std::shared_ptr<HttpResponse>> answered = operation->completion.GetTask();
    TransferLoop::Shared().Start(std::move(operation), token);
    std::shared_ptr<HttpResponse> response = co_await std::move(answered);
    co_return std::move(*response);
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
