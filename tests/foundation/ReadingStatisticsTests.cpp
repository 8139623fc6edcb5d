/*
 * Drives Analytics with page turns and view changes on a test clock, then checks the commands
 * raised, the actions counted, the modes set and the reading times stored. Configure supplies the
 * JSON that decides whether and when a reading activates the view. StartReading comes next,
 * ReadPages moves the clock before each turn, and a further Advance lets a pending activation fall
 * due. In the Version text the third part acts as the number of earlier pages needed and the
 * fourth as the delay in seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/InterfaceLanguage.h"
#include "foundation/LmzNews.h"
#include "foundation/Settings.h"
#include "tests/foundation/AnalyticsTestFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;
using Testing::ActionCount;

const std::vector<std::string> Activate = {"activateView"};
const std::vector<std::string> None = {};

class ReadingStatisticsTest : public Testing::AnalyticsTest {
protected:
    // Starts a new reading and turns `turns` pages, one every `perPage`.
    void ReadPages(int turns, std::chrono::milliseconds perPage) {
        // The time passes before the turn, so the last page is counted in full: two turns of 30 s
        // make a reading of 60,000 ms.
        for (int i = 0; i < turns; ++i) {
            Advance(perPage);
            Analytics::OnPageTurn();
        }
    }
    void StartReading() { Analytics::OnReadingView(true, true, 0); }
    static int64_t PageCounter() { return Settings::GetLong("readingview_pageCounter", 0); }
    static int64_t MaxReading() { return Settings::GetLong("readingview_maxReading", 0); }
};

// Configure is not called here, so turns are counted but no reading time is stored and no command
// is raised.
TEST_F(ReadingStatisticsTest, WithoutConfigurationPageTurnsOnlyCount) {
    StartReading();
    ReadPages(3, 60s);
    Advance(1h);
    EXPECT_EQ(ActionCount("t"), 3);
    EXPECT_EQ(PageCounter(), 3);
    EXPECT_EQ(MaxReading(), 0);
    EXPECT_EQ(Commands(), None);
}

TEST_F(ReadingStatisticsTest, VersionWithoutPageCountDeactivatesOnEveryTurn) {
    // The third part is 0, so no page count has to be reached and three turns raise three
    // commands.
    Configure(R"({"Version":"1.0.0.20"})");
    StartReading();
    ReadPages(3, 1s);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"deactivateView", "deactivateView", "deactivateView"}));
}

TEST_F(ReadingStatisticsTest, SlowReadingActivatesTheViewAfterTheConfiguredDelay) {
    Configure(R"({"Version":"1.0.5.20","td":10})");
    StartReading();
    ReadPages(6, 11s);  // the sixth turn finds five earlier ones, 11 s a page
    // The delay of 20 s runs from the sixth turn: after 19 s nothing has been raised, and one more
    // second raises the command.
    Advance(19s);
    EXPECT_EQ(Commands(), None);
    Advance(1s);
    EXPECT_EQ(Commands(), Activate);
    EXPECT_EQ(ActionCount("tla"), 1);
    EXPECT_EQ(Analytics::ModeValue("uar."), "T");
    EXPECT_EQ(ActionCount("f4"), 0);
    // The step runs once.
    ReadPages(10, 11s);
    Advance(1h);
    EXPECT_EQ(Commands(), Activate);
}

TEST_F(ReadingStatisticsTest, FastReadingLogsWhyAndActivatesNothing) {
    // Every condition fails together: 1 s a page is quicker than td's 10, six pages fall short of
    // lc's 100, and a reading of 6 s is too short for mm. Each failure logs its own code, so the
    // first one does not hide the others.
    Configure(R"({"Version":"1.0.5.20","td":10,"lc":100,"mm":60})");
    StartReading();
    ReadPages(6, 1s);
    Advance(1h);
    EXPECT_EQ(Commands(), None);
    EXPECT_EQ(ActionCount("f4"), 1);  // not slow
    EXPECT_EQ(ActionCount("f5"), 1);  // not enough pages ever
    EXPECT_EQ(ActionCount("f6"), 1);  // no reading long enough
    EXPECT_EQ(ActionCount("tla"), 0);
}

TEST_F(ReadingStatisticsTest, EvenPageCountSkipsTheFlaggedUser) {
    // The third part, 4, is even, and that alone holds the flagged user back: without td the pace
    // would count as slow, and six turns are enough for a count of 4.
    Configure(R"({"Version":"1.0.4.20"})");
    Analytics::SetAppModes(true, 0);
    StartReading();
    ReadPages(6, 11s);
    Advance(1h);
    EXPECT_EQ(Commands(), None);
}

TEST_F(ReadingStatisticsTest, FlaggedPathActivatesThreeSecondsAfterItsPageCount) {
    // The fourth turn finds the three earlier ones that rf asks for. This path waits 3 s instead
    // of the 20 in Version and logs under its own codes, tlaf and uarf.
    Configure(R"({"Version":"1.0.5.20","rf":3})");
    Analytics::SetAppModes(true, 0);
    StartReading();
    ReadPages(4, 1s);  // no td: every reading counts as slow
    Advance(2s);
    EXPECT_EQ(Commands(), None);
    Advance(1s);
    EXPECT_EQ(Commands(), Activate);
    EXPECT_EQ(ActionCount("tlaf"), 1);
    EXPECT_EQ(Analytics::ModeValue("uarf."), "T");
}

TEST_F(ReadingStatisticsTest, FlaggedPathReadingFastLogsF4f) {
    // The page count is reached as before, but td now applies and 1 s a page is too fast, so f4f
    // is logged in place of an activation.
    Configure(R"({"Version":"1.0.5.20","rf":3,"rfd":1,"td":10})");
    Analytics::SetAppModes(true, 0);
    StartReading();
    ReadPages(4, 1s);
    Advance(1h);
    EXPECT_EQ(Commands(), None);
    EXPECT_EQ(ActionCount("f4f"), 1);
}

TEST_F(ReadingStatisticsTest, LeavingTheReadingViewCancelsThePendingActivation) {
    Configure(R"({"Version":"1.0.5.20","td":10})");
    StartReading();
    ReadPages(6, 11s);
    // Only 5 s of the 20 s delay have passed when the view is left. The action tla belongs to the
    // activation itself, so it must stay at zero too.
    Advance(5s);
    Analytics::OnReadingView(false, false, 0);
    Advance(1h);
    EXPECT_EQ(Commands(), None);
    EXPECT_EQ(ActionCount("tla"), 0);
}

TEST_F(ReadingStatisticsTest, NewReadingCancelsThePendingActivationOfTheLastOne) {
    Configure(R"({"Version":"1.0.5.20","td":10})");
    StartReading();
    ReadPages(6, 11s);
    // The sixth turn has just started the delay. A new reading has to drop it, or the command
    // would arrive on the strength of pages from the old one.
    StartReading();
    Advance(1h);
    EXPECT_EQ(Commands(), None);
}

TEST_F(ReadingStatisticsTest, NegativeDelayActivatesAtOnce) {
    Configure(R"({"Version":"1.0.2.-20"})");
    StartReading();
    ReadPages(3, 1s);
    // The clock moves by nothing, so the activation must already be due after the third turn,
    // which finds the two earlier pages asked for.
    Advance(0s);
    EXPECT_EQ(Commands(), Activate);
}

TEST_F(ReadingStatisticsTest, LongestReadingIsLoggedAndStoredOnlyWhenLonger) {
    // A page count of 100 keeps activation out of reach, so just the reading times are at work.
    Configure(R"({"Version":"1.0.100.20"})");
    StartReading();
    ReadPages(2, 30s);
    EXPECT_EQ(MaxReading(), 60'000);
    EXPECT_EQ(Analytics::BuildQuery(false).substr(0, 9), "&D=60000&");

    // Passing true empties what was collected. Without this the earlier D entry would still be in
    // the query below and hide whether the shorter reading of 10 s added one.
    Analytics::BuildQuery(true);
    StartReading();
    ReadPages(1, 10s);
    EXPECT_EQ(MaxReading(), 60'000);
    EXPECT_EQ(Analytics::BuildQuery(false).find("&D="), std::string::npos);
}

TEST_F(ReadingStatisticsTest, TimeAwayFromTheReadingViewIsNotReadingTime) {
    Configure(R"({"Version":"1.0.100.20"})");
    StartReading();
    Advance(10s);
    Analytics::OnReadingView(false, false, 0);
    Advance(100s);
    // The second argument is false, so the earlier reading goes on: 10 s before leaving and 5 s
    // after returning make 15,000 ms, without the 100 s between.
    Analytics::OnReadingView(true, false, 0);
    Advance(5s);
    Analytics::OnPageTurn();
    EXPECT_EQ(MaxReading(), 15'000);
}

TEST_F(ReadingStatisticsTest, ReadingViewSettingsRunAsModesWhileInTheView) {
    // The 0 ending this key is the index passed last to OnReadingView, which picks the page
    // turning mode to report.
    Settings::SetString("readingview_pageTurningMode0", "scrolling", "corner");
    Settings::SetString("readingview_colorTheme", "night-warm", "white");
    Settings::SetBool("readingview_hyphenation", false, true);
    Analytics::OnReadingView(true, true, 0);
    EXPECT_EQ(Analytics::ModeValue("ufs."), "3");
    EXPECT_EQ(Analytics::ModeValue("uff."), "1");
    EXPECT_EQ(Analytics::ModeValue("uma."), "3");
    EXPECT_EQ(Analytics::ModeValue("usp."), "3");
    EXPECT_EQ(Analytics::ModeValue("uhy."), "F");
    EXPECT_EQ(Analytics::ModeValue("utm."), "VS");
    EXPECT_EQ(Analytics::ModeValue("uth."), "8");

    Analytics::OnReadingView(true, false, 2);  // index 2 defaults to flipping
    EXPECT_EQ(Analytics::ModeValue("utm."), "HS");

    Advance(7s);
    Analytics::OnReadingView(false, false, 2);
    for (const char* code : {"ufs.", "uff.", "uma.", "usp.", "uhy.", "utm.", "uth.", "uz.", "uar.", "uarf."})
        EXPECT_EQ(Analytics::ModeValue(code), std::nullopt) << code;
    // The theme mode 8 ran for the 7 s before the view was left; ending a mode turns its running
    // time into a query entry.
    EXPECT_NE(Analytics::BuildQuery(false).find("&uth.8=7"), std::string::npos);
}

TEST_F(ReadingStatisticsTest, AppModesRecordFlagNumberAndLanguage) {
    Analytics::SetAppModes(true, 3);
    EXPECT_EQ(Analytics::ModeValue("ua."), "T");
    EXPECT_EQ(Analytics::ModeValue("uo."), "3");
    // "system" is resolved first and then shortened like any language.
    Analytics::SetMode("probe.", ResolveSystemLanguage());
    EXPECT_EQ(Analytics::ModeValue("ula."), Analytics::ModeValue("probe."));

    Settings::SetString("application_language", "de-DE", "system");
    Analytics::SetAppModes(false, 1);
    EXPECT_EQ(Analytics::ModeValue("ua."), "F");
    EXPECT_EQ(Analytics::ModeValue("ula."), "de");
}

}  // namespace
}  // namespace Folionix
