/*
 * Checks DateTime's calendar fields, tick counts, arithmetic, formatting and zone conversion.
 * Known dates are built from their fields and from ticks and must agree both ways. The zone tests
 * set a time zone for a scope and convert UTC readings to local time, including instants at the
 * ends of the calendar where a shift would leave the valid range.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include "tests/support/ZoneScope.h"

namespace Folionix {
namespace {

using namespace std::chrono_literals;

struct CalendarCase {
    int year, month, day, hour, minute, second, millisecond;
    // A tick is 100 ns, counted from the start of year 1, so 999 ms adds 9990000 ticks.
    int64_t ticks;
};

class DateTimeCalendarTest : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(DateTimeCalendarTest, FieldsAndTicksAgree) {
    const auto& c = GetParam();
    DateTime value(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
    EXPECT_EQ(value.Ticks(), c.ticks);
    EXPECT_EQ(value.Year(), c.year);
    EXPECT_EQ(value.Month(), c.month);
    EXPECT_EQ(value.Day(), c.day);
    EXPECT_EQ(value.Hour(), c.hour);
    EXPECT_EQ(value.Minute(), c.minute);
    EXPECT_EQ(value.Second(), c.second);
    EXPECT_EQ(value.Millisecond(), c.millisecond);
    EXPECT_EQ(DateTime::FromTicks(c.ticks), value);
}

// The two dates around 1970 differ by 288000000000 ticks, which is 8 hours. The last case is the
// largest whole millisecond of year 9999.
INSTANTIATE_TEST_SUITE_P(
    KnownTicks, DateTimeCalendarTest,
    ::testing::Values(CalendarCase{1, 1, 1, 0, 0, 0, 0, 0},
                      // The epoch of the card files' numeric dates.
                      CalendarCase{1969, 12, 31, 16, 0, 0, 0, 621355680000000000},
                      CalendarCase{1970, 1, 1, 0, 0, 0, 0, 621355968000000000},
                      CalendarCase{2000, 2, 29, 23, 59, 59, 999, 630874655999990000},
                      CalendarCase{2012, 11, 19, 12, 0, 0, 0, 634889232000000000},
                      CalendarCase{9999, 12, 31, 23, 59, 59, 999, 3155378975999990000}));

TEST(DateTimeTest, RejectsFieldsOutsideTheCalendar) {
    EXPECT_THROW(DateTime(2014, 13, 1), std::out_of_range);
    EXPECT_THROW(DateTime(2014, 2, 29), std::out_of_range);
    EXPECT_THROW(DateTime(2014, 1, 32), std::out_of_range);
    EXPECT_THROW(DateTime(2014, 1, 1, 25, 0, 0), std::out_of_range);
    EXPECT_THROW(DateTime(0, 1, 1), std::out_of_range);
    EXPECT_THROW(DateTime::FromTicks(-1), std::out_of_range);
    EXPECT_THROW(DateTime::MaxValue() + TimeSpan(1), std::out_of_range);
    // This sum would overflow a 64-bit tick count, so the range has to be checked without relying
    // on a wrapped result.
    EXPECT_THROW(DateTime::MaxValue() + TimeSpan::max(), std::out_of_range);
    EXPECT_THROW(DateTime() - TimeSpan::max(), std::out_of_range);
    EXPECT_NO_THROW(DateTime(2016, 2, 29));
}

TEST(DateTimeTest, ArithmeticFormattingAndTruncation) {
    DateTime start(2014, 11, 1, 12, 0, 30);
    EXPECT_EQ(start + 24h, DateTime(2014, 11, 2, 12, 0, 30));
    EXPECT_EQ(DateTime(2014, 11, 2) - DateTime(2014, 11, 1), TimeSpan(24h));
    EXPECT_EQ(start.Format("yyyy-MM-dd:HH:mm:ss"), "2014-11-01:12:00:30");
    EXPECT_EQ(start.Format("yyyy.MM.dd:HH:mm"), "2014.11.01:12:00");
    DateTime fine = start + TimeSpan(15'678);
    // 15678 ticks are 1.5678 ms, and truncation drops the last 5678 ticks.
    EXPECT_EQ(fine.TruncatedToMilliseconds(), start + 1ms);
    EXPECT_EQ(DateTime(2014, 11, 2).DayOfWeek(), 0) << "a Sunday";
}

TEST(DateTimeTest, UtcFromTheSystemClockMatchesTheUnixEpoch) {
    auto epoch = std::chrono::system_clock::time_point{};
    EXPECT_EQ(DateTime::FromUtcTime(epoch), DateTime(1970, 1, 1));
}

// A UTC reading becomes the wall-clock time of the zone at that instant, and
// the offset of a wall-clock time is the zone's at the instant it names.
struct ZoneCase {
    const char* zone;
    DateTime utc;
    DateTime local;
};

class DateTimeZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateTimeZoneTest, UtcReadingsBecomeTheZonesLocalTime) {
    Testing::ZoneScope zone(GetParam().zone);
    EXPECT_EQ(DateTime::LocalFromUtc(GetParam().utc), GetParam().local);
    // For FNX-2 this is 01:30 minus 23:30 of the day before, so +2 h.
    EXPECT_EQ(DateTime::LocalUtcOffsetAt(GetParam().local), GetParam().local - GetParam().utc);
}

// POSIX zone strings count westward, so FNX-2 lies two hours ahead of UTC and FNX+5 five behind.
// The 1960 case is an instant before the Unix epoch and lands on a leap day. In the last zone
// summer time runs from the last Sunday of March to the last Sunday of October, giving +2 h in
// July and +1 h in December.
INSTANTIATE_TEST_SUITE_P(
    Zones, DateTimeZoneTest,
    ::testing::Values(ZoneCase{"UTC0", DateTime(2014, 11, 1, 12, 0, 0), DateTime(2014, 11, 1, 12, 0, 0)},
                      ZoneCase{"FNX-2", DateTime(2014, 11, 1, 23, 30, 0), DateTime(2014, 11, 2, 1, 30, 0)},
                      ZoneCase{"FNX+5", DateTime(2014, 11, 1, 2, 0, 0, 250), DateTime(2014, 10, 31, 21, 0, 0, 250)},
                      ZoneCase{"FNX+5:30", DateTime(1960, 3, 1, 0, 0, 0), DateTime(1960, 2, 29, 18, 30, 0)},
                      // Summer time: the offset of the instant, not of today.
                      ZoneCase{"FNX-1FNY,M3.5.0,M10.5.0/3", DateTime(2014, 7, 1, 12, 0, 0), DateTime(2014, 7, 1, 14, 0, 0)},
                      ZoneCase{"FNX-1FNY,M3.5.0,M10.5.0/3", DateTime(2014, 12, 1, 12, 0, 0), DateTime(2014, 12, 1, 13, 0, 0)}));

TEST(DateTimeTest, NoDateAndTheCalendarsEndsSurviveTheZone) {
    {
        Testing::ZoneScope zone("FNX-2");
        // Both ends of the calendar pass through unshifted. Two hours added to MinValue would turn
        // "no date" into a real time, and added to MaxValue would leave the range.
        EXPECT_EQ(DateTime::LocalFromUtc(DateTime::MinValue()), DateTime::MinValue());
        EXPECT_EQ(DateTime::LocalFromUtc(DateTime::MaxValue()), DateTime::MaxValue());
    }
    Testing::ZoneScope zone("FNX+5");
    // 01:00 on the first day minus five hours falls before the calendar, so the result stops at
    // MinValue.
    EXPECT_EQ(DateTime::LocalFromUtc(DateTime(1, 1, 1, 1, 0, 0)), DateTime::MinValue());
}

}  // namespace
}  // namespace Folionix

