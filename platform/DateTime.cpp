/*
 * Converts between a single tick count and calendar fields, and between UTC and the machine's
 * local time. The field constructor turns a date into a day number and then ticks; SplitDays goes
 * the other way for the date getters and Format. Public ways in check the range and throw, while
 * code using the private Tag constructor must have bounded its ticks already. Zone conversions
 * rely on localtime_r, whose result depends on the machine's zone settings, and work on whole
 * seconds with the finer ticks carried separately.
 */
#include "platform/DateTime.h"

#include <ctime>
#include <stdexcept>

namespace Folionix {

namespace {

// Entry m - 1 is the number of days before month m, so two neighbouring entries differ by a
// month's length: February in a leap year is 60 - 31 = 29.
constexpr int kDaysToMonth365[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kDaysToMonth366[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// Counts 365 days for each full year before this one, plus their leap days. For 1970 that is 1969
// * 365 + 492 - 19 + 4 = 719162.
int64_t DaysBeforeYear(int year) {
    int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

// Splits a day number (0 = 0001-01-01) into year, month and day.
void SplitDays(int64_t days, int& year, int& month, int& day) {
    int64_t n = days;
    // Peels off cycles of 400, 100, 4 and 1 years, which hold 146097, 36524, 1461 and 365 days.
    int64_t y400 = n / 146097;
    n -= y400 * 146097;
    int64_t y100 = n / 36524;
    // The last day of a 400-year cycle would otherwise count as a fifth century. Day 146096 gives
    // 4, held at 3; the same happens to y1 below, and the result is 0400-12-31 instead of a day in
    // year 401.
    if (y100 == 4) y100 = 3;
    n -= y100 * 36524;
    int64_t y4 = n / 1461;
    n -= y4 * 1461;
    int64_t y1 = n / 365;
    if (y1 == 4) y1 = 3;
    n -= y1 * 365;
    year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    const int* table = DateTime::IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    int m = 1;
    while (n >= table[m]) ++m;
    month = m;
    day = static_cast<int>(n - table[m - 1] + 1);
}

// Ticks from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;

// std::tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024. The field
// constructor goes no finer than milliseconds, so the remaining ticks are added afterwards.
DateTime FromTm(const std::tm& tm, int64_t subSecondTicks) {
    return DateTime::FromTicks(
        DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)
            .Ticks() +
        subSecondTicks);
}

// The width is a minimum: 7 at width 3 gives "007", and longer numbers keep all their digits. A
// minus sign comes before the zeros and is not counted in the width.
void AppendPadded(std::string& out, int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

}  // namespace

bool DateTime::IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DateTime::DaysInMonth(int year, int month) {
    // Guards the table lookup below, where the month is used as an index.
    if (month < 1 || month > 12) throw std::out_of_range("Month out of range");
    const int* table = IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    return table[month] - table[month - 1];
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   int millisecond) {
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        throw std::out_of_range("Year, Month, and Day parameters describe an unrepresentable DateTime.");
    // Tested after the month, because the month's length depends on a valid one.
    if (day < 1 || day > DaysInMonth(year, month))
        throw std::out_of_range("Year, Month, and Day parameters describe an unrepresentable DateTime.");
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw std::out_of_range("Hour, Minute, and Second parameters describe an unrepresentable DateTime.");
    const int* table = IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    // The first day of a month adds nothing, hence the - 1: 2024-03-01 is 738885 + 60 + 1 - 1 =
    // day 738945.
    int64_t days = DaysBeforeYear(year) + table[month - 1] + day - 1;
    ticks_ = days * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute +
             second * TicksPerSecond + int64_t{millisecond} * TicksPerMillisecond;
}

DateTime DateTime::FromTicks(int64_t ticks) {
    if (ticks < 0 || ticks > MaxTicks) throw std::out_of_range("Ticks out of range");
    return DateTime(Tag{}, ticks);
}

DateTime DateTime::FromLocalTime(std::chrono::system_clock::time_point instant) {
    auto sinceEpoch = std::chrono::duration_cast<TimeSpan>(instant.time_since_epoch());
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(
            instant.time_since_epoch())));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    int64_t sub = sinceEpoch.count() % TicksPerSecond;
    if (sub < 0) sub += TicksPerSecond;
    return FromTm(tm, sub);
}

DateTime DateTime::FromUtcTime(std::chrono::system_clock::time_point instant) {
    auto sinceEpoch = std::chrono::duration_cast<TimeSpan>(instant.time_since_epoch());
    // The count is negative before 1970 and so moves back from the epoch; FromTicks throws if the
    // sum leaves the calendar.
    return FromTicks(kUnixEpochTicks + sinceEpoch.count());
}

DateTime DateTime::LocalFromUtc(DateTime utc) {
    // Shifting ticks 0 by a zone ahead of UTC would make it an ordinary time that no longer equals
    // MinValue().
    if (utc == MinValue()) return utc;
    const int64_t sinceEpoch = utc.Ticks() - kUnixEpochTicks;
    // Division truncates toward zero, so a negative remainder takes one second more to round down:
    // one tick before 1970 gives second -1, not 0.
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch / TicksPerSecond - (sinceEpoch % TicksPerSecond < 0 ? 1 : 0));
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return utc;
    // Adding the offset to the ticks, rather than rebuilding from tm, keeps the fraction of a
    // second.
    const int64_t local = utc.Ticks() + int64_t{tm.tm_gmtoff} * TicksPerSecond;
    if (local < 0) return MinValue();
    if (local > MaxTicks) return MaxValue();
    return DateTime(Tag{}, local);
}

TimeSpan DateTime::LocalUtcOffsetAt(DateTime local) {
    // The offset of the instant that the local time names: guessed from the
    // offset at the same reading as UTC, then taken again at the instant
    // found (the two differ only near a change of the zone's offset).
    auto offsetAtUtc = [](int64_t utcTicks) -> int64_t {
        std::time_t seconds = static_cast<std::time_t>((utcTicks - kUnixEpochTicks) / TicksPerSecond);
        std::tm tm{};
        if (!localtime_r(&seconds, &tm)) return 0;
        return int64_t{tm.tm_gmtoff} * TicksPerSecond;
    };
    // In a zone two hours ahead, local 12:00 gives a guess of +2 hours, so the second lookup is
    // made at 10:00 UTC.
    const int64_t guess = offsetAtUtc(local.Ticks());
    return TimeSpan(offsetAtUtc(local.Ticks() - guess));
}

int DateTime::Year() const {
    int y, m, d;
    SplitDays(ticks_ / TicksPerDay, y, m, d);
    return y;
}

int DateTime::Month() const {
    int y, m, d;
    SplitDays(ticks_ / TicksPerDay, y, m, d);
    return m;
}

int DateTime::Day() const {
    int y, m, d;
    SplitDays(ticks_ / TicksPerDay, y, m, d);
    return d;
}

DateTime DateTime::operator+(TimeSpan span) const {
    int64_t t = 0;
    // The builtin detects 64-bit overflow, which would be undefined behaviour with a plain +,
    // before the calendar's range is tested.
    if (__builtin_add_overflow(ticks_, span.count(), &t) || t < 0 || t > MaxTicks)
        throw std::out_of_range("The added or subtracted value results in an unrepresentable DateTime.");
    return DateTime(Tag{}, t);
}

DateTime DateTime::operator-(TimeSpan span) const {
    // INT64_MIN has no positive counterpart in 64 bits, so it cannot be negated below.
    if (span.count() == INT64_MIN)
        throw std::out_of_range("The added or subtracted value results in an unrepresentable DateTime.");
    return *this + TimeSpan(-span.count());
}

std::string DateTime::Format(std::string_view pattern) const {
    int y, m, d;
    SplitDays(ticks_ / TicksPerDay, y, m, d);
    std::string out;
    out.reserve(pattern.size() + 8);
    size_t i = 0;
    // Near the end substr returns fewer characters than the token has, so the comparison simply
    // fails.
    auto starts = [&](std::string_view token) { return pattern.substr(i, token.size()) == token; };
    while (i < pattern.size()) {
        // Tokens are case-sensitive and matched anywhere, even within words. For 5 March 2024,
        // "dd.MM.yyyy" gives "05.03.2024", while a single "d" is copied.
        if (starts("yyyy")) { AppendPadded(out, y, 4); i += 4; }
        else if (starts("MM")) { AppendPadded(out, m, 2); i += 2; }
        else if (starts("dd")) { AppendPadded(out, d, 2); i += 2; }
        else if (starts("HH")) { AppendPadded(out, Hour(), 2); i += 2; }
        else if (starts("mm")) { AppendPadded(out, Minute(), 2); i += 2; }
        else if (starts("ss")) { AppendPadded(out, Second(), 2); i += 2; }
        else if (starts("fff")) { AppendPadded(out, Millisecond(), 3); i += 3; }
        else { out += pattern[i]; ++i; }
    }
    return out;
}

std::string DateTime::ToString() const {
    std::string out = Format("yyyy-MM-dd HH:mm:ss.");
    // Format has no seven-digit token, so the fraction is added here: 1 ms is 10000 ticks and
    // prints as "0010000".
    AppendPadded(out, ticks_ % TicksPerSecond, 7);
    return out;
}

}  // namespace Folionix
