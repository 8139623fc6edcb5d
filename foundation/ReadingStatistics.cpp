// The reading-view statistics of Analytics: the reading view's settings as
// modes, the reading time and page turns, the two running totals in the
// settings, and the page commands the remote configuration asks for.
//
// The members are called on the user-interface thread. The delayed trigger
// steps run on the environment's scheduler; they share only the atomic
// trigger flags and the guarded timer list with the members.

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/AnalyticsState.h"
#include "foundation/InterfaceLanguage.h"
#include "foundation/LmzNews.h"
#include "foundation/PageCommands.h"
#include "foundation/Settings.h"
#include "platform/AppEnvironment.h"

namespace Folionix {

namespace {

constexpr std::string_view PageCounterKey = "readingview_pageCounter";
constexpr std::string_view MaxReadingKey = "readingview_maxReading";
constexpr int64_t DefaultFlaggedDelaySeconds = 3;

enum class TriggerStep { First, Second };  // "tla", "tlaf"

struct PendingTrigger {
    std::shared_ptr<IScheduler> scheduler;
    IScheduler::TimerId id;
};

struct ReadingState {
    // Written by the members, read by the trigger steps: atomic.
    std::atomic<bool> flag{false};
    std::atomic<bool> firstTriggerFlag{false};
    std::atomic<bool> secondTriggerFlag{false};
    // User-interface thread only; steady milliseconds.
    int32_t pageTurns = 0;
    int64_t pauseStart = 0;
    int64_t readingStart = 0;

