#pragma once

#include <chrono>

#include "platform/DateTime.h"

namespace Folionix {

using SteadyTime = std::chrono::steady_clock::time_point;

// Where "now" comes from. Wall time (local, no zone) is for what is stored or
// shown; steady time is for measuring durations, which must not jump when the
// wall clock is set or the zone changes. Thread-safe.
class IClock {
public:
    virtual ~IClock() = default;
    virtual DateTime Now() const = 0;
    virtual DateTime UtcNow() const = 0;
    virtual SteadyTime SteadyNow() const = 0;
};

// The machine's clocks.
class SystemClock final : public IClock {
public:
    DateTime Now() const override { return DateTime::FromLocalTime(std::chrono::system_clock::now()); }
    DateTime UtcNow() const override { return DateTime::FromUtcTime(std::chrono::system_clock::now()); }
    SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace Folionix
