// The usage statistics exchange of Analytics: the query built from the log,
// the exchange with the statistics endpoint, the reports and the diagnostics.

#include <exception>
#include <string>

#include "foundation/Analytics.h"
#include "foundation/AnalyticsState.h"
#include "foundation/AppVersion.h"
#include "foundation/LmzNews.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// The setting that holds the endpoint's full address ("https://host/a"). With
// none set nothing is sent.
constexpr std::string_view EndpointSettingKey = "analytics_endpoint";
constexpr std::string_view ErrorAction = "err_a";
// A date this far back makes a conditional request ask for the full answer, not a 304 without a
// body.
constexpr std::string_view IfModifiedSince = "Mon, 27 Mar 1972 00:00:00 GMT";
// The configuration is a handful of numbers; anything longer is not one.
constexpr size_t MaxAnswerBytes = 1024 * 1024;

using detail::GetAnalyticsState;

// Keys come from the user interface too (arguments): everything but letters,
// digits, '.', '_' and '-' is percent-encoded, byte by byte of the UTF-8 text.
void AppendQueryText(std::string& out, std::string_view text) {
    // The loop variable is unsigned, so c >> 4 stays between 0 and 15 for bytes above 0x7F too. A
    // space becomes "%20", and the two bytes C3 A9 become "%C3%A9".
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 0xF];
        }
    }
}

// The leading '&' lets the pairs follow the "?v=" part that SendAsync puts first. With no pairs
// the query stays "", which ReportAsync tests for.
void AppendPair(std::string& query, std::string_view key, int64_t number) {
    query += '&';
    AppendQueryText(query, key);
    query += '=';
    query += std::to_string(number);
}

bool IsHttpAddress(std::string_view address) {
    return Text::StartsWithIgnoreAsciiCase(address, "http://") || Text::StartsWithIgnoreAsciiCase(address, "https://");
}

// Settings missing from the configuration keep their present value. It takes the log's lock
// itself, so the caller must not hold it.
void ApplyToLog(const RemoteConfiguration& configuration) {
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    if (configuration.minimumModeTime) state.minimumModeTime = *configuration.minimumModeTime;
    if (configuration.pauseThreshold) state.pauseThreshold = *configuration.pauseThreshold;
    // An empty list changes nothing. "*" is never stored as a code: "*" with "x" turns counting
    // off and leaves "x" as the one excluded code, while "*" alone resets the set.
    if (configuration.excludedCodes && !configuration.excludedCodes->empty()) {
        std::set<std::string, std::less<>> codes;
        for (const auto& code : *configuration.excludedCodes) {
            if (code == "*")
                state.countingOn = false;  // for the rest of the run
            else
                codes.insert(code);
        }
        if (codes.empty())
            state.excludedCodes.reset();
        else
            state.excludedCodes = std::move(codes);
    }
}

}  // namespace

