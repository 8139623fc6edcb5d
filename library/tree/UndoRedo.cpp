/*
 * Keeps undo history as a list of records and a position: records before the position can be
 * undone, those from it on can be redone. Changes enter through Add, straight into the list or
 * into the open group, which CloseGroup turns into one entry. Step moves the position and has the
 * record write its old or new side back through the tree, collecting the changed cards. The
 * applying flag is up meanwhile, so an Add made during a step is dropped.
 */
#include "library/tree/UndoRedo.h"

#include <algorithm>

#include "foundation/Analytics.h"
#include "library/cards/ABookCard.h"
#include "library/cards/AProperty.h"
#include "library/tree/CardTree.h"

namespace Folionix {

namespace {

constexpr int32_t kUndoStepError = 76;

// Lists a key once per card, in the order of first setting, however many changes touch that
// property.
void NoteChanged(ChangedCards& changed, const std::shared_ptr<ABookCard>& card, const AProperty& property) {
    std::vector<std::string>& keys = changed[card];
    if (std::find(keys.begin(), keys.end(), property.Key()) == keys.end()) keys.push_back(property.Key());
}

}  // namespace

// Undo runs backwards because a later record may build on an earlier one: A, B, C are redone in
// that order and undone as C, B, A.
void UndoGroup::Apply(CardTree& tree, bool redo, ChangedCards& changed) {
    if (redo) {
        for (const UndoRecordPtr& record : Records) record->Apply(tree, redo, changed);
    } else {
        for (auto it = Records.rbegin(); it != Records.rend(); ++it) (*it)->Apply(tree, redo, changed);
    }
}

PropertyChangeUndoUnit::PropertyChangeUndoUnit(CardActionEnum kind, std::shared_ptr<ABookCard> card,
                                               std::vector<PropertyChange> changes, FolderPath path)
    : AUndoRecord(kind), card_(std::move(card)), changes_(std::move(changes)), path_(std::move(path)) {}

void PropertyChangeUndoUnit::Apply(CardTree& tree, bool redo, ChangedCards& changed) {
    changed[card_];
    if (Kind() == CardActionEnum::Editing) {
        for (const PropertyChange& change : changes_) {
            change.Property->Set(*card_, redo ? change.NewValue : change.OldValue);
            NoteChanged(changed, card_, *change.Property);
        }
        tree.UpdateCard(card_, true);
        return;
    }
    tree.OpenFolderByPath(path_);
    if (!after_) {
        // The first application replaces the value in the card's list; the
        // lists it leaves are what later steps set back and forth.
        std::vector<GValue> before;
        // Both lists are read outside the Replace loop. With two changes on one property, a read
        // between them would store a half-changed list, and a later Set would bring that back.
        std::vector<GValue> after;
        for (const PropertyChange& change : changes_) before.push_back(change.Property->Get(*card_));
        for (const PropertyChange& change : changes_) {
            if (redo)
                change.Property->Replace(*card_, change.OldValue, change.NewValue);
            else
                change.Property->Replace(*card_, change.NewValue, change.OldValue);
        }
        for (const PropertyChange& change : changes_) after.push_back(change.Property->Get(*card_));
        // The first application may go either way. If it is an undo, the values read first belong
        // to the new side: a card going from B back to A keeps B in after_ and A in before_.
        if (redo) {
            before_ = std::move(before);
            after_ = std::move(after);
        } else {
            before_ = std::move(after);
            after_ = std::move(before);
        }
    } else {
        const std::vector<GValue>& values = redo ? *after_ : *before_;
        for (size_t i = 0; i < changes_.size(); ++i) changes_[i].Property->Set(*card_, values[i]);
    }
    tree.UpdateCard(card_, true);
    for (const PropertyChange& change : changes_) NoteChanged(changed, card_, *change.Property);
}

void FolderChangeUndoUnit::Apply(CardTree& tree, bool redo, ChangedCards&) {
    tree.OpenFolderByPath(redo ? newPath_ : oldPath_);
}

void QueryChangeUndoUnit::Apply(CardTree& tree, bool redo, ChangedCards&) {
    tree.RestoreQuery(level_, redo ? newQuery_ : oldQuery_, Kind() == CardActionEnum::Sort);
}

void UndoManager::Add(UndoRecordPtr record) {
    if (applying_ || !record) return;
    if (openGroup_) {
        openGroup_->Records.push_back(std::move(record));
        return;
    }
    // With five records and the position at 3, the records at 3 and 4 go, the new one lands at 3
    // and the position becomes 4.
    DiscardRedo();
    records_.push_back(std::move(record));
    position_ = records_.size();
}

void UndoManager::DiscardRedo() {
    if (applying_) return;
    if (position_ < records_.size()) records_.erase(records_.begin() + static_cast<ptrdiff_t>(position_), records_.end());
}

std::shared_ptr<UndoGroup> UndoManager::BeginGroup(CardActionEnum kind) {
    if (applying_) return nullptr;
    DiscardRedo();
    if (openGroup_) return nullptr;
    openGroup_ = std::make_shared<UndoGroup>(kind);
    return openGroup_;
}

void UndoManager::CloseGroup(const std::shared_ptr<UndoGroup>& group) {
    if (applying_ || !group || group != openGroup_) return;
    // Cleared before Add, which would otherwise push the group into itself. A lone record is added
    // without its group, so PeekKind reports the record's own kind.
    openGroup_.reset();
    if (group->Records.size() == 1)
        Add(group->Records.front());
    else if (group->Records.size() > 1)
        Add(group);
    position_ = records_.size();
}

CardActionEnum UndoManager::PeekKind(bool redo) const {
    if (redo) return position_ < records_.size() ? records_[position_]->Kind() : CardActionEnum::None;
    return position_ >= 1 ? records_[position_ - 1]->Kind() : CardActionEnum::None;
}

std::optional<ChangedCards> UndoManager::Step(CardTree& tree, bool redo) {
    if (PeekKind(redo) == CardActionEnum::None) return std::nullopt;
    // The position moves before Apply and is not put back when Apply throws.
    UndoRecordPtr record = redo ? records_[position_++] : records_[--position_];
    applying_ = true;
    ChangedCards changed;
    try {
        record->Apply(tree, redo, changed);
    } catch (...) {
        applying_ = false;
        Analytics::LogError(kUndoStepError);
        throw;
    }
    applying_ = false;
    return changed;
}

}  // namespace Folionix
