#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace Folionix {

// A span of 100-nanosecond ticks; std::chrono durations convert into it.
using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// A calendar date-time without a time zone, counted in 100-nanosecond ticks
// from 0001-01-01 00:00:00 (proleptic Gregorian). Ticks 0 is "no date" where
// the card files say so. A small value: copy it freely.
class DateTime {
public:
    static constexpr int64_t TicksPerMillisecond = 10'000;
    static constexpr int64_t TicksPerSecond = 10'000'000;
    static constexpr int64_t TicksPerMinute = 60 * TicksPerSecond;
    static constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
    static constexpr int64_t TicksPerDay = 24 * TicksPerHour;
    // 9999-12-31 23:59:59.9999999
    static constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;

    constexpr DateTime() = default;

    // Throws std::out_of_range for a field outside the calendar (month 13, day 32, hour 24...).
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);

    // Throws std::out_of_range outside 0..MaxTicks.
    static DateTime FromTicks(int64_t ticks);
    static constexpr DateTime MinValue() { return DateTime(); }
    static DateTime MaxValue() { return FromTicks(MaxTicks); }
    // The wall-clock time of this machine's zone for a system-clock instant.
    static DateTime FromLocalTime(std::chrono::system_clock::time_point instant);
    // The same instant as UTC calendar time.
    static DateTime FromUtcTime(std::chrono::system_clock::time_point instant);
    // A UTC calendar time as the wall-clock time of this machine's zone at
    // that instant. "No date" stays itself; a result past the calendar's
    // ends is held at the end.
    static DateTime LocalFromUtc(DateTime utc);
    // How far this machine's zone is ahead of UTC at the instant whose
    // wall-clock time this is (negative west of Greenwich).
    static TimeSpan LocalUtcOffsetAt(DateTime local);

    constexpr int64_t Ticks() const { return ticks_; }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const { return static_cast<int>((ticks_ / TicksPerHour) % 24); }
    int Minute() const { return static_cast<int>((ticks_ / TicksPerMinute) % 60); }
    int Second() const { return static_cast<int>((ticks_ / TicksPerSecond) % 60); }
    int Millisecond() const { return static_cast<int>((ticks_ / TicksPerMillisecond) % 1000); }
    // 0 = Sunday .. 6 = Saturday; 0001-01-01 was a Monday.
    int DayOfWeek() const { return static_cast<int>((ticks_ / TicksPerDay + 1) % 7); }
    DateTime Date() const { return DateTime(Tag{}, ticks_ - ticks_ % TicksPerDay); }

    // The same time with the sub-millisecond ticks dropped.
    DateTime TruncatedToMilliseconds() const {
        return DateTime(Tag{}, ticks_ - ticks_ % TicksPerMillisecond);
    }

    // Throws std::out_of_range when the result leaves the calendar.
    DateTime operator+(TimeSpan span) const;
    DateTime operator-(TimeSpan span) const;
    DateTime& operator+=(TimeSpan span) { return *this = *this + span; }
    DateTime& operator-=(TimeSpan span) { return *this = *this - span; }
    TimeSpan operator-(DateTime other) const { return TimeSpan(ticks_ - other.ticks_); }

    constexpr auto operator<=>(const DateTime&) const = default;

    static bool IsLeapYear(int year);
    static int DaysInMonth(int year, int month);

    // "yyyy-MM-dd HH:mm:ss.fffffff", for test failure messages and logs.
    std::string ToString() const;
    // Formats with the patterns the program's files use: yyyy, MM, dd, HH, mm, ss,
    // fff; every other character is copied as it stands.
    std::string Format(std::string_view pattern) const;

private:
    struct Tag {};
    constexpr DateTime(Tag, int64_t ticks) : ticks_(ticks) {}
    int64_t ticks_ = 0;
};

// GoogleTest prints values through this.
inline void PrintTo(const DateTime& value, std::ostream* os);

}  // namespace Folionix

#include <ostream>
namespace Folionix {
inline void PrintTo(const DateTime& value, std::ostream* os) { *os << value.ToString(); }
}  // namespace Folionix
