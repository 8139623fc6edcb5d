/*
 * Exercises a browser sign-in from both ends: a local HTTP listener that waits for the redirect,
 * and the launchers that open an address. The listener cases send real requests with a blocking
 * helper and then run the environment's scheduler to see whether the waiting task finished. The
 * launcher cases check which addresses are refused and exactly which arguments a started program
 * receives.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/LoopbackRedirect.h"
#include "platform/SystemBrowser.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

int Get(const std::string& url) { return HttpClient::Send(HttpRequest(HttpMethod::Get, url)).statusCode; }

TEST(LoopbackRedirectTest, OnlyTheAnswerWithTheSignInsStateIsTakenAndOnlyOnce) {
    Testing::TestEnvironment env;
    LoopbackRedirectListener listener(env.SchedulerPtr());
    const std::string uri = listener.RedirectUri();
    // A result of 0 from rfind with start position 0 means the address begins with this prefix;
    // the port after it is left open.
    ASSERT_EQ(uri.rfind("http://127.0.0.1:", 0), 0u);
    Task<LoopbackRedirectListener::Parameters> answer = listener.WaitAsync("s1", {});

    // A wrong state, a missing state and an unrelated path are refused with their own status
    // codes, and none of them may end the wait.
    EXPECT_EQ(Get(uri + "?code=forged&state=other"), 400);
    EXPECT_EQ(Get(uri + "?code=forged"), 400);
    EXPECT_EQ(Get(uri + "favicon.ico"), 404);
    // Runs whatever is queued first, so a task completed by one of the refused requests would show
    // up as done here.
    env.Scheduler().RunReady();
    EXPECT_FALSE(answer.IsDone());

    // The code is percent-encoded, so c%2B1 must reach the caller as c+1.
    EXPECT_EQ(Get(uri + "?code=c%2B1&state=s1"), 200);
    LoopbackRedirectListener::Parameters parameters = env.Run(answer);
    EXPECT_EQ(parameters.at("code"), "c+1");
    // The state is right, but the answer was already taken, so the listener replies 410 instead of
    // delivering a second one.
    EXPECT_EQ(Get(uri + "?code=again&state=s1"), 410);
}

TEST(LoopbackRedirectTest, ACancelledWaitEnds) {
    Testing::TestEnvironment env;
    LoopbackRedirectListener listener(env.SchedulerPtr());
    CancellationSource source;
    Task<LoopbackRedirectListener::Parameters> answer = listener.WaitAsync("s1", source.Token());
    source.Cancel();
    EXPECT_THROW(env.Run(answer), OperationCanceledException);
    // The listener still answers after the cancel, and a late redirect with the matching state
    // gets the same 410 as a repeated one.
    EXPECT_EQ(Get(listener.RedirectUri() + "?code=late&state=s1"), 410);
}

TEST(SystemBrowserTest, OnlyWebAddressesAreOpened) {
    XdgOpenBrowser browser;
    CommandBrowser command("true");
    // The second entry would be read as an option by a launched program, and the empty one names
    // nothing to open.
    for (const char* address : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""}) {
        EXPECT_THROW(browser.Open(address), std::runtime_error) << address;
        EXPECT_THROW(command.Open(address), std::runtime_error) << address;
    }
    // A command of blanks has no program name in it, so construction itself fails.
    EXPECT_THROW(CommandBrowser("  "), std::invalid_argument);
}

// The user's command runs as written, split at spaces and without a shell,
// so an address full of shell characters is one argument and nothing else.
TEST(SystemBrowserTest, ACommandBrowserRunsTheProgramWithTheAddressLast) {
    Testing::TempFolder temp;
    const std::filesystem::path script = temp / "browser.sh";
    const std::filesystem::path opened = temp / "opened";
    // The script writes each argument followed by a bar to a side file, then renames it, so the
    // awaited file appears with its full content.
    FileSystem::WriteFileAtomic(script, std::string_view("#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.part\" && mv \"$0.part\" \"" +
                                                          opened.string() + "\"\n"));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The double space, the tab and the trailing space must not produce empty arguments.
    CommandBrowser browser(script.string() + "  --new-window\t-x ");
    EXPECT_EQ(browser.Command(), (std::vector<std::string>{script.string(), "--new-window", "-x"}));
    const std::string address = "http://127.0.0.1:1/authorize?a=1&b=$(id);x|y";
    browser.Open(address);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The program runs as a separate process, so its result is polled for, up to ten seconds.
    while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(opened));
    EXPECT_EQ(FileSystem::ReadFile(opened), "--new-window|-x|" + address + "|");
}

}  // namespace
}  // namespace Folionix
