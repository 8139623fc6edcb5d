/*
 * Gathers usage figures in memory: counts of actions, last values, time spent in modes, and a ring
 * of the latest events. A logging call reads the clock, takes the mutex of the one shared
 * AnalyticsState, writes a ring entry, and then updates the matching table unless the code is
 * excluded. SetMode also closes the running period of a mode before it opens the next, which is
 * how durations add up. The AnalyticsState methods take no lock themselves and rely on their
 * callers to hold it. The last part makes the same functions callable from script.
 */
#include "foundation/Analytics.h"

#include <string>
#include <unordered_map>

#include "foundation/AnalyticsState.h"
#include "foundation/InterfaceLanguage.h"
#include "foundation/LmzNews.h"
#include "foundation/Settings.h"
#include "platform/AppEnvironment.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// Short forms of setting values used as mode values.
constexpr std::pair<std::string_view, std::string_view> ValueMapEntries[] = {
    // booleans
    {"false", "F"}, {"true", "T"}, {"False", "F"}, {"True", "T"},
    // library layouts
    {"gv", "gv"}, {"tv", "tv"}, {"bs", "bs"},
    // page turning
    {"corner", "3D"}, {"flipping", "HS"}, {"scrolling", "VS"},
    // languages
    {"en-US", "en"}, {"de-DE", "de"}, {"ru-RU", "ru"}, {"it-IT", "it"}, {"pl-PL", "pl"},
    {"bg-BG", "bg"}, {"fr-FR", "fr"}, {"es", "es"}, {"uk-UA", "uk"}, {"hy-AM", "hy-AM"},
    {"zh-TW", "zh-TW"}, {"zh-CN", "zh-CN"},
    // colour themes
    {"white", "1"}, {"sepia", "2"}, {"sepia2", "3"}, {"butter", "4"}, {"gray", "5"},
    {"night-white", "6"}, {"night-cold", "7"}, {"night-warm", "8"}, {"night-green", "9"},
    // sizes
    {"xsmall", "1"}, {"small", "2"}, {"medium", "3"}, {"large", "4"}, {"xlarge", "5"},
    // fonts
    {"Constantia", "1"}, {"Garamond", "2"}, {"Georgia", "3"}, {"Tahoma", "4"},
    {"Calibri", "5"}, {"Consolas", "6"}, {"Trebuchet", "7"}, {"Verdana", "8"},
    // CSS font sizes
    {"xx-small", "0"}, {"x-small", "1"}, {"x-large", "5"}, {"xx-large", "6"},
    // views
    {"libraryview", "L"}, {"opdsSourceView", "CI"}, {"opdsRegistryView", "CR"}, {"opdsView", "C"},
    {"readingview", "R"}, {"downloadview", "D"}, {"bookinfoview", "B"},
    // book formats
    {"fb2", "fb2"}, {"epub", "epub"}, {"pdf", "pdf"}, {"mobi", "mobi"}, {"txtZip", "txtZip"},
    {"txt", "txt"},
};
// Guards the table against a row lost or added by accident; change the number together with the
// rows.
static_assert(std::size(ValueMapEntries) == 61);

