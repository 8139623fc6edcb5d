/*
 * Calls the foundation classes by name through the global ScriptRegistry, as a script would, and
 * compares the outcome with what the C++ side reports. The calls cover static methods, static
 * properties, an asynchronous report, object creation and static events. AnalyticsTest supplies
 * the configuration, the HTTP reply, the network level and the scheduler that these calls depend
 * on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/LmzNews.h"
#include "foundation/NetworkConnection.h"
#include "foundation/PageCommands.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/foundation/AnalyticsTestFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

ScriptRegistry& Registry() { return ScriptRegistry::Global(); }
ScriptValue Text(std::string text) { return ScriptValue::Text(std::move(text)); }

class FoundationScriptTest : public Testing::AnalyticsTest {};

TEST_F(FoundationScriptTest, AnalyticsMembersLogTheirCodes) {
    // Each call is asserted first, so a member that is not registered stops the test here and not
    // as a puzzling count further down. Arguments become part of the code: logError with 113
    // counts as "e113" and sArg with "T" as "s.T".
    ASSERT_TRUE(Registry().CallStatic("Folionix.Analytics", "md5b", {}).IsOk());
    ASSERT_TRUE(Registry().CallStatic("Folionix.Analytics", "errCtg", {}).IsOk());
    ASSERT_TRUE(Registry().CallStatic("Folionix.Analytics", "logError", std::vector{ScriptValue::Int32(113)}).IsOk());
    ASSERT_TRUE(Registry().CallStatic("Folionix.Analytics", "sArg", std::vector{Text("T")}).IsOk());
    ASSERT_TRUE(Registry().CallStatic("Folionix.Analytics", "modeUfs", std::vector{Text("large")}).IsOk());
    EXPECT_EQ(Testing::ActionCount("md5b"), 1);
    EXPECT_EQ(Testing::ActionCount("err_ctg"), 1);
    EXPECT_EQ(Testing::ActionCount("e113"), 1);
    EXPECT_EQ(Testing::ActionCount("s.T"), 1);
    EXPECT_EQ(Analytics::ModeValue("ufs."), "4");
    // The script's "null" ends a mode.
    ASSERT_TRUE(Registry().CallStatic("Folionix.Analytics", "modeUfs", std::vector{ScriptValue()}).IsOk());
    EXPECT_FALSE(Analytics::ModeValue("ufs."));
    // One member per code of the table, each under its script name.
    for (const AnalyticsScriptMember& member : Analytics::ScriptMembers()) {
        const ScriptClass* analytics = Registry().Find("Folionix.Analytics");
        ASSERT_TRUE(analytics);
        EXPECT_TRUE(analytics->FindMethod(ScriptMemberName(member.name), true)) << member.name;
    }
}

TEST_F(FoundationScriptTest, TheDiagnosticsAndTheReportsAnswerThroughTheBoundary) {
    ScriptResult diagnostics = Registry().CallStatic("Folionix.Analytics", "getDiagnostics", {});
    ASSERT_TRUE(diagnostics.IsOk());
    EXPECT_EQ(diagnostics.value, Text(Analytics::GetDiagnostics()));

    // The starting values differ from those in the reply, 3 against 5 for the third version part
    // and 7 against 9 for td, so the checks below can succeed only if the reply has been taken
    // over.
    Configure(R"({"Version":"1.2.3.4","td":7})");
    UseFakeHttp(R"({"Version":"1.2.5.6","td":9})");
    Analytics::LogAction("fvbi");  // a report with nothing collected sends nothing
    ScriptResult report = Registry().CallStatic("Folionix.Analytics", "reportAsync", std::vector{ScriptValue::Bool(false)});
    ASSERT_TRUE(report.IsOk());
    std::shared_ptr<ScriptAsyncOperation> operation = report.value.AsAsync();
    // The report moves forward only when the scheduler runs its work. The loop also ends when
    // nothing is ready, so a report that gets stuck fails the next assertion instead of hanging
    // the test.
    while (!operation->IsDone() && Scheduler().RunReady() > 0) {
    }
    ASSERT_TRUE(operation->IsDone());
    ScriptValue news = operation->Result()->value;
    // The kind has to be settled before AsObject is used on the value.
    ASSERT_EQ(news.GetKind(), ScriptValue::Kind::Object);
    EXPECT_EQ(Registry().Get(news.AsObject(), "versionPart3").value, ScriptValue::Int64(5));
    EXPECT_EQ(Registry().Get(news.AsObject(), "td").value, ScriptValue::Int64(9));
    // The same object, whichever way it is reached.
    EXPECT_EQ(Registry().GetStatic("Folionix.LmzNews", "current").value, news);
}

TEST_F(FoundationScriptTest, ACreatedConfigurationBecomesTheCurrentOne) {
    ScriptResult created = Registry().Create("Folionix.LmzNews", {});
    ASSERT_TRUE(created.IsOk());
    // Without any configuration text, rfd reads as -1, which tells an unset value from a
    // configured 0.
    EXPECT_EQ(Registry().Get(created.value.AsObject(), "rfd").value, ScriptValue::Int64(-1));
    // Creating the object is enough to make it current; no further call is needed.
    EXPECT_EQ(Registry().GetStatic("Folionix.LmzNews", "current").value, created.value);
}

TEST_F(FoundationScriptTest, TheConnectionLevelIsReadAsStaticProperties) {
    SetNetwork(NetworkLevel::Free);
    EXPECT_EQ(Registry().GetStatic("Folionix.NetworkConnection", "isConnected").value, ScriptValue::Bool(true));
    EXPECT_EQ(Registry().GetStatic("Folionix.NetworkConnection", "costText").value,
              Text(NetworkConnection::CostText()));
    // This text is compared literally, while costText above is checked against the C++ call and so
    // follows whatever that returns.
    EXPECT_EQ(Registry().GetStatic("Folionix.NetworkConnection", "unrestrictedText").value,
              Text("Connection is unrestricted"));
}

TEST_F(FoundationScriptTest, ThePageHearsThePageCommandsAsStaticEventsOfHtml) {
    std::vector<ScriptValue> heard;
    ASSERT_TRUE(Registry()
                    .SubscribeStatic("Folionix.Html", "deactivateView",
                                     [&](const ScriptValue& argument) { heard.push_back(argument); })
                    .IsOk());
    PageCommands::Raise(PageCommands::DeactivateView);
    PageCommands::Raise(PageCommands::ActivateView);
    // Three commands are raised but one is heard: the second has another event name, and the third
    // comes after this unsubscription.
    ASSERT_TRUE(Registry().UnsubscribeStatic("Folionix.Html", "deactivateView").IsOk());
    PageCommands::Raise(PageCommands::DeactivateView);
    ASSERT_EQ(heard.size(), 1u);
    // The event carries no argument; its name alone tells the page what to do.
    EXPECT_TRUE(heard[0].IsNone());
    // The sink still gets every command.
    EXPECT_EQ(Commands().size(), 3u);
}

}  // namespace
}  // namespace Folionix
