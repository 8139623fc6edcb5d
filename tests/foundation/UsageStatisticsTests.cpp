/*
 * Follows usage counts through a full exchange: codes and values logged through static Analytics
 * functions become a query string, go out by GET, and the JSON answer becomes the current LmzNews
 * and changes what is counted and when. That state is shared, so the order matters: set the
 * answer, log, run the report, then compare the target the server saw with what BuildQuery still
 * holds. A null result can mean a failed exchange or a report not sent; the request count and
 * "err_a" tell them apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Analytics.h"
#include "foundation/AppVersion.h"
#include "foundation/LmzNews.h"
#include "foundation/Settings.h"
#include "tests/foundation/AnalyticsTestFixture.h"
#include "tests/support/LoopbackServer.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;
using Testing::LoopbackServer;

const std::string Version = "/a?v=" + std::string(AppPackageVersion);

// The exchange against a real HTTP server on the loopback interface.
class UsageStatisticsTest : public Testing::AnalyticsTest {
public:
    using AnalyticsTest::SetEndpoint;

protected:
    UsageStatisticsTest() { SetEndpoint(server_.Url("/a")); }

public:
    // Sets what "/a" answers from now on, in place of any earlier answer. Public, like
    // SetEndpoint, because the FailureCase lambdas call it from outside the class.
    void Answer(std::string body, int status = 200, std::string type = "application/json") {
        server_.Respond("/a", status, std::move(body), std::move(type));
    }

protected:
    // Runs the report to its end. Null means that nothing was sent or that the exchange failed;
    // resetStart restarts the pause clock even when nothing goes out.
    std::shared_ptr<LmzNews> Report(bool resetStart = false) { return env_.Run(Analytics::ReportAsync(resetStart)); }

    // Diagnostics print the ring as "1:c11; 2:c10; ", so the colon and semicolon force a match of
    // the whole code: "c1" is not found in "c11".
    bool Logged(std::string_view code) {
        return GetDiagnostics().find(":" + std::string(code) + ";") != std::string::npos;
    }
    static std::string GetDiagnostics() { return Analytics::GetDiagnostics(); }

    LoopbackServer server_;
};

// The query puts values ahead of actions, although "D" is logged last, and sums repeated actions.
// "rca" is still in this request because its exclusion arrives with the answer.
TEST_F(UsageStatisticsTest, ReportSendsTheQueryAndReadsTheConfiguration) {
    Answer(R"({"Version":"1.0.5.20","td":10,"i":3,"unknown":{"a":[1,2.5e-3]},"nostat":["rca"]})");
    Analytics::LogAction("rca");
    Analytics::LogAction("rca");
    Analytics::LogAction("fvbi");
    Analytics::LogValue("D", 7);

    auto news = Report(true);

    ASSERT_EQ(server_.RequestCount(), 1u);
    auto request = server_.LastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, Version + "&D=7&rca=2&fvbi=1");
    EXPECT_EQ(request.Header("If-Modified-Since"), "Mon, 27 Mar 1972 00:00:00 GMT");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");

    ASSERT_NE(news, nullptr);
    EXPECT_EQ(LmzNews::Current(), news);
    EXPECT_EQ(news->VersionPart1(), 1);
    EXPECT_EQ(news->VersionPart2(), 0);
    EXPECT_EQ(news->VersionPart3(), 5);
    EXPECT_EQ(news->VersionPart4(), 20);
    EXPECT_EQ(news->Td(), 10);
    EXPECT_EQ(news->I(), 3);
    EXPECT_EQ(news->Lc(), -1);
    EXPECT_EQ(news->Mm(), -1);
    EXPECT_EQ(news->Rf(), -1);
    EXPECT_EQ(news->Rfd(), -1);

    // What was sent is gone; "rca" is excluded from now on, others still count.
    EXPECT_EQ(Analytics::BuildQuery(false), "");
    EXPECT_TRUE(Analytics::IsNotCounted("rca"));
    EXPECT_FALSE(Analytics::IsNotCounted("fvbi"));
    EXPECT_EQ(Analytics::Total(), 0);
}

TEST_F(UsageStatisticsTest, StarSwitchesCountingOffAndLaterAnswersKeepTheExclusions) {
    Answer(R"({"nostat":["*","rca"]})");
    Analytics::LogAction("fvbi");
    ASSERT_NE(Report(), nullptr);
    EXPECT_TRUE(Analytics::IsNotCounted("fvbi"));

    Answer(R"({"td":4})");
    ASSERT_NE(env_.Run(Analytics::SendAsync("&x=1")), nullptr);
    EXPECT_TRUE(Analytics::IsNotCounted("fvbi"));

    // Not counted: the ring and the total still see it.
    Analytics::LogAction("rca");
    EXPECT_EQ(Analytics::BuildQuery(false), "");
    EXPECT_EQ(Analytics::Total(), 1);
    EXPECT_TRUE(Logged("rca"));
    // With counting off a report sends nothing.
    server_.ClearRequests();
    // The total is 1 here, so a total above zero is not enough to get a report sent.
    EXPECT_EQ(Report(), nullptr);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(UsageStatisticsTest, EmptyOrAbsentNostatKeepsTheExclusions) {
    Answer(R"({"nostat":["rca"]})");
    ASSERT_NE(env_.Run(Analytics::SendAsync("")), nullptr);
    // An empty array, a string in place of the array and a missing field are all accepted answers,
    // and none of them clears the list.
    for (const char* body : {R"({"nostat":[]})", R"({"nostat":"rca"})", "{}"}) {
        Answer(body);
        ASSERT_NE(env_.Run(Analytics::SendAsync("")), nullptr) << body;
        EXPECT_TRUE(Analytics::IsNotCounted("rca")) << body;
    }
}

// Every way an exchange can fail: "err_a", no current configuration, and the
// counts stay for the next report.
struct FailureCase {
    const char* name;
    std::function<void(UsageStatisticsTest&)> arrange;
};

class ExchangeFailureTest : public UsageStatisticsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailureTest, KeepsTheCountsAndLogsTheError) {
    Configure("{}");  // a configuration in force before
    SetEndpoint(server_.Url("/a"));
    HttpClient::SetDefault(nullptr);
    Answer(R"({"Version":"1.0.5.20"})");
    GetParam().arrange(*this);
    Analytics::LogAction("rca");
    Analytics::LogAction("rca");

    EXPECT_EQ(Report(), nullptr);
    EXPECT_EQ(LmzNews::Current(), nullptr);
    EXPECT_TRUE(Logged("err_a"));
    // The failure is itself logged as an action, so it joins the unsent counts behind "rca" and
    // travels with the next report.
    EXPECT_EQ(Analytics::BuildQuery(false), "&rca=2&err_a=1");

    // The next report that gets through sends them.
    Answer("{}");
    SetEndpoint(server_.Url("/a"));
    server_.ClearRequests();
    ASSERT_NE(Report(), nullptr);
    EXPECT_EQ(server_.LastRequest().target, Version + "&rca=2&err_a=1");
    EXPECT_EQ(Analytics::BuildQuery(false), "");
}

// The cases break different stages. ServerError carries valid JSON, so the status alone must
// refuse it; VersionNotANumber is valid JSON with a bad third part; CutOffObject has a good "td"
// before the text ends, which must not pass for success.
INSTANTIATE_TEST_SUITE_P(
    Failures, ExchangeFailureTest,
    ::testing::Values(
        FailureCase{"HtmlAnswer", [](UsageStatisticsTest& t) { t.Answer("<html><body>Hi</body></html>", 200, "text/html"); }},
        FailureCase{"ServerError", [](UsageStatisticsTest& t) { t.Answer(R"({"td":1})", 500); }},
        FailureCase{"NotFound", [](UsageStatisticsTest& t) { t.Answer("", 404); }},
        FailureCase{"EmptyAnswer", [](UsageStatisticsTest& t) { t.Answer(""); }},
        FailureCase{"VersionNotANumber", [](UsageStatisticsTest& t) { t.Answer(R"({"Version":"1.0.x.20"})"); }},
        FailureCase{"CutOffObject", [](UsageStatisticsTest& t) { t.Answer(R"({"td":10,"lc":)"); }},
        FailureCase{"NotAnHttpAddress", [](UsageStatisticsTest& t) { t.SetEndpoint("file:///etc/passwd"); }},
        FailureCase{"ServerDown",
                    [](UsageStatisticsTest& t) {
                        std::string address;
                        {
                            // Lives just for this block: once it is gone, the address names a port
                            // where nobody listens.
                            LoopbackServer gone;
                            address = gone.Url("/a");
                        }
                        t.SetEndpoint(address);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The good fields stand before the bad "td", so this fails if values are applied while the answer
// is still being read. They take effect together or not at all.
TEST_F(UsageStatisticsTest, AnswerFailingHalfWayLeavesThePreviousThresholds) {
    Answer(R"({"minmode":5,"pause":10,"nostat":["rca"],"td":"oops"})");
    EXPECT_EQ(env_.Run(Analytics::SendAsync("")), nullptr);

    // minmode still 0, "rca" still counted, the pause threshold still 60.
    Analytics::LogAction("rca");
    Analytics::SetMode("ufs.", "large");
    Advance(3s);
    // "err_a" comes first because the failed exchange logged it. "rca" would be missing had
    // "nostat" applied, and the 3 seconds would be dropped under a minimum of 5.
    EXPECT_EQ(Analytics::BuildQuery(false), "&err_a=1&rca=1&ufs.4=3");
    // Twenty minutes lie past the refused threshold of 10 and short of the standing 60.
    Advance(20min);
    server_.ClearRequests();
    EXPECT_EQ(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(UsageStatisticsTest, ActionsLoggedDuringTheExchangeSurviveIt) {
    std::optional<bool> secondReportSentNothing;
    server_.On("/a", [&](const httplib::Request&, httplib::Response& response) {
        Analytics::LogAction("rca");
        Analytics::LogAction("fvbi");
        // A second report while this one runs must not send the same counts again.
        auto second = Analytics::ReportAsync(false);
        // The second report has to end at once, inside the handler, since the first is still
        // waiting for this answer. The left operand keeps Result from being asked of an unfinished
        // task.
        secondReportSentNothing = second.IsDone() && second.Result() == nullptr;
        response.set_content("{}", "application/json");
    });
    Analytics::LogAction("rca");
    ASSERT_NE(Report(), nullptr);
    EXPECT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(secondReportSentNothing, true);
    EXPECT_EQ(Analytics::BuildQuery(false), "&rca=1&fvbi=1");
    EXPECT_EQ(Analytics::Total(), 2);
}

// A raw "&" or "=" would split the key, so the argument is escaped byte by byte: a space gives
// %20, the bytes D0 B4 give %D0%B4, and "~" gives %7E although URLs allow it bare.
TEST_F(UsageStatisticsTest, QueryKeysAreUrlEncoded) {
    Answer("{}");
    Analytics::LogWithArgument("s.", "a b&c=\xD0\xB4/~");
    ASSERT_NE(Report(), nullptr);
    EXPECT_EQ(server_.LastRequest().target, Version + "&s.a%20b%26c%3D%D0%B4%2F%7E=1");
}

struct MinimumModeTimeCase {
    int minmode;
    const char* expected;
};

class MinimumModeTimeTest : public UsageStatisticsTest, public ::testing::WithParamInterface<MinimumModeTimeCase> {};

// The time in a mode has to exceed the minimum: 2 seconds are dropped with a minimum of 2 and kept
// as "&ufs.4=2" with a minimum of 1.
TEST_P(MinimumModeTimeTest, ModeTimesAtOrBelowTheMinimumAreLeftOut) {
    Answer(R"({"minmode":)" + std::to_string(GetParam().minmode) + "}");
    ASSERT_NE(env_.Run(Analytics::SendAsync("")), nullptr);
    Analytics::SetMode("ufs.", "large");
    Advance(2s);
    Analytics::SetMode("ufs.", std::nullopt);
    EXPECT_EQ(Analytics::BuildQuery(true), std::string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Thresholds, MinimumModeTimeTest,
                         ::testing::Values(MinimumModeTimeCase{2, ""}, MinimumModeTimeCase{1, "&ufs.4=2"}));

// With no threshold configured it is 60 minutes, and reaching it is enough: 59 sends nothing, 59 +
// 1 sends "pause=60". A call that sends nothing leaves the clock running, otherwise neither 59 + 1
// nor the later 1 + 59 would reach 60.
TEST_F(UsageStatisticsTest, PauseReportWaitsForTheThresholdAndThenForTheNextOne) {
    Answer("{}");
    Advance(59min);
    EXPECT_EQ(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    EXPECT_EQ(server_.RequestCount(), 0u);

    Advance(1min);
    EXPECT_NE(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.LastRequest().target, Version + "&pause=60");

    // The next tick does not send again: the clock restarted with the report.
    Advance(1min);
    EXPECT_EQ(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    Advance(59min);
    EXPECT_NE(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(UsageStatisticsTest, PauseThresholdComesFromTheConfigurationAndTheReportStart) {
    Answer(R"({"pause":5})");
    ASSERT_NE(env_.Run(Analytics::SendAsync("")), nullptr);
    Advance(4min);
    Report(true);  // nothing collected, but the pause clock restarts
    Advance(4min);
    server_.ClearRequests();
    // Eight minutes have passed in all, but 4 since the restart, which is below 5. One more minute
    // reaches the threshold, and the report says 5, not 9.
    EXPECT_EQ(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    Advance(1min);
    EXPECT_NE(env_.Run(Analytics::ReportPauseAsync()), nullptr);
    EXPECT_EQ(server_.LastRequest().target, Version + "&pause=5");
}

TEST_F(UsageStatisticsTest, PauseReportDropsTheModeTimeOfThePause) {
    Answer("{}");
    Analytics::SetMode("ufs.", "large");
    Advance(10min);
    // Ten minutes are below the threshold, so this call sends nothing, yet it discards the mode
    // time so far: 3 seconds remain instead of 603.
    env_.Run(Analytics::ReportPauseAsync());
    Advance(3s);
    EXPECT_EQ(Analytics::BuildQuery(false), "&ufs.4=3");
}

TEST_F(UsageStatisticsTest, SizeReport) {
    Answer("{}");
    ASSERT_NE(env_.Run(Analytics::ReportSizeAsync(1366, 768)), nullptr);
    EXPECT_EQ(server_.LastRequest().target, Version + "&width=1366&height=768");
}

// A report that cannot start is no failed exchange: no "err_a" is logged and the count stays. A
// missing connection still clears the current configuration.
TEST_F(UsageStatisticsTest, NothingIsSentWithoutConnectionOrEndpoint) {
    Answer("{}");
    Analytics::LogAction("rca");
    LmzNews::Create();
    SetNetwork(NetworkLevel::Disconnected);
    EXPECT_EQ(Report(), nullptr);
    EXPECT_EQ(LmzNews::Current(), nullptr);

    SetNetwork(NetworkLevel::Free);
    SetEndpoint("");
    EXPECT_EQ(Report(), nullptr);

    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_FALSE(Logged("err_a"));
    EXPECT_EQ(Analytics::BuildQuery(false), "&rca=1");
}

TEST_F(UsageStatisticsTest, ReportWithNothingLoggedSendsNothing) {
    Answer("{}");
    Analytics::LogValue("D", 3);  // values do not raise the total
    EXPECT_EQ(Report(), nullptr);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(UsageStatisticsTest, HttpsEndpointIsUsedAsGiven) {
    auto& http = UseFakeHttp("{}");
    SetEndpoint("https://stats.example.com/a");
    Analytics::LogAction("rca");
    ASSERT_NE(Report(), nullptr);
    ASSERT_EQ(http.Urls().size(), 1u);
    EXPECT_EQ(http.Urls()[0], "https://stats.example.com/a?v=" + std::string(AppPackageVersion) + "&rca=1");
}

TEST_F(UsageStatisticsTest, ScriptCreatedConfigurationIsEmptyAndCurrent) {
    auto news = LmzNews::Create();
    EXPECT_EQ(LmzNews::Current(), news);
    EXPECT_EQ(news->VersionPart3(), -1);
    EXPECT_EQ(news->Rfd(), -1);
}

TEST_F(UsageStatisticsTest, DiagnosticsOfAFreshStart) {
    SetNetwork(NetworkLevel::Disconnected);
    EXPECT_EQ(GetDiagnostics(), "Network: not connected, unmetered\nAnalytics:\n\nActions:\n\n");
    SetNetwork(NetworkLevel::Free);
    EXPECT_EQ(GetDiagnostics(), "Network: connected, unmetered\nAnalytics:\n\nActions:\n\n");
}

TEST_F(UsageStatisticsTest, DiagnosticsShowTheQueryAndTheRingNewestFirst) {
    SetNetwork(NetworkLevel::Metered);
    Analytics::LogWithArgument("s.", "T");
    Advance(1s);
    Analytics::LogValue("D", 7);
    Advance(1s);
    // Ten more entries make twelve in the ring: the first row ends after ten and the two oldest
    // start a second.
    for (int i = 2; i < 12; ++i) {
        Analytics::LogAction("c" + std::to_string(i));
        Advance(1s);
    }
    EXPECT_EQ(GetDiagnostics(),
              "Network: connected, metered\n"
              "Analytics:\n"
              "&D=7&s.T=1&c2=1&c3=1&c4=1&c5=1&c6=1&c7=1&c8=1&c9=1&c10=1&c11=1\n"
              "Actions:\n"
              "1:c11; 2:c10; 3:c9; 4:c8; 5:c7; 6:c6; 7:c5; 8:c4; 9:c3; 10:c2; \n"
              "11:D=7; 12:s.(T); \n"
              "\n");
    // Nothing was taken out.
    EXPECT_EQ(Analytics::Total(), 11);
}

}  // namespace
}  // namespace Folionix