    // Leaving the reading view or starting a new reading moves the
    // generation on, so that a trigger step already under way does nothing.
    std::mutex triggersMutex;
    uint64_t generation = 0;
    std::vector<PendingTrigger> pending;
};

int64_t NowMilliseconds() {
    auto steady = detail::TakeAnalyticsNow().steady;
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady.time_since_epoch()).count();
}

ReadingState& State() {
    static ReadingState* state = [] {
        auto* created = new ReadingState();  // never destroyed: trigger steps may run during exit
        created->pauseStart = created->readingStart = NowMilliseconds();
        return created;
    }();
    return *state;
}

// a * b, saturating: the factors come from the remote configuration.
int64_t SaturatingProduct(int64_t a, int64_t b) {
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return product;
}

void CancelTriggers() {
    auto& state = State();
    std::vector<PendingTrigger> pending;
    {
        std::lock_guard lock(state.triggersMutex);
        ++state.generation;
        pending.swap(state.pending);
    }
    for (const auto& trigger : pending) trigger.scheduler->Cancel(trigger.id);
}

void RunTriggerStep(uint64_t generation, TriggerStep step) {
    auto& state = State();
    {
        std::lock_guard lock(state.triggersMutex);
        if (generation != state.generation) return;  // the reading it belonged to is over
    }
    if (step == TriggerStep::First) {
        state.firstTriggerFlag = true;
        Analytics::LogAction("tla");
        Analytics::SetMode("uar.", "true");
    } else {
        state.secondTriggerFlag = true;
        Analytics::LogAction("tlaf");
        Analytics::SetMode("uarf.", "true");
    }
    PageCommands::Raise(PageCommands::ActivateView);
}

void ScheduleTriggerStep(TriggerStep step, int64_t delaySeconds) {
    auto& state = State();
    delaySeconds = std::max<int64_t>(delaySeconds, 0);
    // Far beyond any reading; keeps the conversion to ticks in range.
    delaySeconds = std::min<int64_t>(delaySeconds, int64_t(100) * 365 * 24 * 3600);
    uint64_t generation;
    {
        std::lock_guard lock(state.triggersMutex);
        generation = state.generation;
    }
    auto scheduler = AppEnvironment::Current().SchedulerPtr();
    auto id = scheduler->PostAfter(std::chrono::seconds(delaySeconds),
                                   [generation, step] { RunTriggerStep(generation, step); });
    bool stale;
    {
        std::lock_guard lock(state.triggersMutex);
        stale = generation != state.generation;
        if (!stale) state.pending.push_back(PendingTrigger{scheduler, id});
    }
    if (stale) scheduler->Cancel(id);
}

void SetReadingModes(bool entered, int32_t pageTurningIndex) {
    auto mode = [entered](std::string_view code, const std::string& value) {
        Analytics::SetMode(code, entered ? std::optional<std::string_view>(value) : std::nullopt);
    };
    auto setting = [entered](std::string_view key, std::string_view defaultValue) {
        return entered ? Settings::GetString(key, defaultValue) : std::string();
    };
    mode("ufs.", setting("readingview_fontSize", "medium"));
    mode("uff.", setting("readingview_fontFace", "Constantia"));
    mode("uma.", setting("readingview_margins", "medium"));
    mode("usp.", setting("readingview_spacing", "medium"));
    mode("uhy.", entered ? std::string(Settings::GetBool("readingview_hyphenation", true) ? "True" : "False")
                         : std::string());
    Analytics::SetMode("uz.", std::nullopt);
    Analytics::SetMode("uar.", std::nullopt);
    Analytics::SetMode("uarf.", std::nullopt);
    std::string turningKey = "readingview_pageTurningMode" + std::to_string(pageTurningIndex);
    mode("utm.", setting(turningKey, pageTurningIndex == 0 || pageTurningIndex == 1 ? "corner" : "flipping"));
    mode("uth.", setting("readingview_colorTheme", "white"));
}

void PageTurnStep() {
    auto& state = State();
    auto news = LmzNews::Current();  // read once: an exchange may replace it meanwhile
    if (news) {
        int64_t elapsed = NowMilliseconds() - state.readingStart;
        if (elapsed > Settings::GetLong(MaxReadingKey, 0)) {
            Analytics::LogValue("D", elapsed);
            Settings::SetLong(MaxReadingKey, elapsed, 0);
        }
        int64_t average = state.pageTurns == 0 ? 0 : elapsed / state.pageTurns;
        bool slow = news->Td() < 0 || average > SaturatingProduct(news->Td(), 1000);

        if (state.flag && news->Rf() > 0) {
            if (state.pageTurns == news->Rf()) {
                if (slow)
                    ScheduleTriggerStep(TriggerStep::Second,
                                        news->Rfd() < 0 ? DefaultFlaggedDelaySeconds : news->Rfd());
                else
                    Analytics::LogAction("f4f");
            }
        } else {
            int64_t n = news->VersionPart3();
            if (n <= 0) {
                PageCommands::Raise(PageCommands::DeactivateView);
            } else if (!(n % 2 == 0 && state.flag) && state.pageTurns == n) {
                bool enoughPages = news->Lc() < 0 || Settings::GetLong(PageCounterKey, 0) > news->Lc();
                bool enoughTime =
                    news->Mm() < 0 || Settings::GetLong(MaxReadingKey, 0) > SaturatingProduct(news->Mm(), 60'000);
                if (!slow) Analytics::LogAction("f4");
                if (!enoughPages) Analytics::LogAction("f5");
                if (!enoughTime) Analytics::LogAction("f6");
                if (slow && enoughPages && enoughTime) ScheduleTriggerStep(TriggerStep::First, news->VersionPart4());
            }
        }
    }
    ++state.pageTurns;
    Settings::SetLong(PageCounterKey, Settings::GetLong(PageCounterKey, 0) + 1, 0);
}

}  // namespace

namespace detail {

void ResetReadingStatistics() {
    CancelTriggers();
    auto& state = State();
    state.flag = false;
    state.firstTriggerFlag = false;
    state.secondTriggerFlag = false;
    state.pageTurns = 0;
    state.pauseStart = state.readingStart = NowMilliseconds();
}

}  // namespace detail

void Analytics::OnReadingView(bool entered, bool newReading, int32_t pageTurningIndex) {
    auto& state = State();
    if (entered) {
        LogAction("r");
        int64_t now = NowMilliseconds();
        if (newReading) {
            CancelTriggers();  // a step of the reading before must not fire in this one
            state.firstTriggerFlag = false;
            state.secondTriggerFlag = false;
            state.pageTurns = 0;
            state.pauseStart = state.readingStart = now;
        } else {
            if (state.firstTriggerFlag) SetMode("uar.", "true");
            if (state.secondTriggerFlag) SetMode("uarf.", "true");
            state.readingStart += now - state.pauseStart;
        }
    } else {
        // Whatever the configuration asked for belongs to the view being left.
        CancelTriggers();
        if (!newReading) state.pauseStart = NowMilliseconds();
    }
    SetReadingModes(entered, pageTurningIndex);
}

void Analytics::OnPageTurn() {
    LogAction("t");
    PageTurnStep();
}

void Analytics::SetAppModes(bool flag, int32_t number) {
    State().flag = flag;
    SetMode("ua.", flag ? "True" : "False");
    SetMode("uo.", std::to_string(number));
    std::string language = Settings::GetString("application_language", "system");
    if (language == "system") language = ResolveSystemLanguage();
    SetMode("ula.", language);
}

}  // namespace Folionix