// Gives the short form of a known value, or nothing. Short forms are not unique over the whole
// table: "sepia", "small" and "Garamond" all give "2", so a value has meaning only next to its
// mode code.
std::optional<std::string_view> ShortModeValue(std::string_view value) {
    // Built once, on the first call. The views point at string literals, so the returned ones stay
    // valid.
    static const std::unordered_map<std::string_view, std::string_view> map(std::begin(ValueMapEntries),
                                                                            std::end(ValueMapEntries));
    auto found = map.find(value);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// Accepts an optional sign and at least one digit: "+12" passes, while "", "-" and "1.5" do not.
// The number is never converted, so its length does not matter.
bool ReadsAsDecimalInteger(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The member list is included twice in this file under different macro definitions, here to make
// table rows and below to register script methods. The macros are undefined after each use so that
// the next one can define them afresh.
constexpr AnalyticsScriptMember ScriptMemberTable[] = {
#define FOLIONIX_ANALYTICS_ACTION(name, code) {#name, code, AnalyticsScriptMemberKind::Action},
#define FOLIONIX_ANALYTICS_ARGUMENT(name, code) {#name, code, AnalyticsScriptMemberKind::Argument},
#define FOLIONIX_ANALYTICS_EMPTY_ARGUMENT(name, code) {#name, code, AnalyticsScriptMemberKind::EmptyArgument},
#define FOLIONIX_ANALYTICS_VALUE(name, code) {#name, code, AnalyticsScriptMemberKind::Value},
#define FOLIONIX_ANALYTICS_VALUE_ARGUMENT(name, code) {#name, code, AnalyticsScriptMemberKind::ValueArgument},
#define FOLIONIX_ANALYTICS_MODE(name, code) {#name, code, AnalyticsScriptMemberKind::Mode},
#include "foundation/AnalyticsScriptMembers.inc"
#undef FOLIONIX_ANALYTICS_ACTION
#undef FOLIONIX_ANALYTICS_ARGUMENT
#undef FOLIONIX_ANALYTICS_EMPTY_ARGUMENT
#undef FOLIONIX_ANALYTICS_VALUE
#undef FOLIONIX_ANALYTICS_VALUE_ARGUMENT
#undef FOLIONIX_ANALYTICS_MODE
};

}  // namespace

namespace detail {

AnalyticsState& GetAnalyticsState() {
    // Static initialisation runs once even when several threads make the first call together.
    static AnalyticsState* state = [] {
        auto* created = new AnalyticsState();  // never destroyed: loggers may run during exit
        created->reportStart = TakeAnalyticsNow().steady;
        return created;
    }();
    return *state;
}

// The wall time only stamps ring entries; periods are measured with the steady time, which changes
// to the system clock do not disturb.
AnalyticsNow TakeAnalyticsNow() {
    const IClock& clock = AppEnvironment::Current().Clock();
    return AnalyticsNow{clock.Now(), clock.SteadyNow()};
}

void AnalyticsState::WriteRingEntry(std::string_view code, std::optional<std::string_view> argument,
                                    int64_t value, const AnalyticsNow& now) {
    // ringIndex is the next slot to write and may rest at RingSize. The wrap waits for the
    // following entry, so ringFull turns true only when an old entry is about to be overwritten.
    if (ringIndex == RingSize) {
        ringFull = true;
        ringIndex = 0;
    }
    auto& entry = ring[ringIndex];
    entry.code.assign(code);
    if (argument)
        entry.argument.emplace(*argument);
    else
        entry.argument.reset();
    // The slot is reused, which is why an absent argument had to be reset above; otherwise the
    // overwritten entry's argument would show up here.
    entry.value = value;
    entry.time = now.wall;
    entry.steady = now.steady;
    ++ringIndex;
}

bool AnalyticsState::IsNotCounted(std::string_view code) const {
    if (!countingOn) return true;
    return excludedCodes && excludedCodes->find(code) != excludedCodes->end();
}

// Adds the time since mode.start to the key made of code and value, such as "ufvbi.T". The mode
// stays open.
void AnalyticsState::CloseModePeriod(std::string_view code, ModeState& mode, SteadyTime now) {
    std::string key(code);
    key += mode.value;
    // A reading taken just before another thread's can arrive second; time never runs back.
    if (now > mode.start) {
        durations[key] += std::chrono::duration_cast<TimeSpan>(now - mode.start);
        // Moving the start forward keeps the same stretch from being added again at the next
        // close.
        mode.start = now;
    } else {
        // No time is added, but the key is still touched, so a mode with no measurable time is not
        // left out.
        durations[key];
    }
}

void AnalyticsState::CloseAllModePeriods(SteadyTime now) {
    for (auto& [code, mode] : modes) CloseModePeriod(code, mode, now);
}

// Puts back the starting state. Open modes are dropped without adding their last stretch to
// durations.
void AnalyticsState::Clear(SteadyTime now) {
    counts.Clear();
    values.Clear();
    durations.Clear();
    modes.Clear();
    ring = {};
    ringIndex = 0;
    ringFull = false;
    total = 0;
    countingOn = true;
    excludedCodes.reset();
    minimumModeTime = 0;
    pauseThreshold = 60;
    reportStart = now;
    countsReportRunning = false;
}

}  // namespace detail

using detail::GetAnalyticsState;

void Analytics::LogAction(std::string_view code) {
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    // The total and the ring take in excluded codes too; only the count below is filtered.
    ++state.total;
    state.WriteRingEntry(code, std::nullopt, -1, now);
    if (!state.IsNotCounted(code)) ++state.counts[code];
}

void Analytics::LogError(int32_t number) { LogAction("e" + std::to_string(number)); }

void Analytics::LogWithArgument(std::string_view code, std::string_view argument) {
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    ++state.total;
    state.WriteRingEntry(code, argument, -1, now);
    // Exclusion works on two levels: the bare code shuts out all its arguments, while code and
    // argument joined shut out just that pair.
    if (state.IsNotCounted(code)) return;
    std::string key(code);
    key += argument;
    if (!state.IsNotCounted(key)) ++state.counts[key];
}

void Analytics::LogValue(std::optional<std::string_view> code, int64_t value) {
    // A missing code cannot be a key; it is dropped before the ring sees it.
    if (!code) return;
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    state.WriteRingEntry(*code, std::nullopt, value, now);
    // A later value replaces the earlier one, and unlike actions, values do not raise the total.
    if (!state.IsNotCounted(*code)) state.values[*code] = value;
}

void Analytics::LogValueWithArgument(std::optional<std::string_view> code, std::string_view argument,
                                     int64_t value) {
    if (!code) return;
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    state.WriteRingEntry(*code, argument, value, now);
    if (state.IsNotCounted(*code)) return;
    std::string key(*code);
    key += argument;
    if (!state.IsNotCounted(key)) state.values[key] = value;
}

void Analytics::SetMode(std::optional<std::string_view> code, std::optional<std::string_view> value) {
    if (!code) return;
    // Resolved before the lock: it may read the environment on first use.
    std::string systemLanguage;
    if (value && *value == "system") systemLanguage = ResolveSystemLanguage();
    auto now = detail::TakeAnalyticsNow();

    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    ++state.total;
    // The ring gets the value as passed in, before it is shortened.
    state.WriteRingEntry(*code, value, -1, now);
    if (state.IsNotCounted(*code)) return;

    // This must come before the mode is erased or replaced, or the time since its start would be
    // lost. If the new value is then refused, the old mode simply runs on from here.
    if (auto* mode = state.modes.Find(*code)) state.CloseModePeriod(*code, *mode, now.steady);
    if (!value) {
        state.modes.Erase(*code);
        return;
    }
    // "ru-RU" is stored as "ru", "system" as the language resolved above, and "12" as it stands.
    std::string shortValue;
    if (auto mapped = ShortModeValue(*value))
        shortValue = *mapped;
    else if (*value == "system")
        shortValue = systemLanguage;
    else if (ReadsAsDecimalInteger(*value))
        shortValue = *value;
    else
        return;  // the earlier value stays in force
    state.modes[*code] = detail::ModeState{now.steady, std::move(shortValue)};
}

bool Analytics::IsNotCounted(std::string_view code) {
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    return state.IsNotCounted(code);
}

// Script passes a missing value as the text "null". The result points into the caller's text and
// must not outlive it.
std::optional<std::string_view> Analytics::FromScript(std::string_view text) {
    if (text == "null") return std::nullopt;
    return text;
}

void Analytics::ModeUfvbiShown(bool shown) {
    if (!shown) {
        SetMode("ufvbi.", std::nullopt);
        return;
    }
    // "True" and "False" are in the value table, so the mode is stored as "T" or "F".
    SetMode("ufvbi.", Settings::GetBool("libraryview_showDetails", false) ? "True" : "False");
}

std::span<const AnalyticsScriptMember> Analytics::ScriptMembers() { return ScriptMemberTable; }

int64_t Analytics::Total() {
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    return state.total;
}

// Returns a copy of the short form, which stays valid after the lock is released.
std::optional<std::string> Analytics::ModeValue(std::string_view code) {
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    if (const auto* mode = state.modes.Find(code)) return mode->value;
    return std::nullopt;
}

void Analytics::Reset() {
    detail::ResetReadingStatistics();
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    {
        // The lock covers the clearing alone and is released before LmzNews is called.
        std::lock_guard lock(state.mutex);
        state.Clear(now.steady);
    }
    LmzNews::SetCurrent(nullptr);
}

// ---- Script registration

namespace {

// Registration happens as a side effect of initialising this constant, whose value is not read.
[[maybe_unused]] const bool registered = RegisterScriptClass<void>("Analytics", [](ScriptClassBuilder<void>& c) {
// The kinds of member make no difference here, so their macros all lead to this one, which ignores
// the code.
#define FOLIONIX_ANALYTICS_MEMBER(name, code) c.StaticMethod(ScriptMemberName(#name), &Analytics::name);
#define FOLIONIX_ANALYTICS_ACTION FOLIONIX_ANALYTICS_MEMBER
#define FOLIONIX_ANALYTICS_ARGUMENT FOLIONIX_ANALYTICS_MEMBER
#define FOLIONIX_ANALYTICS_EMPTY_ARGUMENT FOLIONIX_ANALYTICS_MEMBER
#define FOLIONIX_ANALYTICS_VALUE FOLIONIX_ANALYTICS_MEMBER
#define FOLIONIX_ANALYTICS_VALUE_ARGUMENT FOLIONIX_ANALYTICS_MEMBER
#define FOLIONIX_ANALYTICS_MODE FOLIONIX_ANALYTICS_MEMBER
#include "foundation/AnalyticsScriptMembers.inc"
#undef FOLIONIX_ANALYTICS_ACTION
#undef FOLIONIX_ANALYTICS_ARGUMENT
#undef FOLIONIX_ANALYTICS_EMPTY_ARGUMENT
#undef FOLIONIX_ANALYTICS_VALUE
#undef FOLIONIX_ANALYTICS_VALUE_ARGUMENT
#undef FOLIONIX_ANALYTICS_MODE
#undef FOLIONIX_ANALYTICS_MEMBER
    // These are registered by hand, with their script names written out.
    c.StaticMethod("logError", &Analytics::LogError);
    c.StaticMethod("modeUfvbiShown", &Analytics::ModeUfvbiShown);
    c.StaticMethod("reportAsync", &Analytics::ReportAsync);
    c.StaticMethod("reportSizeAsync", &Analytics::ReportSizeAsync);
    c.StaticMethod("getDiagnostics", &Analytics::GetDiagnostics);
    c.StaticMethod("onReadingView", &Analytics::OnReadingView);
    c.StaticMethod("onPageTurn", &Analytics::OnPageTurn);
    c.StaticMethod("setAppModes", &Analytics::SetAppModes);
});

}  // namespace

}  // namespace Folionix
