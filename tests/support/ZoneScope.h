#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Folionix::Testing {

// Sets the process's time zone (a TZ value such as "FNX-2", two hours
// ahead of UTC) for the scope and puts the previous one back. Not for tests
// that run threads reading the zone meanwhile.
class ZoneScope {
public:
    explicit ZoneScope(const std::string& zone) {
        if (const char* before = std::getenv("TZ")) previous_ = before;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace Folionix::Testing
