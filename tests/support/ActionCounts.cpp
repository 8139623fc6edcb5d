/*
 * Finds one action's count by searching the analytics query text for its "&code=" pair.
 */
#include "tests/support/ActionCounts.h"

#include <string>

#include "foundation/Analytics.h"

namespace Folionix::Testing {

int64_t ActionCount(std::string_view code) {
    // The query holds "&key=value" pairs, values first, then the counts.
    std::string query = Analytics::BuildQuery(false);
    std::string needle = "&" + std::string(code) + "=";
    int64_t count = 0;
    for (size_t at = query.find(needle); at != std::string::npos; at = query.find(needle, at + 1)) {
        size_t start = at + needle.size();
        size_t end = query.find('&', start);
        // A later match overwrites an earlier one, so a count wins over a value with the same key.
        // Without a match the result stays 0.
        count = std::stoll(query.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return count;
}

}  // namespace Folionix::Testing