namespace detail {

// The caller holds the log's lock. Even without reset this is not a pure read, because the mode
// periods are closed at now. That happens before the durations are read, so the query and the
// snapshot work from the same durations.
std::string AnalyticsState::BuildQuery(bool reset, AnalyticsSnapshot* snapshot, SteadyTime now) {
    std::string query;
    for (const auto& [key, value] : values) AppendPair(query, key, value);
    for (const auto& [key, count] : counts) AppendPair(query, key, count);
    CloseAllModePeriods(now);
    for (const auto& [key, time] : durations) {
        // Seconds are cut, not rounded, and have to exceed the minimum: with a minimum of 5, 5.9
        // seconds is left out and 6 is sent. A duration left out here is still in the snapshot, so
        // Commit subtracts it as well.
        int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
        if (seconds > minimumModeTime && !IsNotCounted(key)) AppendPair(query, key, seconds);
    }
    // Has to come before the reset, which would leave the snapshot empty.
    if (snapshot) {
        snapshot->values = values;
        snapshot->counts = counts;
        snapshot->durations = durations;
        snapshot->total = total;
    }
    if (reset) {
        values.Clear();
        counts.Clear();
        durations.Clear();
    }
    return query;
}

// Subtracts what was sent instead of clearing, because the log can grow while the request is under
// way: a count of 5 in the snapshot and 7 now leaves 2. The caller holds the lock. The loops walk
// the snapshot, so erasing from the log's own maps does not disturb them.
void AnalyticsState::Commit(const AnalyticsSnapshot& snapshot) {
    // A value sent is gone unless a new one came meanwhile.
    for (const auto& [key, value] : snapshot.values) {
        if (const auto* current = values.Find(key); current && *current == value) values.Erase(key);
    }
    for (const auto& [key, count] : snapshot.counts) {
        if (auto* current = counts.Find(key)) {
            *current -= count;
            if (*current <= 0) counts.Erase(key);
        }
    }
    for (const auto& [key, time] : snapshot.durations) {
        if (auto* current = durations.Find(key)) {
            *current -= time;
            if (current->count() <= 0) durations.Erase(key);
        }
    }
    // A total of 10 with 8 in the snapshot leaves 2; the floor keeps it from going negative if it
    // shrank meanwhile.
    total = std::max<int64_t>(0, total - snapshot.total);
}

}  // namespace detail

std::string Analytics::BuildQuery(bool reset) {
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    return state.BuildQuery(reset, nullptr, now.steady);
}

// The query is either empty or starts with '&'. It is taken by value because the coroutine
// outlives the caller's expression. A null result covers no connection, no endpoint, a failed
// exchange and an answer without news; each of them also sets the current news to null.
Task<std::shared_ptr<LmzNews>> Analytics::SendAsync(std::string query) {
    if (NetworkConnection::Level() == NetworkConnection::ConnectionLevel::Disconnected) {
        LmzNews::SetCurrent(nullptr);
        co_return nullptr;
    }
    std::string endpoint(Text::Trim(Settings::GetString(EndpointSettingKey, "")));
    if (endpoint.empty()) {
        LmzNews::SetCurrent(nullptr);
        co_return nullptr;
    }

    std::shared_ptr<LmzNews> news;
    try {
        // Thrown inside the try on purpose: a bad address ends like a failed request, with the
        // error action logged and no exception for the caller.
        if (!IsHttpAddress(endpoint)) throw std::invalid_argument("The statistics endpoint is not an http address");
        std::string url = endpoint;
        url += "?v=";
        url += AppPackageVersion;
        url += query;
        HttpRequest request(HttpMethod::Get, std::move(url));
        request.headers.Add("Cache-Control", "no-cache");
        request.headers.Add("If-Modified-Since", std::string(IfModifiedSince));
        request.maxResponseBytes = MaxAnswerBytes;

        HttpResponse response = co_await HttpClient::Default()->SendAsync(std::move(request));
        // An error page is no configuration, and the statistics it was sent
        // with did not arrive.
        response.EnsureSuccessStatusCode();
        RemoteConfiguration configuration = RemoteConfiguration::Parse(response.BodyText());
        ApplyToLog(configuration);
        news = std::move(configuration.news);
    } catch (const std::exception&) {
        news = nullptr;
    }
    // Reached with null after a failure and also when a valid answer held no news; in the second
    // case its configuration has already been applied.
    if (!news) LogAction(ErrorAction);
    LmzNews::SetCurrent(news);
    co_return news;
}

