#pragma once

// The action log's shared state, for the files that implement Analytics
// (the log, the statistics exchange, the reading-view statistics). Not for
// other callers: they go through Analytics.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/InsertionOrderedMap.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

namespace Folionix::detail {

struct AnalyticsRingEntry {
    std::string code;
    std::optional<std::string> argument;
    int64_t value = -1;  // -1: no value
    DateTime time;       // local wall time, for what is shown
    SteadyTime steady{};  // for the age shown in the diagnostics
};

// The value in force of one mode code and since when.
class ModeState {
public:
    SteadyTime start{};
    std::string value;  // already shortened
};

// What one report took from the log, to be taken out for good once the
// endpoint has answered.
struct AnalyticsSnapshot {
    InsertionOrderedMap<int64_t> values;
    InsertionOrderedMap<int64_t> counts;
    InsertionOrderedMap<TimeSpan> durations;
    int64_t total = 0;
};

// One reading of the environment's clocks, taken before the lock so that no
// clock or environment code ever runs under it.
struct AnalyticsNow {
    DateTime wall;
    SteadyTime steady;
};
AnalyticsNow TakeAnalyticsNow();

struct AnalyticsState {
    static constexpr int RingSize = 100;

    // Guards every member below. Held for map operations only: never across
    // I/O, a settings access, a page command or an await.
    std::mutex mutex;

    InsertionOrderedMap<int64_t> counts;
    InsertionOrderedMap<int64_t> values;
    InsertionOrderedMap<TimeSpan> durations;  // key: mode code followed by the value
    InsertionOrderedMap<ModeState> modes;
    std::array<AnalyticsRingEntry, RingSize> ring;
    int32_t ringIndex = 0;
    bool ringFull = false;
    int64_t total = 0;

    // From the remote configuration.
    bool countingOn = true;
    std::optional<std::set<std::string, std::less<>>> excludedCodes;
    int64_t minimumModeTime = 0;  // seconds
    int64_t pauseThreshold = 60;  // minutes

    SteadyTime reportStart{};
    bool countsReportRunning = false;

    // The rest run with the mutex held.
    void WriteRingEntry(std::string_view code, std::optional<std::string_view> argument, int64_t value,
                        const AnalyticsNow& now);
    bool IsNotCounted(std::string_view code) const;
    // Adds the running period of the code's mode to its durations and restarts it.
    void CloseModePeriod(std::string_view code, ModeState& mode, SteadyTime now);
    void CloseAllModePeriods(SteadyTime now);
    // Builds the query; with a snapshot, copies what it read into it.
    std::string BuildQuery(bool reset, AnalyticsSnapshot* snapshot, SteadyTime now);
    // Takes out what the snapshot holds, keeping what came since.
    void Commit(const AnalyticsSnapshot& snapshot);
    void Clear(SteadyTime now);
};

// Created on first use; lives for the whole run.
AnalyticsState& GetAnalyticsState();

// Drops the reading-view state and cancels its pending triggers.
void ResetReadingStatistics();

}  // namespace Folionix::detail
