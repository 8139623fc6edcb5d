#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Task.h"

namespace Folionix {

class LmzNews;

// How the host calls a script-visible member of Analytics listed in
// ScriptMembers(): which log operation it forwards to with its code.
enum class AnalyticsScriptMemberKind {
    Action,         // Name(): LogAction(code)
    Argument,       // Name(argument): LogWithArgument(code, argument)
    EmptyArgument,  // Name(): LogWithArgument(code, "")
    Value,          // Name(value): LogValue(code, value)
    ValueArgument,  // Name(argument, value): LogValueWithArgument(code, argument, value)
    Mode,           // Name(value text): SetMode(code, value text)
};

struct AnalyticsScriptMember {
    std::string_view name;  // the C++ member; the script sees it with a lower-case first letter
    std::string_view code;
    AnalyticsScriptMemberKind kind;
};

// The action log that every part of the engine and the user interface write
// to, and the usage statistics built on it.
//
// An action is a short code ("md5b", "rca", "err_ctg") or an error number
// logged as "e" and the number. The log keeps, since the last report, a count
// per code, the last value per code, the time spent in each value of a mode
// (a setting or state such as the reading view's font size) and the number of
// actions, plus a ring of the last 100 entries for the diagnostics text. The
// reports send counts, values and mode times to the statistics endpoint; its
// answer is the remote configuration (LmzNews), which can switch counting off,
// exclude codes and drives the reading-view triggers.
//
// All state is static and lives for the run; nothing is stored on disk except
// the two reading totals in the settings. Every log operation may be called
// from any thread: one lock guards the counts, values, modes, ring and
// total; it is held only for a few map operations and never across I/O, a
// settings access or an await. Durations come from the environment's steady
// clock; wall time is kept only for what is shown. Log operations never throw
// for an unfamiliar code.
class Analytics {
public:
    Analytics() = delete;

    // ---- The action log

    static void LogAction(std::string_view code);
    // Logs "e" followed by the number in decimal.
    static void LogError(int32_t number);
    // Counts the key made of code and argument ("s." and "T" count "s.T").
    static void LogWithArgument(std::string_view code, std::string_view argument);
    // Keeps the last value under the code; does not raise the total. A code
    // that is none is ignored before anything is written.
    static void LogValue(std::optional<std::string_view> code, int64_t value);
    static void LogValueWithArgument(std::optional<std::string_view> code, std::string_view argument,
                                     int64_t value);
    // Starts timing the mode code in the value (shortened through the value
    // map; "system" is the resolved system language; any other text must read
    // as a decimal integer, else the mode keeps its earlier value). None ends
    // the mode. A code that is none is ignored before anything is written.
    static void SetMode(std::optional<std::string_view> code, std::optional<std::string_view> value);
    // True when counting is off or the code is excluded by the remote configuration.
    static bool IsNotCounted(std::string_view code);

    // The script side's convention: the text "null" stands for none.
    static std::optional<std::string_view> FromScript(std::string_view text);

    // ---- Script-visible members (one line each; see AnalyticsScriptMembers.inc)

#define FOLIONIX_ANALYTICS_ACTION(name, code) \
    static void name() { LogAction(code); }
#define FOLIONIX_ANALYTICS_ARGUMENT(name, code) \
    static void name(std::string_view argument) { LogWithArgument(code, argument); }
#define FOLIONIX_ANALYTICS_EMPTY_ARGUMENT(name, code) \
    static void name() { LogWithArgument(code, ""); }
#define FOLIONIX_ANALYTICS_VALUE(name, code) \
    static void name(int64_t value) { LogValue(code, value); }
#define FOLIONIX_ANALYTICS_VALUE_ARGUMENT(name, code) \
    static void name(std::string_view argument, int64_t value) { LogValueWithArgument(code, argument, value); }
#define FOLIONIX_ANALYTICS_MODE(name, code) \
    static void name(std::string_view value) { SetMode(code, FromScript(value)); }
#include "foundation/AnalyticsScriptMembers.inc"
#undef FOLIONIX_ANALYTICS_ACTION
#undef FOLIONIX_ANALYTICS_ARGUMENT
#undef FOLIONIX_ANALYTICS_EMPTY_ARGUMENT
#undef FOLIONIX_ANALYTICS_VALUE
#undef FOLIONIX_ANALYTICS_VALUE_ARGUMENT
#undef FOLIONIX_ANALYTICS_MODE

    // "ufvbi." with the setting "libraryview_showDetails" while the details
    // are shown; ends the mode when they are not.
    static void ModeUfvbiShown(bool shown);

    // Every one-line member above, for the host's registry. LogError(number),
    // ModeUfvbiShown and the members below are registered by hand.
    static std::span<const AnalyticsScriptMember> ScriptMembers();

    // ---- Usage statistics exchange

    // The query of the collected statistics: "&key=value" for every value,
    // then every count, then every mode time above the minimum mode time, each
    // group in the order its keys first came. Keys are URL-encoded. Closes
    // the running mode periods. With reset the three maps are emptied.
    static std::string BuildQuery(bool reset);
    // One exchange with the statistics endpoint (the setting
    // "analytics_endpoint": its full http or https address, path "/a"
    // included; none set means nothing is sent). Answers the new remote
    // configuration, which becomes LmzNews::Current(), or none when nothing
    // was sent or the exchange failed (logged as "err_a"; the previous
    // thresholds and exclusions stay). Never fails.
    static Task<std::shared_ptr<LmzNews>> SendAsync(std::string query);
    // Sends the collected statistics. They are taken from the log only once
    // the endpoint has answered with a configuration, so a failed exchange or
    // no connection keeps them for the next report; what is logged while the
    // exchange runs stays too. While one such report runs, another one sends
    // nothing. With resetStart the pause clock restarts now.
    static Task<std::shared_ptr<LmzNews>> ReportAsync(bool resetStart);
    // Sends "&pause=<minutes>" once at least the pause threshold (60 minutes
    // unless the configuration says otherwise) has passed since the report
    // start, and restarts that clock. Restarts every running mode period.
    static Task<std::shared_ptr<LmzNews>> ReportPauseAsync();
    static Task<std::shared_ptr<LmzNews>> ReportSizeAsync(int32_t width, int32_t height);
    // The network state, the query without reset and the ring, newest first.
    static std::string GetDiagnostics();

    // ---- Reading-view statistics and triggers (called on the user-interface thread)

    static void OnReadingView(bool entered, bool newReading, int32_t pageTurningIndex);
    static void OnPageTurn();
    static void SetAppModes(bool flag, int32_t number);

    // ---- Inspection and reset

    // Actions logged since the last report.
    static int64_t Total();
    // The value in force of a mode code, none when the mode is not running.
    static std::optional<std::string> ModeValue(std::string_view code);
    // Back to the state of a fresh start (tests, the host's static reset):
    // empties the log, counting on, no exclusions, default thresholds, no
    // current LmzNews, the report start now, and drops the reading state and
    // its pending triggers. Reads the clock of the installed environment.
    static void Reset();
};

}  // namespace Folionix
