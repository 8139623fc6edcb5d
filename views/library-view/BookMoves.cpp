/*
 * Turns a drop of books on a folder of the card tree into property changes, and makes, records or
 * describes them. ComputeLocked is the core: it climbs from the book's folder and the target
 * together and compares their keys level by level. The callers take the tree lock around it and
 * release the lock before a change is applied. The resulting lists go to undo units, which make
 * the changes, or to the Describe functions, which format text without needing the tree. Action
 * keys and selection flags are worked out separately from this.
 */
#include "views/library-view/BookMoves.h"

#include <algorithm>
#include <mutex>

#include "foundation/Escaping.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/cards/AProperty.h"
#include "library/tree/CardTree.h"
#include "library/tree/FolderTreeFile.h"

namespace Folionix::BookMoves {

namespace {

constexpr std::string_view kArrow = " \u279C ";

// None equals none and nothing else. That case is settled first, so Compare receives two real
// values.
bool SameValue(const AProperty& property, const GValue& a, const GValue& b) {
    if (a.IsNone() || b.IsNone()) return a.IsNone() && b.IsNone();
    return property.Compare(a, b, CombineKindEnum::Unique) == 0;
}

// Flattens the card's value: a multiple value gives one entry per item, a single value one entry,
// and none an empty list. ComputeLocked uses the empty list to recognise a book without a value.
std::vector<GValue> ValuesOf(const AProperty& property, const ABookCard& card) {
    GValue value = property.Get(card);
    std::vector<GValue> values;
    if (value.IsValues()) {
        for (const SValue& item : value.Values()) values.emplace_back(item.value);
    } else if (!value.IsNone()) {
        values.push_back(std::move(value));
    }
    return values;
}

// The card's values are turned into group keys before the comparison, because wanted is the key of
// a folder and not a raw value of the card.
bool Holds(const AProperty& property, const ABookCard& card, const GValue& wanted) {
    for (const GValue& value : ValuesOf(property, card))
        if (SameValue(property, property.GroupKey(value, CombineKindEnum::Unique), wanted)) return true;
    return false;
}

// A group already at or above the depth comes back unchanged; the result is null when the parents
// run out first.
std::shared_ptr<CardGroup> AncestorAt(std::shared_ptr<CardGroup> group, size_t depth) {
    while (group && group->Depth() > depth) group = group->Parent();
    return group;
}

// The changes of one level; false when they cannot be made.
bool AddLevelChanges(const AProperty& property, const ABookCard& card, const GValue& oldValue,
                     const GValue& newValue, bool copy, BookChanges& changes) {
    // Removal and addition are separate changes here, and one that would have no effect is left
    // out. For a card holding A and B, a move from A to B gives just the removal of A, while a
    // copy from A to C gives just the addition of C.
    if (property.Cardinality() == CardinalityEnum::Multiple) {
        if (!copy && !oldValue.IsNone() && Holds(property, card, oldValue))
            changes.push_back(PropertyChange{&property, oldValue, GValue()});
        if (!newValue.IsNone() && !Holds(property, card, newValue))
            changes.push_back(PropertyChange{&property, GValue(), newValue});
        return true;
    }
    // A single-valued property cannot hold the old and the new value together, so a copy is
    // refused.
    if (copy) return false;
    // The change keeps the address of the property, so the property must outlive the list and the
    // undo unit built from it.
    changes.push_back(PropertyChange{&property, oldValue, newValue});
    return true;
}

// Expects the tree lock to be held. An empty list means that the book already fits the target,
// whereas nullopt means that it cannot go there; callers treat the two differently.
std::optional<BookChanges> ComputeLocked(CardTree& tree, const CardEntry& book,
                                         const std::shared_ptr<CardGroup>& target, bool copy) {
    const std::shared_ptr<ABookCard>& card = book.Card();
    std::shared_ptr<CardGroup> e = book.Parent();
    if (!card || !e) return std::nullopt;
    std::shared_ptr<CardGroup> t = target;
    if (t) {
        if (t->Depth() > e->Depth()) return std::nullopt;
        // Both groups must start at the same depth to be compared in step. For a book at depth 3
        // and a target at depth 1, only level 1 is compared and the values behind levels 2 and 3
        // stay as they are.
        e = AncestorAt(e, t->Depth());
    }
    const Query query = tree.CurrentQuery();
    BookChanges changes;
    // Level n belongs to rule n - 1, and the root at depth 0 has no rule. Stopping at 1 also keeps
    // the unsigned counter from wrapping.
    for (size_t level = e->Depth(); level >= 1 && e; --level) {
        if (level - 1 >= query.Rules.size()) return std::nullopt;
        const QueryRule& rule = *query.Rules[level - 1];
        const AProperty& property = rule.Property();
        const GValue& oldValue = e->Key();
        // Without a target the new value is none at every level, which turns the comparison into a
        // removal from each folder on the way up.
        const GValue newValue = t ? t->Key() : GValue();
        if (rule.CombineKind() == CombineKindEnum::Unique) {
            if (!SameValue(property, oldValue, newValue)) {
                if (property.IsReadOnly()) return std::nullopt;
                // A copy needs a value on both sides: it cannot start from or end in the folder of
                // books without a value.
                if (copy && (oldValue.IsNone() || newValue.IsNone())) return std::nullopt;
                // The folder key must still agree with the card: no values at all for a none key,
                // otherwise a value with that key. A mismatch refuses the move, since the change
                // would start from a value the card does not have.
                if (oldValue.IsNone() ? !ValuesOf(property, *card).empty() : !Holds(property, *card, oldValue))
                    return std::nullopt;
                if (!AddLevelChanges(property, *card, oldValue, newValue, copy, changes)) return std::nullopt;
            }
        } else if (!SameValue(property, oldValue, newValue)) {
            // Levels grouped by another combine kind yield no change, so the book and the target
            // must already share the key there.
            return std::nullopt;
        }
        e = e->Parent();
        if (t) t = t->Parent();
    }
    return changes;
}

void AppendDistinct(std::vector<std::string>& texts, std::string text) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
}

std::string Join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

// A value as the menu shows it: formatted by its property and escaped, since
// menu labels are HTML.
std::string ValueLabel(const AProperty& property, const GValue& value) {
    if (value.IsNone()) return XmlEscape(PropertyLabel(property, AProperty::UndefinedSuffix));
    return XmlEscape(property.Format(value, CombineKindEnum::Unique));
}

}  // namespace

