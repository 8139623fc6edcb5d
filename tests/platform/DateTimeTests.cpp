#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace Folionix {
namespace {

using namespace std::chrono_literals;

struct CalendarCase {
    int year, month, day, hour, minute, second, millisecond;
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
    EXPECT_EQ(fine.TruncatedToMilliseconds(), start + 1ms);
    EXPECT_EQ(DateTime(2014, 11, 2).DayOfWeek(), 0) << "a Sunday";
}

TEST(DateTimeTest, UtcFromTheSystemClockMatchesTheUnixEpoch) {
    auto epoch = std::chrono::system_clock::time_point{};
    EXPECT_EQ(DateTime::FromUtcTime(epoch), DateTime(1970, 1, 1));
}

}  // namespace
}  // namespace Folionix