// Works in three phases: build the query under the lock, send without it, then settle the log
// under it again. The snapshot carries what was sent from the first phase to the last.
Task<std::shared_ptr<LmzNews>> Analytics::ReportAsync(bool resetStart) {
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    detail::AnalyticsSnapshot snapshot;
    std::string query;
    {
        std::lock_guard lock(state.mutex);
        // Stands before the test below so that the pause clock restarts even when there is nothing
        // to report.
        if (resetStart) state.reportStart = now.steady;
        // The running flag keeps a second report from sending the same counts while the first
        // still waits for its answer.
        if (!state.countingOn || state.total == 0 || state.countsReportRunning) co_return nullptr;
        query = state.BuildQuery(false, &snapshot, now.steady);
        // The total can be above zero while no pair qualifies, for example when all durations are
        // too short. Committing drops those entries and brings the total to 0.
        if (query.empty()) {
            state.Commit(snapshot);
            co_return nullptr;
        }
        state.countsReportRunning = true;
    }

    std::shared_ptr<LmzNews> news;
    try {
        // The lock is not held here: SendAsync takes it again through ApplyToLog.
        news = co_await SendAsync(std::move(query));
    } catch (...) {
        news = nullptr;  // SendAsync does not fail; the flag below must be cleared whatever happens
    }
    {
        std::lock_guard lock(state.mutex);
        state.countsReportRunning = false;
        // Without news nothing is subtracted, so the same counts go out with the next report.
        if (news) state.Commit(snapshot);
    }
    co_return news;
}

Task<std::shared_ptr<LmzNews>> Analytics::ReportPauseAsync() {
    NetworkConnection::Refresh();
    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    int64_t minutes;
    {
        std::lock_guard lock(state.mutex);
        // The pause itself is not counted in any mode.
        for (auto& [code, mode] : state.modes) mode.start = now.steady;
        // Whole minutes, cut: with a threshold of 30, a pause of 29 minutes 59 seconds counts as
        // 29 and is not sent. The start then stays as it is, so the time keeps adding up.
        minutes = std::chrono::duration_cast<std::chrono::minutes>(now.steady - state.reportStart).count();
        if (minutes < state.pauseThreshold) co_return nullptr;
        // The next pause report is due a whole threshold later, not on every tick.
        state.reportStart = now.steady;
    }
    co_return co_await SendAsync("&pause=" + std::to_string(minutes));
}

Task<std::shared_ptr<LmzNews>> Analytics::ReportSizeAsync(int32_t width, int32_t height) {
    NetworkConnection::Refresh();
    co_return co_await SendAsync("&width=" + std::to_string(width) + "&height=" + std::to_string(height));
}

std::string Analytics::GetDiagnostics() {
    auto level = NetworkConnection::Level();
    std::string text = "Network: ";
    text += level == NetworkConnection::ConnectionLevel::Disconnected ? "not connected, " : "connected, ";
    text += level == NetworkConnection::ConnectionLevel::Metered ? "metered" : "unmetered";
    text += '\n';
    text += "Analytics:\n";

    auto now = detail::TakeAnalyticsNow();
    auto& state = GetAnalyticsState();
    std::lock_guard lock(state.mutex);
    // With no reset and no snapshot the counts stay in the log for the next report.
    text += state.BuildQuery(false, nullptr, now.steady);
    text += '\n';
    text += "Actions:\n";
    constexpr int size = detail::AnalyticsState::RingSize;
    // Until the ring has filled once, just the slots below ringIndex hold entries.
    int count = state.ringFull ? size : state.ringIndex;
    for (int k = 0; k < count; ++k) {
        // Walks back from the newest entry. A negative remainder stays negative in C++, hence the
        // added size: in a ring of 4 with ringIndex 1 the slots are 0, 3, 2, 1.
        const auto& entry = state.ring[((state.ringIndex - 1 - k) % size + size) % size];
        text += std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.steady - entry.steady).count());
        text += ':';
        text += entry.code;
        if (entry.argument) {
            text += '(';
            text += *entry.argument;
            text += ')';
        }
        // An entry whose value is -1 is printed without one.
        if (entry.value != -1) {
            text += '=';
            text += std::to_string(entry.value);
        }
        text += "; ";
        if ((k + 1) % 10 == 0) text += '\n';
    }
    // Ends a line that is not full. After exactly 10 or 20 entries the loop has already done so.
    if (count % 10 != 0) text += '\n';
    text += '\n';
    return text;
}

}  // namespace Folionix