// A property without a name resource key uses its own key as the stem of the resource key.
std::string PropertyResourceKey(const AProperty& property, std::string_view suffix) {
    return property.NameResourceKey().value_or(property.Key()) + std::string(suffix);
}

std::string PropertyLabel(const AProperty& property, std::string_view suffix) {
    return GetResourceString(PropertyResourceKey(property, suffix));
}

std::optional<BookChanges> ComputeMove(CardTree& tree, const CardEntry& book, const std::shared_ptr<CardGroup>& target,
                                       bool apply, bool copy) {
    std::optional<BookChanges> changes;
    {
        // The lock covers the computation alone; the block ends before the unit is applied.
        std::lock_guard lock(tree.Lock());
        changes = ComputeLocked(tree, book, target, copy);
    }
    if (!changes || !apply) return changes;
    // A target without a key counts as a removal too, not just a missing target.
    const bool removal = !target || !target->HasKey();
    const CardActionEnum kind = removal ? CardActionEnum::Remove : copy ? CardActionEnum::Copy : CardActionEnum::Move;
    // The unit reopens the folder the drop was made in when it is undone, so
    // the books come back where the user saw them leave.
    auto unit = std::make_shared<PropertyChangeUndoUnit>(kind, book.Card(), *changes, tree.CurrentFolderPath());
    ChangedCards changed;
    unit->Apply(tree, true, changed);
    tree.Undo().Add(std::move(unit));
    return changes;
}

std::optional<std::vector<BookChanges>> ComputeMoves(CardTree& tree,
                                                     const std::vector<std::shared_ptr<CardEntry>>& books,
                                                     const std::shared_ptr<CardGroup>& target, bool copy) {
    std::vector<BookChanges> all;
    std::lock_guard lock(tree.Lock());
    for (const std::shared_ptr<CardEntry>& book : books) {
        if (!book) return std::nullopt;
        std::optional<BookChanges> changes = ComputeLocked(tree, *book, target, copy);
        // A book that would not change spoils the whole set, so dropping books back into their own
        // folder is not offered as a move.
        if (!changes || changes->empty()) return std::nullopt;
        all.push_back(std::move(*changes));
    }
    return all;
}

