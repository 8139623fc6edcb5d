#pragma once

#include <cstdint>
#include <string_view>

namespace Folionix::Testing {

// How often the action log has counted the code (an error number as "e" and
// the number) since it was last reset. Reads the log without reporting it.
int64_t ActionCount(std::string_view code);

}  // namespace Folionix::Testing
