#pragma once

#include <string>
#include <string_view>

#include "platform/Text.h"

namespace Folionix::Testing {

// Sets the current culture for the scope and restores the previous one, so
// that culture-sensitive orderings and case mappings are stable in a test.
class CultureScope {
public:
    explicit CultureScope(std::string_view tag) : previous_(Text::CurrentCulture()) {
        Text::SetCurrentCulture(tag);
    }
    ~CultureScope() { Text::SetCurrentCulture(previous_); }
    CultureScope(const CultureScope&) = delete;
    CultureScope& operator=(const CultureScope&) = delete;

private:
    std::string previous_;
};

}  // namespace Folionix::Testing