bool CanAcceptDrop(CardTree& tree, const std::vector<std::shared_ptr<CardEntry>>& books,
                   const std::shared_ptr<CardGroup>& folder) {
    // The check for no books is needed because ComputeMoves returns an empty list, not nullopt,
    // for them, which would read as acceptance.
    if (books.empty() || !folder) return false;
    return ComputeMoves(tree, books, folder, false).has_value() || ComputeMoves(tree, books, folder, true).has_value();
}

// Gathers the changes of all books per property, in the order the properties first appear, and
// writes one part for each. Equal values from several books are shown once.
ActionExplanation DescribeMoves(const std::vector<BookChanges>& moves) {
    struct PropertyTexts {
        const AProperty* property;
        bool adds = false;
        bool removes = false;
        bool replaces = false;
        std::vector<std::string> oldValues;
        std::vector<std::string> newValues;
    };
    std::vector<PropertyTexts> properties;
    bool onlyRemovals = !moves.empty();
    for (const BookChanges& changes : moves) {
        // A pure removal is exactly one change with an old value and no new one. With no books the
        // flag starts false, so the action is Move.
        if (changes.size() != 1 || changes.front().OldValue.IsNone() || !changes.front().NewValue.IsNone())
            onlyRemovals = false;
        for (const PropertyChange& change : changes) {
            auto it = std::find_if(properties.begin(), properties.end(),
                                   [&](const PropertyTexts& texts) { return texts.property == change.Property; });
            if (it == properties.end()) {
                PropertyTexts texts;
                texts.property = change.Property;
                // insert returns an iterator to the new element, which stays usable even when the
                // vector has reallocated.
                it = properties.insert(properties.end(), std::move(texts));
            }
            const bool hasOld = !change.OldValue.IsNone();
            const bool hasNew = !change.NewValue.IsNone();
            if (hasOld && hasNew)
                it->replaces = true;
            else if (hasNew)
                it->adds = true;
            else
                it->removes = true;
            if (hasOld) AppendDistinct(it->oldValues, ValueLabel(*change.Property, change.OldValue));
            if (hasNew) AppendDistinct(it->newValues, ValueLabel(*change.Property, change.NewValue));
        }
    }
    std::vector<std::string> parts;
    for (const PropertyTexts& texts : properties) {
        // A part is an addition or a removal only if nothing else happened to the property. Moving
        // a multi-valued property from A to B sets both adds and removes, so it reads as a change
        // from A to B.
        if (texts.adds && !texts.removes && !texts.replaces) {
            parts.push_back(XmlEscape(PropertyLabel(*texts.property, "_add")) + ": " + Join(texts.newValues, ","));
        } else if (texts.removes && !texts.adds && !texts.replaces) {
            parts.push_back(XmlEscape(PropertyLabel(*texts.property, "_delete")) + ": " + Join(texts.oldValues, ","));
        } else {
            parts.push_back(XmlEscape(PropertyLabel(*texts.property, "_change")) + ": " + Join(texts.oldValues, ",") +
                            std::string(kArrow) + Join(texts.newValues, ","));
        }
    }
    return ActionExplanation(onlyRemovals ? CardActionEnum::Remove : CardActionEnum::Move, Join(parts, " ; "));
}

std::string DescribeCopies(const std::vector<BookChanges>& copies) {
    if (copies.empty()) return std::string();
    std::vector<std::string> parts;
    // Only the first book's list is described. Lists computed as copies hold additions alone, so
    // NewValue is present in them.
    for (const PropertyChange& change : copies.front())
        parts.push_back(XmlEscape(PropertyLabel(*change.Property, "_add")) + ": " +
                        ValueLabel(*change.Property, change.NewValue));
    return Join(parts, " ; ");
}

