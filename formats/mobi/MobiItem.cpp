#include "formats/mobi/MobiItem.h"

namespace Folionix {

MobiItem& MobiItems::Add(int32_t number, MobiItem item) {
    auto [it, inserted] = items_.insert_or_assign(number, std::move(item));
    if (inserted) order_.push_back(number);
    return it->second;
}

MobiItem* MobiItems::Find(int32_t number) {
    auto it = items_.find(number);
    return it == items_.end() ? nullptr : &it->second;
}

const MobiItem* MobiItems::FindByName(std::string_view name) const {
    for (const auto& [number, item] : items_)
        if (item.Name == name) return &item;
    return nullptr;
}

std::vector<std::pair<int32_t, MobiItem*>> MobiItems::InOrder() {
    std::vector<std::pair<int32_t, MobiItem*>> result;
    result.reserve(order_.size());
    for (int32_t number : order_) result.emplace_back(number, &items_.at(number));
    return result;
}

}  // namespace Folionix
