/*
 * Keeps the nodes of the card tree: groups own their children in key order, and entries tie a card
 * to its place. An insertion or removal in a group also updates two side indexes, the entry count
 * per card and the map from text key to subgroup, so lookups need not scan the children. Entries
 * carry the card's modification time as a stamp, and a differing time makes them stale without a
 * search of the tree. Changes of layout or children clear UpToDate, which marks the node for
 * drawing.
 */
#include "library/tree/CardTreeNodes.h"

#include <algorithm>

#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyKinds.h"

namespace Folionix {

void ACardTreeNode::SetLayout(int index, int32_t value) {
    if (layout_[index] == value) return;
    layout_[index] = value;
    UpToDate = false;
}

// A node counts as within itself. The walk goes upwards, so its cost is the node's depth, not the
// size of the group.
bool ACardTreeNode::IsWithin(const CardGroup& group) const {
    if (this == &group) return true;
    for (std::shared_ptr<CardGroup> parent = Parent(); parent; parent = parent->Parent())
        if (parent.get() == &group) return true;
    return false;
}

ACardTreeNode::ACardTreeNode(std::weak_ptr<ACardTreeNode> parent, GValue key)
    : parent_(std::move(parent)), key_(std::move(key)) {
    if (std::shared_ptr<ACardTreeNode> group = parent_.lock()) depth_ = group->Depth() + 1;
}

// The parent must already be owned by a shared pointer; otherwise weak_from_this gives an empty
// link and the node looks detached.
ACardTreeNode::ACardTreeNode(CardGroup& parent, GValue key)
    : parent_(parent.weak_from_this()), key_(std::move(key)), depth_(parent.Depth() + 1) {}

CardEntry::CardEntry(CardGroup& parent, std::shared_ptr<ABookCard> card, GValue key)
    : ACardTreeNode(parent, std::move(key)), card_(std::move(card)) {
    Stamp = card_->DateModified().Ticks();
}

bool CardEntry::IsValid() const { return Stamp == card_->DateModified().Ticks(); }

// Never sets UpToDate to true: it stays false from an earlier change until the drawing code sets
// it. Both values are compared on every call, so neither remembered value lags behind.
bool CardEntry::RefreshDrawingState(std::string_view syncClass) {
    const int64_t modified = card_->DateModified().Ticks();
    if (modified != DrawnModified) {
        DrawnModified = modified;
        UpToDate = false;
    }
    if (syncClass != DrawnSyncClass) {
        DrawnSyncClass = std::string(syncClass);
        UpToDate = false;
    }
    return UpToDate;
}

size_t CardEntryCounts::Home(const ABookCard* card) const {
    // Fibonacci hashing of the address without its alignment bits; the
    // capacity is a power of two.
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(card) >> 4) * 0x9E3779B97F4A7C15ull;
    // The upper half of the product is used because its low bits depend on the low address bits
    // alone. With 16 slots the mask 15 keeps four bits. The table must not be empty, or the mask
    // would wrap.
    return static_cast<size_t>(bits >> 32) & (slots_.size() - 1);
}

// Linear probing: answers the card's slot, or the free slot where it belongs. It ends because Add
// keeps at least half of the slots free.
size_t CardEntryCounts::Find(const ABookCard* card) const {
    const size_t mask = slots_.size() - 1;
    size_t index = Home(card);
    while (slots_[index].card && slots_[index].card != card) index = (index + 1) & mask;
    return index;
}

bool CardEntryCounts::Contains(const ABookCard* card) const {
    return used_ > 0 && slots_[Find(card)].card == card;
}

void CardEntryCounts::Grow() {
    std::vector<Slot> old = std::move(slots_);
    // Starting at 16 and doubling keeps the capacity a power of two, as the masks require. The
    // cards are placed anew because their homes change with the mask.
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& slot : old)
        if (slot.card) slots_[Find(slot.card)] = slot;
}

void CardEntryCounts::Add(const ABookCard* card) {
    // With 16 slots, eight cards fit (16 is not above 16); the ninth gives 18 and doubles the
    // table to 32.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = slots_[Find(card)];
    if (!slot.card) {
        slot.card = card;
        ++used_;
    }
    ++slot.count;
}

