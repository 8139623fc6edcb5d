#pragma once

#include "library/cards/GValue.h"

namespace Folionix {

class AProperty;

// One step of a folder path: the property of a tree level and the group key of
// the group chosen at that level. The property is one of the registry's
// objects, which live for the whole process.
struct SPropertyValue {
    const AProperty* Property = nullptr;
    GValue GroupingValue;
};

}  // namespace Folionix
