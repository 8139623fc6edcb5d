#pragma once

#include <string_view>

namespace Folionix {

// The app package's version, major.minor.build.revision, as the statistics
// endpoint receives it in "v=".
inline constexpr std::string_view AppPackageVersion = "1.0.0.0";

}  // namespace Folionix