void CardEntryCounts::Remove(const ABookCard* card) {
    if (used_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t hole = Find(card);
    // An unknown card ends at a free slot and is ignored. A card with several entries here keeps
    // its slot until the last one goes.
    if (slots_[hole].card != card || --slots_[hole].count > 0) return;
    --used_;
    // Backward-shift deletion: every card after the hole that may move into
    // it does, so that lookups never meet a gap before their card.
    for (size_t next = (hole + 1) & mask; slots_[next].card; next = (next + 1) & mask) {
        // With 16 slots, a hole at 3 and a card at 5: home 3 gives 2 >= 2 and the card moves; home
        // 4 gives 1 >= 2 and it stays, since a lookup from 4 never crosses the hole. The mask
        // makes this hold across the table's end too.
        const size_t home = Home(slots_[next].card);
        // Movable when its home is not cyclically within (hole, next].
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
}

void CardEntryCounts::Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
}

// The base gets a copy of the parent link, because the root test reads the parameter afterwards.
CardGroup::CardGroup(std::weak_ptr<ACardTreeNode> parent, QueryRulePtr rule, GValue key)
    : ACardTreeNode(parent, std::move(key)), rule_(std::move(rule)), isRoot_(parent.expired()) {}

CardGroup::CardGroup(CardGroup& parent, QueryRulePtr rule, GValue key)
    : ACardTreeNode(parent, std::move(key)), rule_(std::move(rule)), isRoot_(false) {}

// Answers the first position whose key is not less than the given one. Children must be sorted by
// the rule's comparison with keyless ones last, as those count as not less. Keys 10, 20, 20 and a
// keyless group give 1 for key 20.
size_t CardGroup::FindInsertIndex(const GValue& key) const {
    const AProperty& property = rule_->Property();
    const CombineKindEnum combine = rule_->CombineKind();
    size_t lo = 0;
    size_t hi = children_.size();
    // Filing a whole library in key order appends every entry: one
    // comparison with the last child answers that.
    if (hi > 0) {
        const ACardTreeNode& last = *children_.back();
        // A keyless last child rules the shortcut out, so that keyed nodes go before it.
        if (last.HasKey() && property.Compare(last.Key(), key, combine) < 0) return hi;
    }
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const ACardTreeNode& child = *children_[mid];
        if (child.HasKey() && property.Compare(child.Key(), key, combine) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The common way in for new children. The side indexes are updated first, while the node pointer
// has not yet been moved from.
ACardTreeNode& CardGroup::Inserted(size_t index, std::shared_ptr<ACardTreeNode> node) {
    if (!node->IsGroup())
        entryCounts_.Add(static_cast<const CardEntry&>(*node).Card().get());
    else if (node->Key().IsText())
        groupsByText_.emplace(node->Key().Text(), static_cast<CardGroup*>(node.get()));
    UpToDate = false;
    return **children_.insert(children_.begin() + static_cast<ptrdiff_t>(index), std::move(node));
}

void CardGroup::Forget(const ACardTreeNode& node) {
    if (node.IsGroup()) {
        if (!node.Key().IsText()) return;
        auto found = groupsByText_.find(node.Key().Text());
        // Erased only when the text leads to this very node, so another group with the same text
        // stays findable.
        if (found != groupsByText_.end() && found->second == &node) groupsByText_.erase(found);
        return;
    }
    entryCounts_.Remove(static_cast<const CardEntry&>(node).Card().get());
}

CardEntry& CardGroup::InsertCardEntry(size_t index, std::shared_ptr<ABookCard> card, GValue key) {
    return static_cast<CardEntry&>(Inserted(std::min(index, children_.size()),
                                            std::make_shared<CardEntry>(*this, std::move(card), std::move(key))));
}

std::shared_ptr<CardGroup> CardGroup::InsertSubgroup(size_t index, QueryRulePtr rule, GValue key) {
    auto group = std::make_shared<CardGroup>(*this, std::move(rule), std::move(key));
    Inserted(std::min(index, children_.size()), group);
    return group;
}

std::shared_ptr<CardGroup> CardGroup::GetOrAddNoValueGroup(QueryRulePtr rule) {
    // The keyless group is looked for in last place alone, which relies on the sort order. When it
    // exists, the given rule is not used.
    if (!children_.empty() && children_.back()->IsGroup() && !children_.back()->HasKey())
        return std::static_pointer_cast<CardGroup>(children_.back());
    return InsertSubgroup(children_.size(), std::move(rule), GValue());
}

void CardGroup::RemoveChild(const ACardTreeNode& node) {
    auto found = std::find_if(children_.begin(), children_.end(), [&](const auto& child) { return child.get() == &node; });
    if (found != children_.end()) RemoveChildAt(static_cast<size_t>(found - children_.begin()));
}

void CardGroup::RemoveChildAt(size_t index) {
    // Must come before the erase, which may destroy the node that Forget reads.
    Forget(*children_[index]);
    children_.erase(children_.begin() + static_cast<ptrdiff_t>(index));
    UpToDate = false;
}

void CardGroup::ClearChildren() {
    children_.clear();
    entryCounts_.Clear();
    groupsByText_.clear();
    UpToDate = false;
}

// Covers the group's direct entries, not those in its subgroups.
bool CardGroup::HasEntryOf(const ABookCard& card) const { return entryCounts_.Contains(&card); }

CardGroup* CardGroup::FindSubgroupByText(const std::string& text) const {
    auto found = groupsByText_.find(text);
    return found == groupsByText_.end() ? nullptr : found->second;
}

// Walks the whole subtree, as a card may be filed in several groups. The entries stay in place;
// pruning takes them out later.
void CardGroup::ClearStamps(const ABookCard& card) {
    for (const auto& child : children_) {
        if (child->IsGroup())
            static_cast<CardGroup&>(*child).ClearStamps(card);
        else if (auto& entry = static_cast<CardEntry&>(*child); entry.Card().get() == &card)
            entry.Stamp = CardEntry::StaleStamp;
    }
}

// The counterpart of ClearStamps: takes over the card's present time, so its entries count as
// valid without being filed again.
void CardGroup::RestampEntries(const ABookCard& card) {
    for (const auto& child : children_) {
        if (child->IsGroup())
            static_cast<CardGroup&>(*child).RestampEntries(card);
        else if (auto& entry = static_cast<CardEntry&>(*child); entry.Card().get() == &card)
            entry.Stamp = card.DateModified().Ticks();
    }
}

std::string CardGroup::GetDisplayName() const {
    std::shared_ptr<CardGroup> parent = Parent();
    if (!parent) return {};
    // The key was made by the parent's rule; the group's own rule describes its children.
    const AProperty& property = parent->Rule()->Property();
    std::string label;
    if (HasKey())
        label = property.Format(Key(), CombineKindEnum::Unique);
    else if (property.NameResourceKey())
        label = GetResourceString(*property.NameResourceKey() + std::string(AProperty::UndefinedSuffix));
    // For a keyed group of an enum property the formatted value is part of a resource key:
    // property key Color and value Red look up Color_Red.
    if (dynamic_cast<const AEnumProperty*>(&property)) label = GetResourceString(property.Key() + "_" + label);
    return label;
}

}  // namespace Folionix
