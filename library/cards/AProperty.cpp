/*
 * Takes over a property's settings and supplies the default Replace, which hands the new value to
 * the concrete property's Set.
 */
#include "library/cards/AProperty.h"

namespace Folionix {

AProperty::AProperty(PropertySettings settings)
    : key_(std::move(settings.key)),
      nameResourceKey_(std::move(settings.nameResourceKey)),
      combineKinds_(std::move(settings.combineKinds)),
      sortOrders_(std::move(settings.sortOrders)),
      cardinality_(settings.cardinality),
      defaultValue_(std::move(settings.defaultValue)),
      isReadOnly_(settings.isReadOnly) {
    // Tests the member because the settings were moved from; front() on an empty vector would be
    // undefined.
    if (combineKinds_.empty()) throw std::invalid_argument("AProperty: a property needs a combine kind");
    canGroup_ = combineKinds_.front() != CombineKindEnum::None ? 1 : 0;
}

void AProperty::Replace(ABookCard& card, const GValue& /*oldValue*/, const GValue& newValue) const {
    // A multi-valued property has to override Replace to offer it.
    if (cardinality_ == CardinalityEnum::Multiple)
        throw PropertyNotSupportedException("AProperty: Replace is not supported for property " + key_);
    Set(card, newValue);
}

}  // namespace Folionix
