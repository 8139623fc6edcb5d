#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

class Analytics;

// The remote configuration of the usage statistics: the answer of the
// statistics endpoint to the last successful exchange. Every value is -1 when
// the configuration did not give it. The user interface reads the current
// one through Current() and may create an empty one.
//
// An instance does not change once it is current, so readers on any thread
// may use it without a lock; Current() and the swap are thread-safe.
class LmzNews {
public:
    // The script constructor: a configuration with every value -1, which
    // becomes the current one at once.
    static std::shared_ptr<LmzNews> Create();

    // The configuration in force, none when the last exchange failed or was
    // skipped, or before the first one.
    static std::shared_ptr<LmzNews> Current();

    // "Version": four dot-separated integers; parts 3 and 4 drive the
    // reading-view trigger (page-turn count, delay in seconds).
    int64_t VersionPart1() const { return version_[0]; }
    int64_t VersionPart2() const { return version_[1]; }
    int64_t VersionPart3() const { return version_[2]; }
    int64_t VersionPart4() const { return version_[3]; }
    int64_t Td() const { return td_; }    // seconds per page
    int64_t Lc() const { return lc_; }    // total page turns
    int64_t Mm() const { return mm_; }    // minutes of the longest reading
    int64_t I() const { return i_; }      // kept; nothing reads it
    int64_t Rf() const { return rf_; }    // page-turn count of the flagged path
    int64_t Rfd() const { return rfd_; }  // delay in seconds of the flagged path

    LmzNews() = default;  // every value -1; not current

private:
    friend class Analytics;
    friend struct RemoteConfiguration;
    static void SetCurrent(std::shared_ptr<LmzNews> news);

    int64_t version_[4] = {-1, -1, -1, -1};
    int64_t td_ = -1;
    int64_t lc_ = -1;
    int64_t mm_ = -1;
    int64_t i_ = -1;
    int64_t rf_ = -1;
    int64_t rfd_ = -1;
};

// Everything one answer of the statistics endpoint says: the new LmzNews and
// the settings of the action log.
struct RemoteConfiguration {
    std::shared_ptr<LmzNews> news;  // never none; not made current
    std::optional<int64_t> minimumModeTime;  // "minmode", seconds
    std::optional<int64_t> pauseThreshold;   // "pause", minutes
    // "nostat": its strings, only when it was a non-empty array; "*" among
    // them switches counting off.
    std::optional<std::vector<std::string>> excludedCodes;

    // Reads the answer's body: one JSON object; unknown keys are passed over.
    // Throws JsonParserException or std::invalid_argument (a "Version" part
    // that is not a number) for anything else. The answer is hostile input:
    // a caller keeps nothing of an answer that failed.
    static RemoteConfiguration Parse(std::string_view body);
};

}  // namespace Folionix
