#pragma once

#include <string>

namespace Folionix {

// One value of a multi-valued card property (authors, genres, categories,
// keywords). A value array holds distinct texts in their stored order;
// equality is exact, byte for byte.
struct SValue {
    std::string value;

    bool operator==(const SValue&) const = default;
};

}  // namespace Folionix
