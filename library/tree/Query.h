#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "library/cards/AProperty.h"
#include "library/cards/CombineKindEnum.h"
#include "library/cards/SortOrderEnum.h"

namespace Folionix {

// Whether a tree level makes one subgroup per group key. The numbers are
// seen by the script side.
enum class GroupingKindEnum : int32_t {
    Disabled = 0,  // "noGrouping": the level holds the cards, ordered by key
    GroupAll = 1,  // "groupAll"
};

// One level of the card tree: the property, the direction readers walk the
// level in, whether it groups and how coarse its keys are. Immutable: a
// change builds a new rule, and the card tree tells a replaced rule by
// identity. The property is one of the registry's objects.
class QueryRule {
public:
    QueryRule(const AProperty& property, SortOrderEnum sortOrder, GroupingKindEnum groupingKind,
              CombineKindEnum combineKind)
        : property_(&property), sortOrder_(sortOrder), groupingKind_(groupingKind), combineKind_(combineKind) {}

    const AProperty& Property() const { return *property_; }
    SortOrderEnum SortOrder() const { return sortOrder_; }
    GroupingKindEnum GroupingKind() const { return groupingKind_; }
    CombineKindEnum CombineKind() const { return combineKind_; }
    bool Groups() const { return groupingKind_ == GroupingKindEnum::GroupAll; }

private:
    const AProperty* property_;
    SortOrderEnum sortOrder_;
    GroupingKindEnum groupingKind_;
    CombineKindEnum combineKind_;
};

using QueryRulePtr = std::shared_ptr<const QueryRule>;

// The rules of the card tree, one per level; the last never groups, so the
// deepest level always holds cards. Not thread-safe: the card tree changes
// its query under the library lock. Levels outside the rules throw
// std::out_of_range.
class Query {
public:
    std::vector<QueryRulePtr> Rules;

    // A query holding the same rule objects.
    Query Clone() const { return *this; }

    // The kinds of the property allowed at the level: a kind is allowed
    // unless an earlier level with the same property groups as finely or
    // finer. None alone when nothing is allowed.
    std::vector<CombineKindEnum> GetAllowedCombineKinds(size_t level, const AProperty& property) const;

    // Puts a rule of the property at the level; a property that cannot group
    // ends the query there, one that can keeps the former last rule below it.
    // False when the level already has the property.
    bool SetProperty(size_t level, const AProperty& property);

    struct GroupingChange {
        bool changed = false;
        GroupingKindEnum oldGroupingKind = GroupingKindEnum::Disabled;
        bool groupingChanged = false;
        CombineKindEnum oldCombineKind = CombineKindEnum::None;
        bool combineChanged = false;
    };
    // Takes the given grouping and combine kinds for the level. Nothing
    // changes for the last level and for a combine kind not allowed there.
    GroupingChange SetGrouping(size_t level, std::optional<GroupingKindEnum> groupingKind,
                               std::optional<CombineKindEnum> combineKind);
    // False when the level already has the order.
    bool SetSortOrder(size_t level, SortOrderEnum sortOrder);

private:
    void CheckLevel(size_t level) const;
};

// One rule: time loaded ("d"), descending, no grouping.
Query CreateDefaultQuery();

}  // namespace Folionix
