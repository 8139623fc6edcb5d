/*
 * Edits the list of rules that shapes the card tree, one level at a time, and builds the query
 * used by default. Each setter first checks the level, then compares the request with the present
 * rule and reports no change when they agree. A change puts a new rule object in the slot and
 * leaves the old one untouched, because clones of the query share the same objects. Setting a
 * property or a grouping may also add or drop rules below the level, so indexes of deeper levels
 * do not survive these calls.
 */
#include "library/tree/Query.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "library/cards/PropertyKinds.h"
#include "library/cards/PropertyRegistry.h"

namespace Folionix {

namespace {

// Goes by the object's class, so types derived from APathProperty count as well.
bool IsPathProperty(const AProperty& property) { return dynamic_cast<const APathProperty*>(&property) != nullptr; }

bool Contains(const std::vector<CombineKindEnum>& kinds, CombineKindEnum kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

void Query::CheckLevel(size_t level) const {
    if (level >= Rules.size())
        throw std::out_of_range("Level " + std::to_string(level) + " is outside the query's rules");
}

// Compares the kinds by their numbers: an earlier rule of the same property with kind 2 rules out
// kinds 1 and 2 and leaves 3. A level past the end is cut to the number of rules, so this method
// does not throw for it. The result is never empty, which lets SetProperty take its front.
std::vector<CombineKindEnum> Query::GetAllowedCombineKinds(size_t level, const AProperty& property) const {
    std::vector<CombineKindEnum> allowed;
    for (CombineKindEnum kind : property.CombineKinds()) {
        bool taken = false;
        for (size_t j = std::min(level, Rules.size()); j-- > 0;) {
            const QueryRule& rule = *Rules[j];
            if (&rule.Property() == &property &&
                static_cast<int32_t>(rule.CombineKind()) >= static_cast<int32_t>(kind)) {
                taken = true;
                break;
            }
        }
        if (!taken) allowed.push_back(kind);
    }
    if (allowed.empty()) allowed.push_back(CombineKindEnum::None);
    return allowed;
}

bool Query::SetProperty(size_t level, const AProperty& property) {
    CheckLevel(level);
    if (&Rules[level]->Property() == &property) return false;
    const std::vector<CombineKindEnum> allowed = GetAllowedCombineKinds(level, property);
    const CombineKindEnum combine = allowed.front();
    const GroupingKindEnum grouping = combine != CombineKindEnum::None && property.CanGroup() == 1
                                          ? GroupingKindEnum::GroupAll
                                          : GroupingKindEnum::Disabled;
    const SortOrderEnum sort = property.SortOrders().empty() ? SortOrderEnum::Ascending : property.SortOrders().front();
    Rules.insert(Rules.begin() + static_cast<ptrdiff_t>(level),
                 std::make_shared<QueryRule>(property, sort, grouping, combine));
    const size_t count = Rules.size();
    // Reads the property's own kinds, so there must be at least one. For rules A, B, C and a new P
    // at level 0, the insertion gives P, A, B, C, a count of 4. If P's first kind is None, keep is
    // 1, three rules go and P remains; otherwise keep is 2, two go and P, C remain.
    const size_t keep = property.CombineKinds().front() == CombineKindEnum::None ? 1 : 2;
    const size_t remove = count > level + keep ? count - level - keep : 0;
    Rules.erase(Rules.begin() + static_cast<ptrdiff_t>(level + 1),
                Rules.begin() + static_cast<ptrdiff_t>(level + 1 + remove));
    return true;
}

Query::GroupingChange Query::SetGrouping(size_t level, std::optional<GroupingKindEnum> groupingKind,
                                         std::optional<CombineKindEnum> combineKind) {
    CheckLevel(level);
    const QueryRulePtr rule = Rules[level];
    GroupingChange change;
    change.oldGroupingKind = rule->GroupingKind();
    change.oldCombineKind = rule->CombineKind();
    const std::vector<CombineKindEnum> allowed = GetAllowedCombineKinds(level, rule->Property());
    // The last level must go on holding the cards, so it is left alone. The old kinds are already
    // filled in for the caller.
    if (level + 1 == Rules.size()) return change;
    // Refused before anything is applied, so a valid grouping sent along with a forbidden combine
    // kind is dropped too. The rule's present kind passes even when it is not in the allowed list.
    if (combineKind && *combineKind != rule->CombineKind() && !Contains(allowed, *combineKind)) return change;

    GroupingKindEnum newGrouping = rule->GroupingKind();
    CombineKindEnum newCombine = rule->CombineKind();
    if (groupingKind && *groupingKind != rule->GroupingKind()) {
        newGrouping = *groupingKind;
        change.groupingChanged = true;
    }
    if (combineKind && *combineKind != rule->CombineKind()) {
        newCombine = *combineKind;
        change.combineChanged = true;
    }
    if (!change.groupingChanged && !change.combineChanged) return change;
    Rules[level] = std::make_shared<QueryRule>(rule->Property(), rule->SortOrder(), newGrouping, newCombine);
    change.changed = true;

    // A path grouped at one level is refined below it by its whole value.
    const AProperty& property = rule->Property();
    if (IsPathProperty(property) && rule->Groups()) {
        // Runs from the back so that an erase does not shift the rules still to be visited, and
        // spares the last rule, which holds the cards. With five rules and level 1 it visits
        // indexes 3 and 2.
        for (size_t i = Rules.size() - 1; i-- > level + 1;) {
            if (&Rules[i]->Property() == &property) Rules.erase(Rules.begin() + static_cast<ptrdiff_t>(i));
        }
        if (rule->CombineKind() != CombineKindEnum::Unique && Contains(allowed, CombineKindEnum::Unique)) {
            const SortOrderEnum sort =
                property.SortOrders().empty() ? SortOrderEnum::Ascending : property.SortOrders().front();
            Rules.insert(Rules.begin() + static_cast<ptrdiff_t>(level + 1),
                         std::make_shared<QueryRule>(property, sort, GroupingKindEnum::GroupAll,
                                                     CombineKindEnum::Unique));
        }
    }
    return change;
}

bool Query::SetSortOrder(size_t level, SortOrderEnum sortOrder) {
    CheckLevel(level);
    const QueryRulePtr rule = Rules[level];
    if (rule->SortOrder() == sortOrder) return false;
    Rules[level] = std::make_shared<QueryRule>(rule->Property(), sortOrder, rule->GroupingKind(), rule->CombineKind());
    return true;
}

// A single rule that does not group is the smallest query that meets the condition on the last
// level.
Query CreateDefaultQuery() {
    Query query;
    query.Rules.push_back(std::make_shared<QueryRule>(PropertyRegistry::TimeLoaded(), SortOrderEnum::Descending,
                                                      GroupingKindEnum::Disabled, CombineKindEnum::None));
    return query;
}

}  // namespace Folionix
