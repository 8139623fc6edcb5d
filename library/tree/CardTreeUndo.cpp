// The card tree's undoable operations and its undo and redo steps.
#include "foundation/Analytics.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"

namespace Folionix {

namespace {

constexpr int32_t kSetPropertyError = 74;
constexpr int32_t kSetNodePropertyError = 75;

// Pairs each card with the key handed in at the top, not with the key of the subgroup that holds
// it: under a group "Cats" with a subgroup 2020, a card in 2020 is paired with "Cats", the value
// the caller replaces. A card with several entries below the group is listed once for each.
void CollectEntries(const CardGroup& group, const GValue& key,
                    std::vector<std::pair<std::shared_ptr<ABookCard>, GValue>>& out) {
    for (const auto& child : group.Children()) {
        if (child->IsGroup())
            CollectEntries(static_cast<const CardGroup&>(*child), key, out);
        else
            out.emplace_back(static_cast<const CardEntry&>(*child).Card(), key);
    }
}

}  // namespace

// When Step answers none, no event is raised and the answer is false; otherwise the cards it
// reports travel with AfterUndoRedo. The local shared_ptr keeps the manager alive for the whole
// step, even if undo_ comes to hold another one meanwhile.
bool CardTree::UndoRedo(bool redo) {
    std::shared_ptr<UndoManager> manager = undo_;
    std::optional<ChangedCards> changed = manager->Step(*this, redo);
    if (!changed) return false;
    CardTreeEvent event(CardTreeEvent::AfterUndoRedo);
    event.ChangedCards = std::move(*changed);
    Raise(event);
    return true;
}

std::string CardTree::GetActionExplanation(bool redo) const { return GetCardActionResourceKey(undo_->PeekKind(redo)); }

// Reads the present value of each property before the unit is applied, as the unit carries old and
// new values together. The unit reaches the undo manager only after Apply returns, so an Apply
// that throws leaves no record.
void CardTree::ApplyPropertyChanges(const std::shared_ptr<ABookCard>& card,
                                    const std::vector<std::pair<const AProperty*, GValue>>& values) {
    if (!card || values.empty()) return;
    std::vector<PropertyChange> changes;
    for (const auto& [property, value] : values) changes.push_back(PropertyChange{property, property->Get(*card), value});
    auto unit = std::make_shared<PropertyChangeUndoUnit>(CardActionEnum::Editing, card, std::move(changes),
                                                         CurrentFolderPath());
    ChangedCards changed;
    unit->Apply(*this, true, changed);
    undo_->Add(std::move(unit));
}

bool CardTree::SetPropertyValue(const std::optional<std::vector<std::string>>& ids,
                                const std::optional<std::vector<std::string>>& categories) {
    if (!ids || ids->empty()) return true;
    try {
        // One scope spans the units of all the cards. It lies inside the try block, so an
        // exception closes it before the catch block logs.
        UndoGroupScope scope(*undo_, CardActionEnum::Editing);
        const AProperty& property = PropertyRegistry::Categories();
        const GValue value = GValue::FromTrimmedTexts(categories);
        for (const std::string& id : *ids) {
            auto card = std::dynamic_pointer_cast<ABookCard>(state_.FindCard(id));
            // An id without an ABookCard is passed over and does not make the answer false.
            if (!card) continue;
            auto unit = std::make_shared<PropertyChangeUndoUnit>(
                CardActionEnum::Editing, card, std::vector<PropertyChange>{{&property, property.Get(*card), value}},
                CurrentFolderPath());
            ChangedCards changed;
            unit->Apply(*this, true, changed);
            undo_->Add(std::move(unit));
        }
        return true;
    } catch (...) {
        Analytics::LogError(kSetPropertyError);
        return false;
    }
}

void CardTree::SetNodePropertyValue(const std::vector<std::shared_ptr<CardGroup>>& groups,
                                    const std::optional<std::string>& valueText) {
    if (groups.empty()) return;
    try {
        const AProperty* property = nullptr;
        std::vector<std::pair<std::shared_ptr<ABookCard>, GValue>> entries;
        {
            std::lock_guard lock(Lock());
            for (const std::shared_ptr<CardGroup>& group : groups) {
                // The group's key is a value of the rule that made the group:
                // its parent's. The root has no value to replace.
                std::shared_ptr<CardGroup> parent = group ? group->Parent() : nullptr;
                // One unfit group ends the call for all of them, and no card has been changed by
                // then.
                if (!parent) return;
                const QueryRule& rule = *parent->Rule();
                if (!rule.Groups() || rule.CombineKind() != CombineKindEnum::Unique || rule.Property().IsReadOnly())
                    return;
                if (property && &rule.Property() != property) return;
                property = &rule.Property();
            }
            // Taken before any card changes: refiling edits the very lists a walk would read.
            for (const std::shared_ptr<CardGroup>& group : groups)
                CollectEntries(*group, group->Key(), entries);
        }
        // The list is not empty and every pass of the loop above either set the property or
        // returned, so the pointer is set here. Without a text the new value is none, which makes
        // the action a Remove instead of a Move.
        const GValue value = valueText ? property->Normalise(valueText) : GValue();
        const CardActionEnum kind = value.IsNone() ? CardActionEnum::Remove : CardActionEnum::Move;
        UndoGroupScope scope(*undo_, kind);
        const FolderPath path = CurrentFolderPath();
        // A card with entries in two of the groups comes up once for each: with "Cats" and "Dogs"
        // chosen and "Pets" as the new value, one unit replaces "Cats" and the other "Dogs".
        for (const auto& [card, oldValue] : entries) {
            auto unit = std::make_shared<PropertyChangeUndoUnit>(
                kind, card, std::vector<PropertyChange>{{property, oldValue, value}}, path);
            ChangedCards changed;
            unit->Apply(*this, true, changed);
            undo_->Add(std::move(unit));
        }
    } catch (...) {
        Analytics::LogError(kSetNodePropertyError);
    }
}

void CardTree::RestoreQuery(size_t level, const Query& query, bool sortOnly) {
    if (!sortOnly) {
        {
            std::lock_guard lock(Lock());
            currentQuery_ = query.Clone();
        }
        ApplyQueryChange(level);
        return;
    }
    {
        std::lock_guard lock(Lock());
        currentQuery_ = query.Clone();
        // A change of sort order alone takes this shorter way: the level is reset in place,
        // without ApplyQueryChange, and the current folder is shown from its first child again.
        ResetLevel(*root_, currentQuery_, level, false);
        currentFolder_->FirstVisible = 0;
    }
    Raise(CardTreeEvent(CardTreeEvent::DataChange));
    (void)library_->EnqueueSaveCardTree();
}

}  // namespace Folionix
