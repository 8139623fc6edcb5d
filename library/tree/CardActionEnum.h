#pragma once

#include <cstdint>
#include <string>

namespace Folionix {

// The kinds of change the user makes to the card tree, as undo records carry
// them and the page names them. The numbers are seen by the script side.
enum class CardActionEnum : int32_t {
    None = 0,
    Editing = 1,
    Copy = 2,
    Move = 3,
    Remove = 4,
    Goto = 5,
    SortByProperty = 6,
    Grouping = 7,
    Sort = 8,
    SetOrder = 9,
};

// The resource key of the localized name of the action ("lib_actionMove");
// the empty text for None and for any value outside the enumeration.
std::string GetCardActionResourceKey(CardActionEnum action);

}  // namespace Folionix
