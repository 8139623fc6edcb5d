#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/HttpClient.h"
#include "platform/LoopbackRedirect.h"
#include "platform/SystemBrowser.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

int Get(const std::string& url) { return HttpClient::Send(HttpRequest(HttpMethod::Get, url)).statusCode; }

TEST(LoopbackRedirectTest, OnlyTheAnswerWithTheSignInsStateIsTakenAndOnlyOnce) {
    Testing::TestEnvironment env;
    LoopbackRedirectListener listener(env.SchedulerPtr());
    const std::string uri = listener.RedirectUri();
    ASSERT_EQ(uri.rfind("http://127.0.0.1:", 0), 0u);
    Task<LoopbackRedirectListener::Parameters> answer = listener.WaitAsync("s1", {});

    EXPECT_EQ(Get(uri + "?code=forged&state=other"), 400);
    EXPECT_EQ(Get(uri + "?code=forged"), 400);
    EXPECT_EQ(Get(uri + "favicon.ico"), 404);
    env.Scheduler().RunReady();
    EXPECT_FALSE(answer.IsDone());

    EXPECT_EQ(Get(uri + "?code=c%2B1&state=s1"), 200);
    LoopbackRedirectListener::Parameters parameters = env.Run(answer);
    EXPECT_EQ(parameters.at("code"), "c+1");
    EXPECT_EQ(Get(uri + "?code=again&state=s1"), 410);
}

TEST(LoopbackRedirectTest, ACancelledWaitEnds) {
    Testing::TestEnvironment env;
    LoopbackRedirectListener listener(env.SchedulerPtr());
    CancellationSource source;
    Task<LoopbackRedirectListener::Parameters> answer = listener.WaitAsync("s1", source.Token());
    source.Cancel();
    EXPECT_THROW(env.Run(answer), OperationCanceledException);
    EXPECT_EQ(Get(listener.RedirectUri() + "?code=late&state=s1"), 410);
}

TEST(SystemBrowserTest, OnlyWebAddressesAreOpened) {
    XdgOpenBrowser browser;
    for (const char* address : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""})
        EXPECT_THROW(browser.Open(address), std::runtime_error) << address;
}

}  // namespace
}  // namespace Folionix
