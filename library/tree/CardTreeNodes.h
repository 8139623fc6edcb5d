#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/cards/GValue.h"
#include "library/tree/Query.h"

namespace Folionix {

class ABookCard;
class CardGroup;

// A node of the card tree: a group or a card's entry. The tree is changed
// and walked under the library lock (see CardTree); nodes are not
// thread-safe on their own. A node removed from the tree keeps its parent
// link, so the script can still ask where it was.
class ACardTreeNode : public std::enable_shared_from_this<ACardTreeNode> {
public:
    virtual ~ACardTreeNode() = default;
    ACardTreeNode(const ACardTreeNode&) = delete;
    ACardTreeNode& operator=(const ACardTreeNode&) = delete;

    std::shared_ptr<CardGroup> Parent() const { return std::static_pointer_cast<CardGroup>(parent_.lock()); }
    // The group key under which the node was filed; none for the keyless
    // group and for entries filed without a value.
    const GValue& Key() const { return key_; }
    bool HasKey() const { return !key_.IsNone(); }

    // The number of the page element that shows the node (its id is the
    // decimal text); 0 while the library view shows it nowhere.
    int32_t ElementNumber = 0;
    // Set by the library view once the page's element matches the node.
    bool UpToDate = false;
    // The view geometry, in pixels relative to the canvas that holds the
    // node: slots 0 to 3 are left, top, width and height.
    enum LayoutSlot : int { LeftSlot = 0, TopSlot = 1, WidthSlot = 2, HeightSlot = 3 };
    int32_t Layout(int index) const { return layout_[index]; }
    // A different value clears UpToDate.
    void SetLayout(int index, int32_t value);
    int32_t Left() const { return layout_[LeftSlot]; }
    int32_t Top() const { return layout_[TopSlot]; }
    int32_t Width() const { return layout_[WidthSlot]; }
    int32_t Height() const { return layout_[HeightSlot]; }
    void SetLeft(int32_t value) { SetLayout(LeftSlot, value); }
    void SetTop(int32_t value) { SetLayout(TopSlot, value); }
    void SetWidth(int32_t value) { SetLayout(WidthSlot, value); }
    void SetHeight(int32_t value) { SetLayout(HeightSlot, value); }

    virtual bool IsGroup() const = 0;
    // True when the group is this node or one of its ancestors.
    bool IsWithin(const CardGroup& group) const;
    // The number of ancestors (the root has depth 0).
    size_t Depth() const { return depth_; }

protected:
    // The parent, none for the root, is always a group.
    ACardTreeNode(std::weak_ptr<ACardTreeNode> parent, GValue key);
    // A child made by its group: the depth comes from the group itself, with
    // no lock of the group's count.
    ACardTreeNode(CardGroup& parent, GValue key);

private:
    // Held as a node: a group hands its children its own weak_from_this,
    // which takes no lock of the group's count.
    std::weak_ptr<ACardTreeNode> parent_;
    GValue key_;
    // Filing asks every node on a card's way down for its depth; the parent
    // link never changes, so neither does the depth.
    size_t depth_ = 0;
    int32_t layout_[4] = {0, 0, 0, 0};
};

// One card shown in a group. Valid while its stamp equals the card's date
// modified in ticks. A card read without a date modified has 0 ticks, so
// stale entries are marked with a stamp no card has.
class CardEntry final : public ACardTreeNode {
public:
    CardEntry(CardGroup& parent, std::shared_ptr<ABookCard> card, GValue key);

    bool IsGroup() const override { return false; }
    const std::shared_ptr<ABookCard>& Card() const { return card_; }
    static constexpr int64_t StaleStamp = -1;
    int64_t Stamp = 0;
    bool IsValid() const;

    // The card's date modified (ticks) and sync class as of the tile's last
    // drawing: a difference from the present ones clears UpToDate, so a
    // changed card is drawn again. Answers UpToDate after the comparison.
    bool RefreshDrawingState(std::string_view syncClass);
    int64_t DrawnModified = 0;
    std::string DrawnSyncClass;

private:
    std::shared_ptr<ABookCard> card_;
};

// How many entries of each card a group holds, in one open-addressed array
// (linear probing, at most half full): filing asks it for every card it
// files, and a heap node per entry made building and tearing down a large
// group cost more than the filing itself. Not thread-safe; guarded like the
// group that owns it.
class CardEntryCounts {
public:
    bool Contains(const ABookCard* card) const;
    void Add(const ABookCard* card);
    // One entry fewer; the card leaves the table at none.
    void Remove(const ABookCard* card);
    void Clear();

private:
    struct Slot {
        const ABookCard* card = nullptr;
        int32_t count = 0;
    };
    size_t Home(const ABookCard* card) const;
    // The slot that holds the card, else the free slot where it would go.
    size_t Find(const ABookCard* card) const;
    void Grow();

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// A group: its children in ascending key order, the keyless group last.
class CardGroup final : public ACardTreeNode {
public:
    // The root when the parent is none.
    CardGroup(std::weak_ptr<ACardTreeNode> parent, QueryRulePtr rule, GValue key);
    CardGroup(CardGroup& parent, QueryRulePtr rule, GValue key);

    bool IsGroup() const override { return true; }
    bool IsRoot() const { return isRoot_; }
    // The rule that orders this group's children; the query's rule at the
    // group's depth while the group is current.
    const QueryRulePtr& Rule() const { return rule_; }
    void SetRule(QueryRulePtr rule) { rule_ = std::move(rule); }
    const std::vector<std::shared_ptr<ACardTreeNode>>& Children() const { return children_; }
    // Index of the first child the view shows while this group is the current folder.
    int32_t FirstVisible = 0;

    // The first index whose child key is not less than the key (children
    // without key never count as less).
    size_t FindInsertIndex(const GValue& key) const;
    CardEntry& InsertCardEntry(size_t index, std::shared_ptr<ABookCard> card, GValue key);
    std::shared_ptr<CardGroup> InsertSubgroup(size_t index, QueryRulePtr rule, GValue key);
    // The last child when it is a group without key, else a new one appended.
    std::shared_ptr<CardGroup> GetOrAddNoValueGroup(QueryRulePtr rule);
    // Removes the first child that is the node.
    void RemoveChild(const ACardTreeNode& node);
    void RemoveChildAt(size_t index);
    void ClearChildren();
    // Whether the card has an entry among the children.
    bool HasEntryOf(const ABookCard& card) const;
    // The subgroup whose text key is exactly the text; none when there is none.
    CardGroup* FindSubgroupByText(const std::string& text) const;

    // Marks stale (ClearStamps) or the card's date modified on
    // (RestampEntries) every entry of the card below this group.
    void ClearStamps(const ABookCard& card);
    void RestampEntries(const ABookCard& card);

    // The label of the group: the plain text of its key, or for the keyless
    // group the localized "<name resource key>_undef" of the property that
    // made it; an enumeration property's label is the localized text of
    // "<property key>_<label>". The root has none.
    std::string GetDisplayName() const;

private:
    // Answers the node as held among the children.
    ACardTreeNode& Inserted(size_t index, std::shared_ptr<ACardTreeNode> node);
    void Forget(const ACardTreeNode& node);

    QueryRulePtr rule_;
    std::vector<std::shared_ptr<ACardTreeNode>> children_;
    // How many entries of each card the children hold: filing asks this for
    // every card, and a scan of the children would make a large group slow.
    CardEntryCounts entryCounts_;
    // Subgroups by their exact text key: most values find their group here
    // without a culture-sensitive comparison.
    std::unordered_map<std::string, CardGroup*> groupsByText_;
    bool isRoot_;
};

}  // namespace Folionix
