/*
 * Checks the action log: what is counted, how the query string and the diagnostics text are built
 * from it, and how long each mode value was in force. The fixture resets the log around each test
 * and runs it on virtual time, so durations and ages are exact and move only with Advance.
 * BuildQuery(true) empties what it reports, while the tests pass false where they only want to
 * look. Most tests log a few entries and then compare the query, the total and the ring of recent
 * entries.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/InterfaceLanguage.h"
#include "foundation/Settings.h"
#include "tests/foundation/AnalyticsTestFixture.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;
using Testing::AnalyticsTest;

// The part of the diagnostics text after "Actions:\n".
std::string RingText() {
    // 9 is the length of the marker with its line end.
    std::string text = Analytics::GetDiagnostics();
    return text.substr(text.find("Actions:\n") + 9);
}

TEST_F(AnalyticsTest, CountsCodesErrorsAndArgumentKeys) {
    Analytics::LogError(113);
    Analytics::LogWithArgument("s.", "T");
    Analytics::LogAction("rca");
    Analytics::LogAction("rca");
    // Keys stand in the order they were first logged, not sorted. The total adds up the counts: 1
    // + 1 + 2 = 4.
    EXPECT_EQ(Analytics::BuildQuery(false), "&e113=1&s.T=1&rca=2");
    EXPECT_EQ(Analytics::Total(), 4);
}

TEST_F(AnalyticsTest, ValuesKeepTheLastOneAndLeaveTheTotal) {
    Analytics::LogValue("D", 7);
    Analytics::LogValue("D", 9);
    Analytics::ValueE("x", 5);
    EXPECT_EQ(Analytics::BuildQuery(false), "&D=9&E.x=5");
    EXPECT_EQ(Analytics::Total(), 0);
    // The query keeps just the last value of a key, but the ring has an entry for each call,
    // newest first. The number before the colon is the entry's age in seconds, 0 here because the
    // clock has not moved.
    EXPECT_EQ(RingText(), "0:E.(x)=5; 0:D=9; 0:D=7; \n\n");
}

TEST_F(AnalyticsTest, ResetEmptiesValuesCountsAndDurations) {
    Analytics::LogValue("D", 7);
    Analytics::LogAction("rca");
    Analytics::SetMode("ufs.", "large");
    Advance(5s);
    EXPECT_EQ(Analytics::BuildQuery(true), "&D=7&rca=1&ufs.4=5");
    // The mode is still set, but no time has passed since the last query, and a duration of zero
    // is left out.
    EXPECT_EQ(Analytics::BuildQuery(true), "");
    // The mode still runs: its time from now on is counted again.
    Advance(3s);
    EXPECT_EQ(Analytics::BuildQuery(true), "&ufs.4=3");
}

TEST_F(AnalyticsTest, RingKeepsTheLastHundredEntriesNewestFirst) {
    for (int i = 1; i <= 250; ++i) Analytics::LogAction("x" + std::to_string(i));
    std::string expected;
    // Entries 250 down to 151 remain. A line ends after every tenth entry, and one more line end
    // closes the text. The total still counts all 250, so it does not depend on what the ring
    // holds.
    for (int k = 0; k < 100; ++k) {
        expected += "0:x" + std::to_string(250 - k) + "; ";
        if (k % 10 == 9) expected += '\n';
    }
    expected += '\n';
    EXPECT_EQ(RingText(), expected);
    EXPECT_EQ(Analytics::Total(), 250);
}

TEST_F(AnalyticsTest, RingAtExactlyOneHundredEntriesShowsThemAll) {
    for (int i = 1; i <= 100; ++i) Analytics::LogAction("x" + std::to_string(i));
    std::string ring = RingText();
    EXPECT_EQ(ring.substr(0, 7), "0:x100;");
    EXPECT_NE(ring.find("0:x1; \n\n"), std::string::npos);
}

TEST_F(AnalyticsTest, ModeTimeIsCountedPerValueOnTheSteadyClock) {
    Analytics::SetMode("ufs.", "large");
    Advance(30s);
    Analytics::SetMode("ufs.", "small");
    EXPECT_EQ(Analytics::ModeValue("ufs."), "2");
    // "small" has just begun and has no time yet, so only the 30 seconds of "large" (4) appear.
    EXPECT_EQ(Analytics::BuildQuery(true), "&ufs.4=30");

    // Setting the wall clock (a zone or daylight-saving change) moves no mode time.
    Scheduler().SetWallClock(Scheduler().Now() + std::chrono::hours(1));
    Advance(10s);
    EXPECT_EQ(Analytics::BuildQuery(true), "&ufs.2=10");
}

TEST_F(AnalyticsTest, UnknownModeTextKeepsTheEarlierValueAndNullEndsIt) {
    Analytics::ModeUth("sepia");
    Advance(4s);
    // An unknown text neither changes nor interrupts the running value: "sepia" (2) collects 4 + 6
    // = 10 seconds. The 60 seconds after "null" belong to no value.
    Analytics::ModeUth("purple");
    EXPECT_EQ(Analytics::ModeValue("uth."), "2");
    Advance(6s);
    Analytics::ModeUth("null");
    EXPECT_EQ(Analytics::ModeValue("uth."), std::nullopt);
    Advance(60s);
    EXPECT_EQ(Analytics::BuildQuery(true), "&uth.2=10");
    // Every call is an action with its text as the argument.
    EXPECT_EQ(RingText(), "60:uth.; 66:uth.(purple); 70:uth.(sepia); \n\n");
}

struct ModeValueCase {
    const char* value;
    const char* expected;  // nullptr: not taken
};

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ModeValueTest : public AnalyticsTest, public ::testing::WithParamInterface<ModeValueCase> {};

TEST_P(ModeValueTest, ShortensSettingValues) {
    Analytics::SetMode("m.", GetParam().value);
    auto value = Analytics::ModeValue("m.");
    // A null expected text must not reach the string comparison, so it has its own branch. The log
    // is fresh, so a refused value shows as no mode at all.
    if (GetParam().expected)
        EXPECT_EQ(value, GetParam().expected);
    else
        EXPECT_EQ(value, std::nullopt);
}

// Known names map to short codes, a language such as en-US loses its region while zh-CN stays
// whole, and whole numbers pass unchanged, with or without a minus sign. A fraction, an empty text
// or a lone minus sign is refused.
INSTANTIATE_TEST_SUITE_P(
    ValueMap, ModeValueTest,
    ::testing::Values(ModeValueCase{"true", "T"}, ModeValueCase{"False", "F"}, ModeValueCase{"corner", "3D"},
                      ModeValueCase{"scrolling", "VS"}, ModeValueCase{"en-US", "en"}, ModeValueCase{"es", "es"},
                      ModeValueCase{"zh-CN", "zh-CN"}, ModeValueCase{"night-green", "9"},
                      ModeValueCase{"xlarge", "5"}, ModeValueCase{"Verdana", "8"}, ModeValueCase{"xx-small", "0"},
                      ModeValueCase{"opdsRegistryView", "CR"}, ModeValueCase{"txtZip", "txtZip"},
                      ModeValueCase{"42", "42"}, ModeValueCase{"-3", "-3"},
                      // Keys compare exactly.
                      ModeValueCase{"TRUE", nullptr}, ModeValueCase{"Large", nullptr},
                      ModeValueCase{"4.5", nullptr}, ModeValueCase{"", nullptr}, ModeValueCase{"-", nullptr}));

TEST_F(AnalyticsTest, SystemModeValueIsTheResolvedLanguageUnshortened) {
    Analytics::SetMode("ula.", "system");
    // The expected value is worked out at run time, so the test holds whatever language the system
    // has.
    EXPECT_EQ(Analytics::ModeValue("ula."), ResolveSystemLanguage());
}

TEST_F(AnalyticsTest, MissingCodeIsDroppedBeforeAnythingIsWritten) {
    EXPECT_NO_THROW(Analytics::LogValue(std::nullopt, 5));
    EXPECT_NO_THROW(Analytics::LogValueWithArgument(std::nullopt, "a", 5));
    EXPECT_NO_THROW(Analytics::SetMode(std::nullopt, "large"));
    // The text "null" from script counts as a missing code, just like nullopt.
    EXPECT_NO_THROW(Analytics::SetMode(Analytics::FromScript("null"), "large"));
    EXPECT_EQ(RingText(), "\n");
    EXPECT_EQ(Analytics::BuildQuery(false), "");
    EXPECT_EQ(Analytics::Total(), 0);
}

TEST_F(AnalyticsTest, ScriptMembersCoverEveryCodeOnce) {
    std::set<std::string_view> names;
    std::set<std::pair<std::string_view, AnalyticsScriptMemberKind>> codes;
    int actions = 0;
    for (const auto& member : Analytics::ScriptMembers()) {
        EXPECT_TRUE(names.insert(member.name).second) << member.name;
        // Uniqueness is per code and kind together, so one code may serve two kinds.
        EXPECT_TRUE(codes.insert({member.code, member.kind}).second) << member.code;
        if (member.kind == AnalyticsScriptMemberKind::Action) ++actions;
    }
    EXPECT_EQ(actions, 140);
    EXPECT_TRUE(codes.count({"err_ctg", AnalyticsScriptMemberKind::Action}));
    EXPECT_TRUE(codes.count({"afp.", AnalyticsScriptMemberKind::Argument}));
    EXPECT_TRUE(codes.count({"astart.", AnalyticsScriptMemberKind::EmptyArgument}));
    EXPECT_TRUE(codes.count({"E.", AnalyticsScriptMemberKind::ValueArgument}));
    EXPECT_TRUE(codes.count({"uarf.", AnalyticsScriptMemberKind::Mode}));
}

TEST_F(AnalyticsTest, ScriptMembersLogTheirCodes) {
    Analytics::ErrA();
    Analytics::Md5b();
    Analytics::GArg("title");
    Analytics::Astart();
    Analytics::ValueD(12);
    Analytics::ModeUfs("xsmall");
    Settings::SetBool("libraryview_showDetails", true, false);
    Analytics::ModeUfvbiShown(true);
    EXPECT_EQ(Analytics::ModeValue("ufvbi."), "T");
    Analytics::ModeUfvbiShown(false);
    EXPECT_EQ(Analytics::ModeValue("ufvbi."), std::nullopt);
    // An empty argument leaves the bare code with its dot as the key, as in "astart.".
    EXPECT_EQ(Analytics::BuildQuery(false), "&D=12&err_a=1&md5b=1&g.title=1&astart.=1");
    EXPECT_EQ(Analytics::ModeValue("ufs."), "1");
}

TEST_F(AnalyticsTest, LoggingFromSeveralThreadsLosesNothing) {
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                Analytics::LogAction("rca");
                Analytics::LogWithArgument("s.", t % 2 ? "a" : "b");
                Analytics::SetMode("ufs.", i % 2 ? "large" : "small");
            }
        });
    for (auto& worker : workers) worker.join();
    std::string query = Analytics::BuildQuery(false);
    // Each worker logs "rca" before anything else, so it is the first key whichever thread starts
    // first. The order of the two "s." keys depends on the threads, so they are searched for
    // instead. Two threads log each of them: 2 * 2000 = 4000.
    EXPECT_EQ(query.substr(0, 10), "&rca=8000&");
    EXPECT_NE(query.find("&s.a=4000"), std::string::npos);
    EXPECT_NE(query.find("&s.b=4000"), std::string::npos);
    // Setting a mode counts as an action too, which makes three per round.
    EXPECT_EQ(Analytics::Total(), threads * perThread * 3);
}

}  // namespace
}  // namespace Folionix
