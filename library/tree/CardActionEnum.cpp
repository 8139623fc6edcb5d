/*
 * One table drives both uses of the action names: the constants registered for the script side and
 * the lookup of resource keys.
 */
#include "library/tree/CardActionEnum.h"

#include <string_view>

#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

struct ActionName {
    CardActionEnum action;
    std::string_view member;  // as the script side sees the enumeration
    std::string_view resourceKey;
};

// A new enumerator needs a row here; without one the script side gets no constant for it and its
// resource key is empty.
constexpr ActionName ActionNames[] = {
    {CardActionEnum::None, "none", ""},
    {CardActionEnum::Editing, "editing", "lib_actionEditing"},
    {CardActionEnum::Copy, "copy", "lib_actionCopy"},
    {CardActionEnum::Move, "move", "lib_actionMove"},
    {CardActionEnum::Remove, "remove", "lib_actionRemove"},
    {CardActionEnum::Goto, "goto", "lib_actionGoto"},
    {CardActionEnum::SortByProperty, "sortByProperty", "lib_actionSortByProperty"},
    {CardActionEnum::Grouping, "grouping", "lib_actionGrouping"},
    {CardActionEnum::Sort, "sort", "lib_actionSort"},
    {CardActionEnum::SetOrder, "setOrder", "lib_actionSetOrder"},
};

[[maybe_unused]] const bool registered =
    RegisterScriptClass<void>("CardActionEnum", [](ScriptClassBuilder<void>& c) {
        for (const ActionName& name : ActionNames) c.Constant(name.member, name.action);
    });

}  // namespace

// Move gives "lib_actionMove"; a number such as 42 cast to the enumeration matches no row and
// falls through to the empty text.
std::string GetCardActionResourceKey(CardActionEnum action) {
    for (const ActionName& name : ActionNames)
        if (name.action == action) return std::string(name.resourceKey);
    return std::string();
}

}  // namespace Folionix
