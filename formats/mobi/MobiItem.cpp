/*
 * Keeps resources under their numbers in a map, with the order of adding and a lookup by name
 * beside it. Add alone updates all three, so an item's Name must not be changed through a returned
 * pointer.
 */
#include "formats/mobi/MobiItem.h"

namespace Folionix {

// A number added again replaces its item but keeps its first place in the order.
MobiItem& MobiItems::Add(int32_t number, MobiItem item) {
    if (MobiItem* existing = Find(number)) byName_.erase(existing->Name);
    auto [it, inserted] = items_.insert_or_assign(number, std::move(item));
    if (inserted) order_.push_back(number);
    byName_.try_emplace(it->second.Name, number);
    return it->second;
}

MobiItem* MobiItems::Find(int32_t number) {
    auto it = items_.find(number);
    return it == items_.end() ? nullptr : &it->second;
}

const MobiItem* MobiItems::FindByName(std::string_view name) const {
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &items_.at(found->second);
}

std::vector<std::pair<int32_t, MobiItem*>> MobiItems::InOrder() {
    std::vector<std::pair<int32_t, MobiItem*>> result;
    result.reserve(order_.size());
    for (int32_t number : order_) result.emplace_back(number, &items_.at(number));
    return result;
}

}  // namespace Folionix
