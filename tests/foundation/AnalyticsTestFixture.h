#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/LmzNews.h"
#include "foundation/NetworkConnection.h"
#include "foundation/PageCommands.h"
#include "foundation/Settings.h"
#include "platform/HttpClient.h"
#include "platform/NetworkInformation.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix::Testing {

// An HTTP client that records every request and answers a set response (or
// fails like a network without the server) at once.
class FakeHttpClient final : public IHttpClient {
public:
    Task<HttpResponse> SendAsync(HttpRequest request, CancellationToken) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(request.url);
        if (failing_)
            return Task<HttpResponse>::FromException(std::make_exception_ptr(
                HttpRequestException(HttpRequestException::Kind::Failed, "Couldn't connect to server")));
        return Task<HttpResponse>::FromResult(response_);
    }

    void Answer(std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        response_ = HttpResponse{};
        response_.statusCode = status;
        response_.body.assign(body.begin(), body.end());
        failing_ = false;
    }
    void Fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }
    std::vector<std::string> Urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    mutable std::mutex mutex_;
    HttpResponse response_;
    bool failing_ = false;
    std::vector<std::string> urls_;
};

// A fresh action log on virtual time for each test: a test environment (the
// ManualScheduler is also the clock), a free network, a recording page sink,
// and the log, its configuration and the reading state reset before and after.
class AnalyticsTest : public ::testing::Test {
protected:
    AnalyticsTest() {
        previousNetwork_ = NetworkInformation::Install(network_);
        NetworkConnection::Reset();
        NetworkConnection::Refresh();
        previousSink_ = PageCommands::SetSink([this](std::string_view command) {
            std::lock_guard lock(commandsMutex_);
            commands_.emplace_back(command);
        });
        Analytics::Reset();
    }

    ~AnalyticsTest() override {
        Analytics::Reset();
        if (installedHttp_) HttpClient::SetDefault(previousHttp_);
        PageCommands::SetSink(previousSink_);
        NetworkInformation::Install(previousNetwork_);
        NetworkConnection::Reset();
    }

    void SetNetwork(NetworkLevel level) {
        network_->SetLevel(level);
        NetworkConnection::Refresh();
    }

    // Answers every exchange with the body through a fake client.
    FakeHttpClient& UseFakeHttp(std::string body = "{}", int status = 200) {
        if (!installedHttp_) {
            previousHttp_ = HttpClient::SetDefault(fakeHttp_);
            installedHttp_ = true;
        }
        fakeHttp_->Answer(std::move(body), status);
        return *fakeHttp_;
    }

    void SetEndpoint(const std::string& address) { Settings::SetString("analytics_endpoint", address, ""); }

    // Makes the body the current remote configuration.
    std::shared_ptr<LmzNews> Configure(std::string body) {
        SetEndpoint("https://stats.example.com/a");
        UseFakeHttp(std::move(body));
        return env_.Run(Analytics::SendAsync(""));
    }

    std::vector<std::string> Commands() const {
        std::lock_guard lock(commandsMutex_);
        return commands_;
    }

    ManualScheduler& Scheduler() const { return env_.Scheduler(); }
    void Advance(std::chrono::milliseconds span) { env_.Scheduler().AdvanceBy(span); }

    TestEnvironment env_;
    std::shared_ptr<FakeNetworkInformation> network_ = std::make_shared<FakeNetworkInformation>(NetworkLevel::Free);

private:
    std::shared_ptr<INetworkInformation> previousNetwork_;
    PageCommands::Sink previousSink_;
    std::shared_ptr<FakeHttpClient> fakeHttp_ = std::make_shared<FakeHttpClient>();
    std::shared_ptr<IHttpClient> previousHttp_;
    bool installedHttp_ = false;
    mutable std::mutex commandsMutex_;
    std::vector<std::string> commands_;
};

}  // namespace Folionix::Testing
