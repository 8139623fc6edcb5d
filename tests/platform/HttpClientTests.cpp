/*
 * Checks HttpClient against a real HTTP server on the loopback address. The fixture's Send starts
 * SendAsync on a pool of two workers and blocks until the task ends, so exceptions of the transfer
 * reach the test. The server records the requests it gets, which lets a test check both what was
 * sent and that nothing was sent. Handlers can be parked on a Gate to hold a transfer open for
 * time-outs, cancellation and scheduling. Separate tests cover TLS, a hand-driven scheduler and
 * replacing the default client.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <atomic>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;
using Testing::LoopbackServer;

// Holds handlers back until the test opens it; opens itself when destroyed,
// so that the server's shutdown never waits for a parked handler.
class Gate {
public:
    ~Gate() { Open(); }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Answers whether the gate opened before the limit.
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate covers a gate that was opened before the wait began, as well as spurious
        // wake-ups. Once open, the gate stays open, so later waits return at once.
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

std::vector<uint8_t> Bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xFF = 1. A block that is lost, doubled or misplaced therefore shows up in
    // the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class HttpClientTest : public ::testing::Test {
protected:
    // Takes the request by value, so a test can change its own copy and send it again.
    HttpResponse Send(HttpRequest request, CancellationToken token = {}) {
        return SyncWait(client.SendAsync(std::move(request), token));
    }

    // Declared in this order so that the gate opens first, then the server
    // stops, then the pool joins its workers.
    std::shared_ptr<ThreadPoolScheduler> pool = std::make_shared<ThreadPoolScheduler>(2);
    HttpClient client{pool};
    LoopbackServer server;
    Gate gate;
};

struct MethodCase {
    HttpMethod method;
    const char* name;
    const char* body;
};

// HttpClientTest already derives from Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class HttpMethodTest : public HttpClientTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpMethodTest, SendsTheMethodAndBodyAndReadsTheAnswer) {
    const auto& c = GetParam();
    server.On("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 201;
        response.set_header("X-Method", request.method);
        response.set_content("got " + request.method + ":" + request.body, "text/plain");
    });
    HttpRequest request(c.method, server.Url("/echo?a=1&b=two"));
    request.SetBody(c.body);

    HttpResponse response = Send(request);

    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.reasonPhrase, "Created");
    EXPECT_EQ(response.BodyText(), std::string("got ") + c.name + ":" + c.body);
    EXPECT_EQ(response.headers.Find("x-method"), c.name);
    auto recorded = server.LastRequest();
    EXPECT_EQ(recorded.method, c.name);
    // The target must arrive with its query string unchanged.
    EXPECT_EQ(recorded.target, "/echo?a=1&b=two");
    EXPECT_EQ(recorded.body, c.body);
    if (*c.body) {
        EXPECT_EQ(recorded.Header("Content-Length"), std::to_string(std::string(c.body).size()));
        // An Expect header would ask the server for an interim answer before the body is sent,
        // costing an extra round trip.
        EXPECT_FALSE(recorded.HasHeader("Expect"));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpMethodTest,
                         ::testing::Values(MethodCase{HttpMethod::Get, "GET", ""},
                                           MethodCase{HttpMethod::Put, "PUT", "put body"},
                                           MethodCase{HttpMethod::Put, "PUT", ""},
                                           MethodCase{HttpMethod::Post, "POST", "{\"a\":1}"},
                                           MethodCase{HttpMethod::Patch, "PATCH", "{\"name\":\"x\"}"},
                                           MethodCase{HttpMethod::Delete, "DELETE", ""}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. PUT occurs twice, so its cases become PUT and
                             // PUTWithBody.
                             return std::string(info.param.name) + (*info.param.body ? "WithBody" : "");
                         });

TEST_F(HttpClientTest, HeadersTravelBothWaysAndLookUpIgnoresCase) {
    server.On("/h", [](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Echo", request.get_header_value("authorization"));
        response.set_header("Set-Cookie", "a=1");
        // The second call adds another Set-Cookie field beside the first. Such fields must stay
        // separate, so FindAll has to return two values in the order received.
        response.set_header("Set-Cookie", "b=2");
        response.set_content("", "text/plain");
    });
    HttpRequest request(HttpMethod::Get, server.Url("/h"));
    request.headers.Add("Authorization", "Bearer token-1");
    request.headers.Add("Cache-Control", "no-cache");
    request.headers.Add("If-Modified-Since", "Mon, 27 Mar 1972 00:00:00 GMT");

    HttpResponse response = Send(request);

    auto recorded = server.LastRequest();
    EXPECT_EQ(recorded.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(recorded.Header("If-Modified-Since"), "Mon, 27 Mar 1972 00:00:00 GMT");
    EXPECT_EQ(response.headers.Find("X-ECHO"), "Bearer token-1");
    EXPECT_EQ(response.headers.Find("x-echo"), "Bearer token-1");
    EXPECT_EQ(response.headers.FindAll("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(response.headers.Find("X-Absent"), std::nullopt);
}

TEST_F(HttpClientTest, AnUnsuccessfulStatusIsAnAnswerNotAnError) {
    server.Respond("/missing-html", 404, "<html><body>gone</body></html>", "text/html");

    // This path has no handler, so the server itself answers 404.
    HttpResponse unknownPath = Send(HttpRequest(HttpMethod::Get, server.Url("/nowhere")));
    HttpResponse html = Send(HttpRequest(HttpMethod::Get, server.Url("/missing-html")));

    EXPECT_EQ(unknownPath.statusCode, 404);
    EXPECT_FALSE(unknownPath.IsSuccessStatusCode());
    EXPECT_EQ(html.statusCode, 404);
    EXPECT_EQ(html.BodyText(), "<html><body>gone</body></html>");
    EXPECT_EQ(html.headers.Find("Content-Type"), "text/html");
    try {
        // SendAsync returns a 404 as an ordinary response. Only this explicit call turns it into
        // an exception, which carries the status.
        html.EnsureSuccessStatusCode();
        FAIL() << "a 404 passed EnsureSuccessStatusCode";
    } catch (const HttpRequestException& error) {
        EXPECT_EQ(error.ErrorKind(), HttpRequestException::Kind::Status);
        EXPECT_EQ(error.StatusCode(), 404);
    }
    server.Respond("/ok", 204, "");
    EXPECT_NO_THROW(Send(HttpRequest(HttpMethod::Get, server.Url("/ok"))).EnsureSuccessStatusCode());
}

TEST_F(HttpClientTest, StreamsAResponseBodyToTheSink) {
    const auto content = Bytes(3 * 1024 * 1024 + 17);
    server.On("/big", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&](size_t offset, httplib::DataSink& sink) {
                                                  // The content is 3145745 bytes, so it goes out as 31
                                                  // chunks of 100000 and a last one of 45745. done()
                                                  // is called with that last chunk and ends the
                                                  // chunked body.
                                                  size_t n = std::min<size_t>(100000, content.size() - offset);
                                                  sink.write(reinterpret_cast<const char*>(content.data() + offset), n);
                                                  if (offset + n == content.size()) sink.done();
                                                  return true;
                                              });
    });
    std::vector<uint8_t> received;
    int pieces = 0;
    HttpRequest request(HttpMethod::Get, server.Url("/big"));
    request.maxResponseBytes = 1024;  // caps only bodies kept in memory
    request.responseSink = [&](const uint8_t* data, size_t size) {
        received.insert(received.end(), data, data + size);
        ++pieces;
    };

    HttpResponse response = Send(request);

    EXPECT_EQ(response.statusCode, 200);
    // With a sink set, the bytes go only there. The response keeps the status and headers but no
    // body.
    EXPECT_TRUE(response.body.empty());
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(received, content);
}

TEST_F(HttpClientTest, StreamsARequestBodyFromTheSource) {
    server.On("/upload", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 202;
        response.set_content(std::to_string(request.body.size()), "text/plain");
    });
    const auto content = Bytes(1024 * 1024 + 5);
    for (bool announceLength : {true, false}) {
        SCOPED_TRACE(announceLength ? "with Content-Length" : "chunked");
        size_t offset = 0;
        HttpRequest request(HttpMethod::Put, server.Url("/upload"));
        if (announceLength) {
            request.headers.Add("Content-Length", std::to_string(content.size()));
            // The end of a Content-Range is inclusive: 1048581 bytes run from 0 to 1048580.
            request.headers.Add("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" +
                                                     std::to_string(content.size()));
        }
        request.bodySource = [&](uint8_t* buffer, size_t room) {
            // Hands out at most 10000 bytes a call, so the client must ask at least 105 times.
            // When the content is used up, n is 0, which tells the client that the body has ended.
            // Without an announced length that is the only sign of the end.
            size_t n = std::min({room, content.size() - offset, size_t(10000)});
            std::copy_n(content.data() + offset, n, buffer);
            offset += n;
            return n;
        };

        HttpResponse response = Send(request);

        EXPECT_EQ(response.statusCode, 202);
        auto recorded = server.LastRequest();
        EXPECT_EQ(recorded.body, AsText(content));
        if (announceLength) {
            EXPECT_EQ(recorded.Header("Content-Length"), std::to_string(content.size()));
            EXPECT_EQ(recorded.Header("Content-Range"), "bytes 0-1048580/1048581");
        } else {
            EXPECT_EQ(recorded.Header("Transfer-Encoding"), "chunked");
        }
    }
}

TEST_F(HttpClientTest, ALargePostBodyIsNotSentAsAForm) {
    server.On("/post", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::to_string(request.body.size()), "text/plain");
    });
    HttpRequest request(HttpMethod::Post, server.Url("/post"));
    // cpp-httplib limits form-encoded bodies much more tightly than others by default, so a body
    // of this size also shows that no form content type was added on the way.
    request.body = Bytes(20000);

    HttpResponse response = Send(request);

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.BodyText(), "20000");
    EXPECT_FALSE(server.LastRequest().HasHeader("Content-Type"));
}

TEST_F(HttpClientTest, ExceptionsOfTheCallersCallbacksEndTheRequest) {
    server.Respond("/data", 200, std::string(5000, 'x'));
    server.Respond("/upload", 200, "");

    HttpRequest download(HttpMethod::Get, server.Url("/data"));
    download.responseSink = [](const uint8_t*, size_t) { throw std::runtime_error("disk full"); };
    HttpRequest upload(HttpMethod::Put, server.Url("/upload"));
    // The return type must be written out, because a lambda that only throws would be deduced as
    // returning void and would not fit the source's signature.
    upload.bodySource = [](uint8_t*, size_t) -> size_t { throw std::runtime_error("file gone"); };

    // The inner catch checks the message and rethrows, and the outer macro then checks the type.
    // The type alone would not show that the caller's own exception came through.
    EXPECT_THROW(
        {
            try {
                Send(download);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(
        {
            try {
                Send(upload);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "file gone");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(HttpClientTest, ABodyOverTheCapFailsTheRequest) {
    server.Respond("/big", 200, std::string(100, 'x'));
    HttpRequest request(HttpMethod::Get, server.Url("/big"));
    request.maxResponseBytes = 99;
    EXPECT_THROW(Send(request), HttpRequestException);
    // The cap is inclusive: a body of 100 bytes fails at 99 and passes at 100.
    request.maxResponseBytes = 100;
    EXPECT_EQ(Send(request).body.size(), 100u);
}

TEST_F(HttpClientTest, FollowsRedirectsWithinTheLimit) {
    server.On("/old", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.Url("/new"), 302);
        response.set_header("X-Hop", "old");
    });
    server.Respond("/new", 200, "here");
    server.On("/loop", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.Url("/loop"), 302);
    });

    HttpResponse followed = Send(HttpRequest(HttpMethod::Get, server.Url("/old")));
    EXPECT_EQ(followed.statusCode, 200);
    EXPECT_EQ(followed.BodyText(), "here");
    // The response reports the address that finally answered, not the one requested.
    EXPECT_EQ(followed.url, server.Url("/new"));
    EXPECT_FALSE(followed.headers.Contains("X-Hop")) << "headers are those of the last answer";

    HttpRequest notFollowed(HttpMethod::Get, server.Url("/old"));
    // With a limit of 0 the redirect is itself the answer. With a positive limit, as in the loop
    // below, going past it is an error.
    notFollowed.maxRedirects = 0;
    HttpResponse redirect = Send(notFollowed);
    EXPECT_EQ(redirect.statusCode, 302);
    EXPECT_EQ(redirect.headers.Find("location"), server.Url("/new"));

    // Drops the requests recorded above, so that the count covers only the loop.
    server.ClearRequests();
    HttpRequest loop(HttpMethod::Get, server.Url("/loop"));
    loop.maxRedirects = 3;
    EXPECT_THROW(Send(loop), HttpRequestException);
    // One original request and three followed redirects make 4. The fourth answer is again a
    // redirect, and it fails the request instead of being followed.
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttp) {
    server.On("/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file:///etc/passwd", 302);
    });
    EXPECT_THROW(Send(HttpRequest(HttpMethod::Get, "file:///etc/passwd")), HttpRequestException);
    EXPECT_THROW(Send(HttpRequest(HttpMethod::Get, "ftp://127.0.0.1/")), HttpRequestException);
    // The scheme must be checked again after a redirect, not only on the address the caller gave.
    EXPECT_THROW(Send(HttpRequest(HttpMethod::Get, server.Url("/to-file"))), HttpRequestException);
}

TEST_F(HttpClientTest, RefusesHeaderTextWithLineBreaks) {
    HttpRequest request(HttpMethod::Get, server.Url("/"));
    // Written out as it stands, this value would end its own line and start a second header.
    request.headers.Add("X-Name", "value\r\nX-Injected: 1");
    try {
        Send(request);
        ADD_FAILURE() << "a header with a line break was sent";
    } catch (const std::invalid_argument& error) {
        // The message names the header so that the caller can find it, and leaves out the value.
        EXPECT_NE(std::string(error.what()).find("X-Name"), std::string::npos);
        EXPECT_EQ(std::string(error.what()).find("value"), std::string::npos) << "values may be credentials";
    }
    // The check must come before anything reaches the network.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpClientTest, ATimeOutEndsAnUnansweredRequest) {
    server.On("/slow", [&](const httplib::Request&, httplib::Response& response) {
        // Waits up to 2 s, ten times the request's limit, so the answer cannot arrive first. If
        // the client ends sooner, the fixture's gate releases the handler at teardown.
        gate.Wait(2s);
        response.set_content("late", "text/plain");
    });
    HttpRequest request(HttpMethod::Get, server.Url("/slow"));
    request.timeout = 200ms;
    try {
        Send(request);
        FAIL() << "the request did not time out";
    } catch (const HttpRequestException& error) {
        EXPECT_EQ(error.ErrorKind(), HttpRequestException::Kind::TimedOut);
    }
}

TEST_F(HttpClientTest, CancellationEndsARunningRequest) {
    std::promise<void> entered;
    server.On("/parked", [&](const httplib::Request&, httplib::Response& response) {
        entered.set_value();
        gate.Wait(10s);
        response.set_content("late", "text/plain");
    });
    CancellationSource source;
    auto task = client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/parked")), source.Token());
    // Waits until the handler is running. A cancellation before that could stop the request before
    // it was sent, which is a different case.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    source.Cancel();

    EXPECT_THROW(SyncWait(task), OperationCanceledException);
    // Releases the handler now instead of leaving it parked for up to 10 s.
    gate.Open();
}

// Two transfers that wait for their answers on a pool of two leave both
// workers free for other work.
TEST_F(HttpClientTest, WaitingTransfersHoldNoWorkerOfTheScheduler) {
    std::atomic<int> entered{0};
    server.On("/slow", [&](const httplib::Request&, httplib::Response& response) {
        ++entered;
        // Longer than the 10 s wait for the posted work below. A shorter limit could let the
        // transfers finish and free a worker, hiding the fault this test looks for.
        gate.Wait(20s);
        response.set_content("slow", "text/plain");
    });
    // The transfers start without being awaited: the loop below sees both requests arrive before
    // any SyncWait.
    auto first = client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/slow")));
    auto second = client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/slow")));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (entered.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(entered.load(), 2);

    std::promise<void> ran;
    // Both transfers are parked at this point. If each held one of the two workers, this work
    // could not run and the wait would expire.
    pool->Post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready) << "a transfer holds a worker";

    gate.Open();
    EXPECT_EQ(SyncWait(first).BodyText(), "slow");
    EXPECT_EQ(SyncWait(second).BodyText(), "slow");

    // The answer continues on the client's scheduler, not on the transfer thread.
    auto continuesOnThePool = [&]() -> Task<bool> {
        // The gate is open by now, so the handler answers at once. What matters is the thread on
        // which the coroutine resumes.
        co_await client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/slow")));
        co_return pool->IsWorkerThread();
    };
    // The coroutine reaches its captures through the closure object, which therefore has to live
    // until the task is done.
    EXPECT_TRUE(SyncWait(continuesOnThePool()));
}

TEST_F(HttpClientTest, ConcurrentTransfersEachGetTheirOwnAnswer) {
    server.On("/n", [](const httplib::Request& request, httplib::Response& response) {
        // Echoes the request's own number, so an answer delivered to the wrong task shows up as a
        // wrong body.
        response.set_content(request.get_param_value("i"), "text/plain");
    });
    std::vector<Task<HttpResponse>> tasks;
    for (int i = 0; i < 24; ++i)
        tasks.push_back(client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/n?i=" + std::to_string(i)))));
    CancellationSource source;
    auto dropped = client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/n?i=x")), source.Token());
    source.Cancel();
    // Cancelling the extra request must not disturb the 24 others that are in flight beside it.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(SyncWait(tasks[i]).BodyText(), std::to_string(i));
    try {
        SyncWait(dropped);
        // It may have been answered before the cancellation reached it.
    } catch (const OperationCanceledException&) {
    }
}

TEST_F(HttpClientTest, AnAlreadyCancelledTokenSendsNothing) {
    CancellationSource source;
    source.Cancel();
    EXPECT_THROW(Send(HttpRequest(HttpMethod::Get, server.Url("/")), source.Token()), OperationCanceledException);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpClientTest, ARefusedConnectionIsARequestError) {
    std::string closedUrl;
    {
        LoopbackServer gone;
        // The server is destroyed at the end of this block, which leaves an address whose port
        // nobody listens on.
        closedUrl = gone.Url("/");
    }
    try {
        Send(HttpRequest(HttpMethod::Get, closedUrl));
        FAIL() << "a closed port answered";
    } catch (const HttpRequestException& error) {
        // Failed sets a connection that never came about apart from TimedOut and from Status,
        // which stands for an answer with an error code.
        EXPECT_EQ(error.ErrorKind(), HttpRequestException::Kind::Failed);
    }
}

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void WriteSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // In a helper, ASSERT leaves only the helper and the calling test goes on. The caller's
    // is_valid check then stops it.
    ASSERT_NE(key, nullptr);
    X509* certificate = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from an hour ago to an hour ahead, so the dates give no reason for a refusal.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer and subject are the same name, which together with signing by its own key makes the
    // certificate self-signed. The name belongs to the certificate and is not freed separately.
    X509_set_issuer_name(certificate, name);
    // The signature covers the fields set above, so signing has to come last.
    ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
    FILE* out = std::fopen(certificatePath.c_str(), "wb");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen(keyPath.c_str(), "wb");
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // password.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

TEST(HttpClientTlsTest, AnUntrustedCertificateIsRefused) {
    Testing::TempFolder folder;
    std::string certificate = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
    WriteSelfSignedCertificate(certificate, key);
    httplib::SSLServer server(certificate.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("secret", "text/plain"); });
    // Binding first makes the port known before the thread starts. listen_after_bind then blocks
    // that thread until stop is called.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread loop([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    try {
        HttpClient::Send(HttpRequest(HttpMethod::Get, "https://127.0.0.1:" + std::to_string(port) + "/"));
        ADD_FAILURE() << "a self-signed certificate was trusted";
    } catch (const HttpRequestException& error) {
        // Asks for the word in the message, because a refused connection would also raise
        // HttpRequestException.
        EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }

    // stop must come before join, since the listening thread returns only after it.
    server.stop();
    loop.join();
}

TEST(HttpClientSchedulingTest, TheTransferRunsOnTheGivenScheduler) {
    LoopbackServer server;
    server.Respond("/a", 200, "{}", "application/json");
    auto scheduler = std::make_shared<ManualScheduler>();
    HttpClient client(scheduler);

    auto task = client.SendAsync(HttpRequest(HttpMethod::Get, server.Url("/a")));
    EXPECT_FALSE(task.IsDone());
    // SendAsync has only queued its work so far, and this scheduler runs nothing until
    // RunUntilDone drives it.
    EXPECT_EQ(server.RequestCount(), 0u) << "nothing is sent before the scheduler runs the work";

    EXPECT_EQ(RunUntilDone(*scheduler, task).BodyText(), "{}");
}

class FakeClient final : public IHttpClient {
public:
    Task<HttpResponse> SendAsync(HttpRequest request, CancellationToken) override {
        HttpResponse response;
        // An unusual status, so the test can tell this client's answer from a real one.
        response.statusCode = 418;
        response.url = request.url;
        co_return response;
    }
};

TEST(HttpClientDefaultTest, AnInstalledClientServesUntilReplaced) {
    auto original = HttpClient::Default();
    ASSERT_NE(original, nullptr);
    auto fake = std::make_shared<FakeClient>();

    auto previous = HttpClient::SetDefault(fake);
    EXPECT_EQ(previous, original);
    // The fake's coroutine awaits nothing, so its result can be read straight after the call.
    EXPECT_EQ(HttpClient::Default()->SendAsync(HttpRequest(HttpMethod::Get, "http://x/")).Result().statusCode, 418);

    // The default client is shared by the whole process, so the real one must be put back for the
    // tests that follow.
    HttpClient::SetDefault(previous);
    EXPECT_EQ(HttpClient::Default(), original);
}

}  // namespace
}  // namespace Folionix
