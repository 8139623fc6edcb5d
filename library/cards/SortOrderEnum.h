#pragma once

#include <cstdint>

namespace Folionix {

// The direction in which readers walk a tree level. The numbers are seen by
// the script side; the folder tree file keeps them as texts.
enum class SortOrderEnum : int32_t {
    None = 0,
    Ascending = 1,
    Descending = 2,
};

}  // namespace Folionix