std::string DescribeRemovals(const std::vector<BookChanges>& removals) {
    if (removals.empty() || removals.front().empty()) return std::string();
    // The label comes from the first change of the first book, and the values from the first
    // change of each book that has one.
    const AProperty& first = *removals.front().front().Property;
    std::vector<std::string> values;
    for (const BookChanges& changes : removals) {
        if (changes.empty()) continue;
        const PropertyChange& change = changes.front();
        AppendDistinct(values, ValueLabel(*change.Property, change.OldValue));
    }
    return XmlEscape(PropertyLabel(first, "_delete")) + ": " + Join(values, ",");
}

CardActionEnum ActionOfKey(std::string_view key) {
    // Searches by comparing the resource key of each action from 1 to 9; an action numbered beyond
    // 9 would not be found without raising the limit.
    for (int32_t value = 1; value <= 9; ++value) {
        const auto action = static_cast<CardActionEnum>(value);
        if (GetCardActionResourceKey(action) == key) return action;
    }
    return CardActionEnum::None;
}

void ApplyMoves(CardTree& tree, const std::vector<std::shared_ptr<CardEntry>>& books,
                const std::shared_ptr<CardGroup>& target, bool copy, CardActionEnum action) {
    std::shared_ptr<UndoGroup> group;
    if (!tree.Undo().Applying()) group = tree.Undo().BeginGroup(action);
    struct Planned {
        std::shared_ptr<CardEntry> book;
        BookChanges changes;
    };
    // Applying one book's changes can alter the tree, so all lists are computed under one lock
    // before the first is applied.
    std::vector<Planned> planned;
    {
        std::lock_guard lock(tree.Lock());
        for (const std::shared_ptr<CardEntry>& book : books) {
            if (!book) continue;
            std::optional<BookChanges> changes = ComputeLocked(tree, *book, target, copy);
            if (changes && !changes->empty()) planned.push_back(Planned{book, std::move(*changes)});
        }
    }
    try {
        const bool removal = !target || !target->HasKey();
        const CardActionEnum kind =
            removal ? CardActionEnum::Remove : copy ? CardActionEnum::Copy : CardActionEnum::Move;
        // Taken once before the first change, so that every unit of the group records the same
        // folder.
        const FolderPath path = tree.CurrentFolderPath();
        for (Planned& plan : planned) {
            auto unit = std::make_shared<PropertyChangeUndoUnit>(kind, plan.book->Card(), std::move(plan.changes), path);
            ChangedCards changed;
            unit->Apply(tree, true, changed);
            // The unit is recorded after it was applied; if Apply throws, that unit does not reach
            // the undo list.
            tree.Undo().Add(std::move(unit));
        }
    } catch (...) {
        // A failure while applying closes the group before the exception goes on, so later changes
        // are not gathered into it.
        if (group) tree.Undo().CloseGroup(group);
        throw;
    }
    if (group) tree.Undo().CloseGroup(group);
}

uint32_t GetSelectionCommandFlags(const std::vector<std::shared_ptr<CardEntry>>& books) {
    // Refreshed once before the loop, so all books are judged by the same connection level.
    NetworkConnection::Refresh();
    const bool connected = NetworkConnection::Level() != NetworkConnection::ConnectionLevel::Disconnected;
    uint32_t flags = 0;
    for (const std::shared_ptr<CardEntry>& book : books) {
        if (!book || !book->Card()) continue;
        const uint32_t status = book->Card()->StatusFlags();
        const bool onDevice = (status & ACard::IsAvailableOffLine) != 0;
        const bool uploaded = (status & ACard::WasUploadedToCloud) != 0;
        if (!onDevice && connected) flags |= 2;
        // Flags are joined with OR, so one book that permits a command is enough. A book on the
        // device and uploaded gives 1 + 4 + 8 + 16 = 29 when connected, but 4 + 16 = 20 when
        // disconnected, because deleting an uploaded book needs the connection.
        if (onDevice && uploaded) flags |= CanRemoveFromDevice;
        if (!uploaded || connected) flags |= CanDelete;
        if (onDevice && uploaded && connected) flags |= 8;
        if (onDevice) flags |= 16;
    }
    return flags;
}

}  // namespace Folionix::BookMoves
