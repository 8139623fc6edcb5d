#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/cards/GValue.h"
#include "library/tree/CardActionEnum.h"
#include "library/tree/FolderTreeFile.h"
#include "library/tree/Query.h"

namespace Folionix {

class ABookCard;
class ACard;
class AProperty;
class CardTree;

// The cards an undo or redo step changed, with the keys of the properties it
// set on each.
using ChangedCards = std::map<std::shared_ptr<ACard>, std::vector<std::string>>;

// One entry of the undo list: a single change or a group of them.
class AUndoRecord {
public:
    explicit AUndoRecord(CardActionEnum kind) : kind_(kind) {}
    virtual ~AUndoRecord() = default;
    CardActionEnum Kind() const { return kind_; }
    // Redo takes the new side of the change, undo the old side.
    virtual void Apply(CardTree& tree, bool redo, ChangedCards& changed) = 0;

private:
    CardActionEnum kind_;
};

using UndoRecordPtr = std::shared_ptr<AUndoRecord>;

// The records one operation made, undone in reverse order.
class UndoGroup final : public AUndoRecord {
public:
    using AUndoRecord::AUndoRecord;
    std::vector<UndoRecordPtr> Records;
    void Apply(CardTree& tree, bool redo, ChangedCards& changed) override;
};

// One property of a card, from one value to another. The values are
// property values: a text, a number, a date, a value list, or none.
struct PropertyChange {
    const AProperty* Property = nullptr;
    GValue OldValue;
    GValue NewValue;
};

// Changes of one card's properties. Editing sets the values; the other
// kinds (a book given another group value, or losing one) replace one value
// inside the card's list, in the folder the change was made in. Such a unit
// keeps the card's whole value lists from before and after its first
// application, so an undo gives the card back exactly the list it had.
class PropertyChangeUndoUnit final : public AUndoRecord {
public:
    PropertyChangeUndoUnit(CardActionEnum kind, std::shared_ptr<ABookCard> card, std::vector<PropertyChange> changes,
                           FolderPath path);
    const std::shared_ptr<ABookCard>& Card() const { return card_; }
    const std::vector<PropertyChange>& Changes() const { return changes_; }
    void Apply(CardTree& tree, bool redo, ChangedCards& changed) override;

private:
    std::shared_ptr<ABookCard> card_;
    std::vector<PropertyChange> changes_;
    FolderPath path_;
    std::optional<std::vector<GValue>> before_;
    std::optional<std::vector<GValue>> after_;
};

class FolderChangeUndoUnit final : public AUndoRecord {
public:
    FolderChangeUndoUnit(FolderPath oldPath, FolderPath newPath)
        : AUndoRecord(CardActionEnum::Goto), oldPath_(std::move(oldPath)), newPath_(std::move(newPath)) {}
    void Apply(CardTree& tree, bool redo, ChangedCards& changed) override;

private:
    FolderPath oldPath_;
    FolderPath newPath_;
};

// A change of the query at a level (its property, grouping or sort order).
// It keeps the whole query before and after: a property change can drop or
// add the levels below, and only the old rules themselves bring them back.
class QueryChangeUndoUnit final : public AUndoRecord {
public:
    QueryChangeUndoUnit(CardActionEnum kind, size_t level, Query oldQuery, Query newQuery)
        : AUndoRecord(kind), level_(level), oldQuery_(std::move(oldQuery)), newQuery_(std::move(newQuery)) {}
    void Apply(CardTree& tree, bool redo, ChangedCards& changed) override;

private:
    size_t level_;
    Query oldQuery_;
    Query newQuery_;
};

// The undo list of a card tree. Used on the interface thread only.
class UndoManager {
public:
    const std::vector<UndoRecordPtr>& Records() const { return records_; }
    size_t Position() const { return position_; }
    const std::shared_ptr<UndoGroup>& OpenGroup() const { return openGroup_; }
    bool Applying() const { return applying_; }
    // Lets the tree restore state (a folder read from the library files)
    // without recording it.
    void SetApplying(bool applying) { applying_ = applying; }

    // Ignored while applying; into the open group when there is one;
    // otherwise the redo tail goes and the record is appended.
    void Add(UndoRecordPtr record);
    void DiscardRedo();
    // Opens a group of the kind and answers it, or answers none when a group
    // is already open (the caller adds into that one) or while applying.
    std::shared_ptr<UndoGroup> BeginGroup(CardActionEnum kind);
    // Adds the group's records (one record alone, several as the group,
    // none at all for an empty group) when it is the open group.
    void CloseGroup(const std::shared_ptr<UndoGroup>& group);

    // The kind of the record the next redo (or undo) would apply; None when there is none.
    CardActionEnum PeekKind(bool redo) const;
    // Applies the next record; none when there was nothing to do. A failing
    // record logs error 76 and passes the exception on, with the position
    // past the record.
    std::optional<ChangedCards> Step(CardTree& tree, bool redo);

private:
    std::vector<UndoRecordPtr> records_;
    size_t position_ = 0;
    std::shared_ptr<UndoGroup> openGroup_;
    bool applying_ = false;
};

// Opens an undo group for an operation and closes it however the operation
// ends, so a failure never leaves a group open to swallow later records.
class UndoGroupScope {
public:
    UndoGroupScope(UndoManager& manager, CardActionEnum kind) : manager_(manager), group_(manager.BeginGroup(kind)) {}
    ~UndoGroupScope() {
        if (group_) manager_.CloseGroup(group_);
    }
    UndoGroupScope(const UndoGroupScope&) = delete;
    UndoGroupScope& operator=(const UndoGroupScope&) = delete;

private:
    UndoManager& manager_;
    std::shared_ptr<UndoGroup> group_;
};

}  // namespace Folionix
