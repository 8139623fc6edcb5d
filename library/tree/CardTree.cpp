/*
 * Files book cards into a tree of nested groups, one level for each rule of the current query, and
 * hands the nodes out through a reader. Filing takes a card's value at a level, finds or makes the
 * group for its key and goes down until a rule does not group, where the card gets an entry.
 * Changes to cards or the query are made under the tree's lock, and the event and the saves follow
 * after it is released. Entries that are no longer valid stay until Prune, also called by the
 * reader, removes them. Trees come from Create, which supplies the library and the root.
 */
#include "library/tree/CardTree.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/Import.h"
#include "library/cards/ABookCard.h"
#include "library/cards/BookCardFile.h"
#include "library/cards/LibraryMetadataFile.h"
#include "library/cards/PropertyKinds.h"
#include "library/import/AddBook.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"

namespace Folionix {

namespace {

constexpr int32_t kLibraryFilesError = 69;
constexpr std::string_view kResetAction = "rca";
constexpr std::string_view kFinishAction = "rfa";

// A missing file, a folder of that name or a path that cannot be examined gives none: the
// error_code overload reports failure as false instead of throwing.
std::optional<std::string> ReadLibraryFile(const StorageFolder& folder, std::string_view name) {
    std::filesystem::path path = folder.Path() / std::string(name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return FileSystem::ReadFile(path);
}

}  // namespace

// Leaves the library and the root to Create, because the library is made with a shared pointer to
// the finished tree. The current query is a clone, so changing its rules leaves the default query
// alone. defaultQuery_ must be declared before currentQuery_, which is made from it.
CardTree::CardTree(StorageFolder libraryFolder)
    : libraryFolder_(std::move(libraryFolder)),
      events_(std::span<const std::string_view>(CardTreeEvent::EventNames)),
      defaultQuery_(CreateDefaultQuery()),
      currentQuery_(defaultQuery_.Clone()) {}

namespace {
std::mutex defaultFactoryMutex;
CardTree::LibraryFactory& DefaultFactory() {
    static CardTree::LibraryFactory factory;
    return factory;
}
}  // namespace

// Gives back the factory it replaces, so a caller can restore it later. With an empty factory,
// Create uses DeviceLibrary again; trees already made keep their library.
CardTree::LibraryFactory CardTree::SetDefaultLibraryFactory(LibraryFactory factory) {
    std::lock_guard lock(defaultFactoryMutex);
    return std::exchange(DefaultFactory(), std::move(factory));
}

std::shared_ptr<CardTree> CardTree::Create(StorageFolder libraryFolder, LibraryFactory factory) {
    // A factory passed in wins, then the installed default, then DeviceLibrary. The lock ends with
    // the copy, so a factory may itself call SetDefaultLibraryFactory.
    if (!factory) {
        std::lock_guard lock(defaultFactoryMutex);
        factory = DefaultFactory();
    }
    std::shared_ptr<CardTree> tree(new CardTree(libraryFolder));
    std::shared_ptr<IScheduler> scheduler = AppEnvironment::Current().SchedulerPtr();
    if (factory)
        tree->library_ = factory(tree, libraryFolder, scheduler);
    else
        tree->library_ = std::make_shared<DeviceLibrary>(tree, libraryFolder, scheduler);
    tree->library_->Subscribe();
    tree->BuildRoot();
    return tree;
}

CardTree::~CardTree() = default;

Query CardTree::DefaultQuery() const {
    std::lock_guard lock(Lock());
    return defaultQuery_;
}

Query CardTree::CurrentQuery() const {
    std::lock_guard lock(Lock());
    return currentQuery_;
}

std::shared_ptr<CardGroup> CardTree::Root() const {
    std::lock_guard lock(Lock());
    return root_;
}

std::shared_ptr<CardGroup> CardTree::CurrentFolder() const {
    std::lock_guard lock(Lock());
    return currentFolder_;
}

// Hands the list over and empties it under one lock, so two callers never get the same batch.
std::vector<std::shared_ptr<ACardTreeNode>> CardTree::TakeRemovedNodes() {
    std::lock_guard lock(Lock());
    return std::exchange(removedNodes_, {});
}

std::set<std::string> CardTree::OpenedKeys() const {
    std::lock_guard lock(Lock());
    return openedKeys_;
}

void CardTree::Raise(const CardTreeEvent& event) { events_.Raise(event.EventName, this, event); }

namespace {
struct MruDrawerSlot {
    std::mutex mutex;
    CardTree::MruDrawer drawer;
};
// Function-local, so that a drawer installed while other files are still
// being initialised finds the slot made.
MruDrawerSlot& TheMruDrawer() {
    static MruDrawerSlot slot;
    return slot;
}
}  // namespace

void CardTree::SetMruDrawer(MruDrawer drawer) {
    MruDrawerSlot& slot = TheMruDrawer();
    std::lock_guard lock(slot.mutex);
    slot.drawer = std::move(drawer);
}

void CardTree::DrawMru() {
    MruDrawer drawer;
    {
        MruDrawerSlot& slot = TheMruDrawer();
        std::lock_guard lock(slot.mutex);
        drawer = slot.drawer;
    }
    if (drawer) drawer(*this);
}

// A null card, or one that is not in the list, causes no save and no redraw.
void CardTree::RemoveFromMru(const std::shared_ptr<ACard>& card) {
    if (!card) return;
    bool removed;
    {
        std::lock_guard lock(Lock());
        removed = state_.Mru().Remove(card);
    }
    if (!removed) return;
    (void)library_->EnqueueSaveLibraryMetadata();
    DrawMru();
}

// ---- Loading

Task<std::optional<StorageFile>> CardTree::LoadLibraryFilesAsync() {
    // The library's files and the starter book's import are read and
    // converted away from the caller's thread.
    co_await SwitchToPool();
    std::optional<StorageFile> metadataFile;
    try {
        if (std::optional<std::string> text = ReadLibraryFile(libraryFolder_, LibraryMetadataFileName)) {
            // Set before the text is parsed, so a metadata file that cannot be parsed is still
            // returned to the caller.
            metadataFile = StorageFile(libraryFolder_.Path() / std::string(LibraryMetadataFileName));
            ReadLibraryMetadata(state_, library_, *text);
        }
        co_await ImportStarterBookAsync(shared_from_this());
        LoadFolderTree(ReadLibraryFile(libraryFolder_, FolderTreeFileName));
    } catch (...) {
        Analytics::LogError(kLibraryFilesError);
        {
            // Whatever failed, the default query files every card: refiling
            // with the query that failed would fail again on every start.
            std::lock_guard lock(Lock());
            currentQuery_ = defaultQuery_.Clone();
        }
        // Follows the query's reset, because the root takes its rule from the current query. Over
        // a root with another rule object FileCardValues would return at once, and RebuildGroups
        // would file nothing.
        BuildRoot();
        RebuildGroups();
    }
    co_return metadataFile;
}

Task<bool> CardTree::LoadLibraryAsync(bool reloadAllCards) { return library_->EnqueueLoadLibrary(reloadAllCards); }


// ---- Changes of cards

void CardTree::UpdateCard(const std::shared_ptr<ABookCard>& card, bool refile) {
    // The date is set before filing, because an entry that filing meets again takes its stamp from
    // DateModified().
    card->SetDateModified(AppEnvironment::Current().Clock().Now());
    card->RegisterValues();
    if (refile) {
        std::lock_guard lock(Lock());
        FileCard(*root_, card, currentQuery_, 0);
    }
    // The two saves are independent: a card with both flags is queued for both, the second one
    // only while the library can synchronize.
    if (card->HasStatusFlag(ACard::IsAvailableOffLine)) (void)library_->EnqueueSaveBookCardOnDevice(card->Id());
    if (card->HasStatusFlag(ACard::WasUploadedToCloud) && library_->CanSynchronize())
        (void)library_->EnqueueSaveBookCardInLibrary(card->Id());
    OnDataChanged();
}

void CardTree::OnDataChanged() {
    (void)library_->EnqueueSaveLibraryMetadata();
    Raise(CardTreeEvent(CardTreeEvent::DataChange));
}

// Expects the tree's lock to be held and the query to have at least one rule, since levels - 1
// would wrap around with none. It reads all values, finds the level that holds the entries, sorts
// the cards by that level's key and then files them from the root.
void CardTree::FileAllLocked() {
    const std::vector<std::shared_ptr<ABookCard>> cards = state_.EnumerateBookCards();
    const std::vector<QueryRulePtr>& rules = currentQuery_.Rules;
    const size_t levels = rules.size();
    // Every level's value of every card, read in the index's order: the
    // cards are then filed in key order, and reading them in that order
    // would meet every card's fields at random.
    std::vector<GValue> values;
    // One flat array with a row per card: with three levels, card 2 has its row at 2 * 3 = 6 and
    // its value for level 1 at 7.
    values.reserve(cards.size() * levels);
    for (const std::shared_ptr<ABookCard>& card : cards)
        for (const QueryRulePtr& rule : rules) values.push_back(rule->Property().Get(*card));
    // Entries are inserted at their key's place, at the first level that
    // does not group. Filed in the order of that level's keys (equal keys
    // keeping the index order), every entry lands at the end of its list and
    // the tree comes out as filing in the index order makes it, without
    // moving the entries of large groups.
    size_t leafLevel = levels - 1;
    // If every level groups, the last one stays chosen here, and filing throws as soon as it needs
    // a new group there.
    for (size_t level = 0; level < levels; ++level) {
        if (!rules[level]->Groups()) {
            leafLevel = level;
            break;
        }
    }
    const QueryRule& leaf = *rules[leafLevel];
    const AProperty& property = leaf.Property();
    // The sort moves indices, not values.
    std::vector<uint32_t> order(cards.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // With a property of several values a card can have several keys at this level, so no single
    // order fits and the cards stay in index order.
    if (property.Cardinality() == CardinalityEnum::Singular && cards.size() > 1) {
        std::vector<GValue> keys;
        keys.reserve(cards.size());
        for (size_t i = 0; i < cards.size(); ++i) {
            const GValue& value = values[i * levels + leafLevel];
            // GroupKey leaves the value in place, because the filing pass below reads it again.
            keys.push_back(value.IsNone() ? GValue() : property.GroupKey(value, leaf.CombineKind()));
        }
        // Date-times compare in time order below the group levels (see
        // ADateTypeProperty::Compare): when every key is one, their tick
        // counts sort the same without a call per comparison, and the index
        // beside the ticks keeps equal times in the index's order.
        if (dynamic_cast<const ADateTypeProperty*>(&property) && !IsCombineLevel(leaf.CombineKind()) &&
            std::all_of(keys.begin(), keys.end(), [](const GValue& key) { return key.IsDate(); })) {
            std::vector<std::pair<int64_t, uint32_t>> ticks;
            ticks.reserve(keys.size());
            // Ticks 50, 20, 50 for cards 0, 1, 2 sort to (20,1), (50,0), (50,2), which gives the
            // order 1, 0, 2.
            for (uint32_t i = 0; i < keys.size(); ++i) ticks.emplace_back(keys[i].Date().Ticks(), i);
            std::sort(ticks.begin(), ticks.end());
            for (uint32_t i = 0; i < ticks.size(); ++i) order[i] = ticks[i].second;
        } else {
            // Stability keeps equal keys in index order, as the index beside the ticks does above.
            // Two keyless cards compare as equal, which keeps the comparison a valid strict order.
            std::stable_sort(order.begin(), order.end(), [&](uint32_t left, uint32_t right) {
                const GValue& a = keys[left];
                const GValue& b = keys[right];
                // Keyless entries go last, in filing order.
                if (a.IsNone() || b.IsNone()) return !a.IsNone() && b.IsNone();
                return property.Compare(a, b, leaf.CombineKind()) < 0;
            });
        }
    }
    // A level's values are met once per card down to the first level of
    // several values: those move into the keys instead of being copied.
    size_t takenLevels = levels;
    // For levels of one, several and one value the result is 2. Below the level of several values
    // a card is filed once per value, so its value for the third level is read repeatedly and has
    // to be copied.
    for (size_t level = 0; level < levels; ++level) {
        if (rules[level]->Property().Cardinality() == CardinalityEnum::Multiple) {
            takenLevels = level + 1;
            break;
        }
    }
    for (uint32_t index : order)
        FileCardValues(*root_, cards[index], currentQuery_, 0, FiledValues{&values[index * levels], takenLevels});
}

// The groups are not cleared first: an entry found again in its place gets a new stamp instead of
// a twin.
void CardTree::RebuildGroups() {
    {
        std::lock_guard lock(Lock());
        FileAllLocked();
    }
    Raise(CardTreeEvent(CardTreeEvent::DataChange));
}

void CardTree::RefileCard(const std::shared_ptr<ABookCard>& card, bool refile) {
    {
        std::lock_guard lock(Lock());
        // Must come before filing, which stamps the entries it finds in place; the other way round
        // those new stamps would be cleared as well. Without refile the card's entries are left
        // with their stamps cleared.
        root_->ClearStamps(*card);
        if (refile) FileCard(*root_, card, currentQuery_, 0);
    }
    if (card->HasStatusFlag(ACard::IsAvailableOffLine)) (void)library_->EnqueueSaveBookCardOnDevice(card->Id());
    OnDataChanged();
}

// For a change that leaves the card in its groups: the entries are stamped anew where they are,
// and nothing is filed.
void CardTree::AcceptCardChange(const std::shared_ptr<ABookCard>& card) {
    {
        std::lock_guard lock(Lock());
        root_->RestampEntries(*card);
    }
    if (card->HasStatusFlag(ACard::IsAvailableOffLine)) (void)library_->EnqueueSaveBookCardOnDevice(card->Id());
    OnDataChanged();
}

// A package that yields no card files nothing and gives null. The members are used again after the
// await, so the tree must live until the task ends.
Task<std::shared_ptr<ABookCard>> CardTree::RegisterPackageAsync(StorageFolder packageFolder) {
    std::shared_ptr<ALibrary> library = library_;
    // No save from the read: RefileCard queues the card's save right after,
    // and a second request while the first runs would write the file twice.
    // (A named object: GCC 12 destroys a temporary of a co_await expression twice.)
    EnqueueSaveBookCardOnDevice noSave;
    std::shared_ptr<ABookCard> card =
        co_await LoadBookCardFromPackageAsync(library, state_, std::move(packageFolder), noSave);
    if (card) RefileCard(card, true);
    co_return card;
}

// ---- Filing

void CardTree::FileCard(CardGroup& start, const std::shared_ptr<ABookCard>& card, const Query& query, size_t level) {
    // The empty FiledValues has no row of values, so each level's value is read from the card
    // itself.
    FileCardValues(start, card, query, level, FiledValues{});
}

// Follows no-value groups in its own loop and passes real values to FileValue, which calls back
// here one level down. The recursion ends at a rule that does not group.
void CardTree::FileCardValues(CardGroup& start, const std::shared_ptr<ABookCard>& card, const Query& query,
                              size_t level, FiledValues values) {
    CardGroup* group = &start;
    while (true) {
        const size_t depth = group->Depth();
        // Rules are compared by identity. A group that still has a rule of another query is left
        // untouched, so groups must get their new rule before cards are filed.
        if (depth >= query.Rules.size() || query.Rules[depth] != group->Rule()) return;
        const QueryRule& rule = *group->Rule();
        GValue read;
        if (!values.levels) read = rule.Property().Get(*card);
        GValue& value = values.levels ? values.levels[depth] : read;
        // This call's own read, or a value no later visit reads again.
        const bool take = !values.levels || depth < values.taken;
        // An empty value list files like no value: the card must not vanish from the tree.
        if (value.IsNone() || (value.IsValues() && value.Values().empty())) {
            if (rule.Groups()) {
                // A no-value group takes the rule of the next level, so a grouping rule cannot be
                // the last one.
                if (level + 1 >= query.Rules.size())
                    throw std::logic_error("A grouping level needs a level below it");
                group = group->GetOrAddNoValueGroup(query.Rules[level + 1]).get();
                ++level;
                continue;
            }
            const auto& children = group->Children();
            if (group->HasEntryOf(*card)) {
                // Entries without a key are added at the end, so the search starts there. Finding
                // the card means a new stamp, not a second entry.
                for (size_t i = children.size(); i-- > 0;) {
                    if (children[i]->IsGroup()) continue;
                    auto& entry = static_cast<CardEntry&>(*children[i]);
                    if (entry.Card() == card) {
                        entry.Stamp = card->DateModified().Ticks();
                        return;
                    }
                }
            }
            group->InsertCardEntry(children.size(), card, GValue());
            return;
        }
        if (rule.Property().Cardinality() == CardinalityEnum::Singular) {
            FileValue(*group, card, take ? std::move(value) : GValue(value), query, level, values);
        } else {
            // A card with two values is filed twice here, and each filing goes on through the
            // lower levels by itself.
            for (SValue& item : std::get<std::vector<SValue>>(value.value))
                FileValue(*group, card, take ? GValue(std::move(item.value)) : GValue(item.value), query, level,
                          values);
        }
        return;
    }
}

// Walks up to the root and, at each level that uses the same property, compares the value's key
// there with the key of the branch taken. A card whose two paths have the keys A and B on the
// upper level is thus not filed with B's path under group A.
bool CardTree::AgreesWithAncestors(const CardGroup& group, const AProperty& property, const GValue& value) {
    const ACardTreeNode* child = &group;
    for (std::shared_ptr<CardGroup> ancestor = group.Parent(); ancestor; ancestor = ancestor->Parent()) {
        const QueryRule& rule = *ancestor->Rule();
        if (&rule.Property() == &property) {
            GValue key = property.GroupKey(value, rule.CombineKind());
            if (!child->HasKey() || property.Compare(child->Key(), key, rule.CombineKind()) != 0) return false;
        }
        // The child trails one step behind, because a group's key was formed by the rule of its
        // parent, not by its own.
        child = ancestor.get();
    }
    return true;
}

void CardTree::FileValue(CardGroup& group, const std::shared_ptr<ABookCard>& card, GValue value,
                         const Query& query, size_t level, FiledValues values) {
    const QueryRule& rule = *group.Rule();
    const AProperty& property = rule.Property();
    const CombineKindEnum combine = rule.CombineKind();
    // The root has no ancestor to disagree with.
    if (property.Cardinality() == CardinalityEnum::Multiple && !group.IsRoot() &&
        dynamic_cast<const APathProperty*>(&property) && !AgreesWithAncestors(group, property, value))
        return;
    // This may use the value up, so the check against the ancestors has to come before it.
    GValue key = property.TakeGroupKey(std::move(value), combine);
    // A text key is looked up directly; when no subgroup has it, the ordered search below finds
    // the place for a new one.
    if (rule.Groups() && key.IsText()) {
        if (CardGroup* subgroup = group.FindSubgroupByText(key.Text())) {
            FileCardValues(*subgroup, card, query, level + 1, values);
            return;
        }
    }
    const size_t index = group.FindInsertIndex(key);
    const auto& children = group.Children();
    if (!rule.Groups()) {
        // HasEntryOf spares a card that is new to this group the scan, which could run over all
        // the entries behind the index.
        if (group.HasEntryOf(*card)) {
            for (size_t i = index; i < children.size(); ++i) {
                if (children[i]->IsGroup()) continue;
                auto& entry = static_cast<CardEntry&>(*children[i]);
                if (entry.Card() == card) {
                    entry.Stamp = card->DateModified().Ticks();
                    return;
                }
            }
        }
        group.InsertCardEntry(index, card, std::move(key));
        return;
    }
    // The child at the index is taken only if it is a group with an equal key. A no-value group
    // has no key to compare, so it is ruled out first.
    if (index < children.size() && children[index]->IsGroup() && children[index]->HasKey() &&
        property.Compare(children[index]->Key(), key, combine) == 0) {
        FileCardValues(static_cast<CardGroup&>(*children[index]), card, query, level + 1, values);
        return;
    }
    // Checked before the insertion, so a query without a lower level leaves no half-made group
    // behind.
    if (level + 1 >= query.Rules.size()) throw std::logic_error("A grouping level needs a level below it");
    std::shared_ptr<CardGroup> subgroup = group.InsertSubgroup(index, query.Rules[level + 1], std::move(key));
    FileCardValues(*subgroup, card, query, level + 1, values);
}

// ---- The tree

void CardTree::ReportRemoved(const ACardTreeNode& node) {
    // Call this while the parent still owns the node: the shared pointer taken here keeps it alive
    // until TakeRemovedNodes hands it over. Nodes numbered 0 are not recorded.
    if (node.ElementNumber != 0) removedNodes_.push_back(const_cast<ACardTreeNode&>(node).shared_from_this());
}

// Reports the direct children alone; the nodes below them get no record of their own.
void CardTree::ReportChildrenRemoved(const CardGroup& group) {
    for (const auto& child : group.Children()) ReportRemoved(*child);
}

void CardTree::BuildRoot() {
    std::lock_guard lock(Lock());
    if (currentQuery_.Rules.empty()) throw std::logic_error("A query without rules files nothing");
    // The old children are reported before the assignment below lets go of their root.
    if (root_) ReportChildrenRemoved(*root_);
    root_ = std::make_shared<CardGroup>(std::weak_ptr<CardGroup>(), currentQuery_.Rules.front(), GValue());
    root_->FirstVisible = 0;
    // The current folder moves along, or it would still point into the tree just replaced.
    currentFolder_ = root_;
}

// Answers whether the node was removed. Groups are pruned from the bottom up, so one that loses
// its last child goes too; the root has no parent and stays even when empty.
bool CardTree::Prune(ACardTreeNode& node) {
    std::lock_guard lock(Lock());
    std::shared_ptr<CardGroup> parent = node.Parent();
    if (node.IsGroup()) {
        auto& group = static_cast<CardGroup&>(node);
        // Runs backwards, because a pruned child leaves the list and would shift the indices of
        // those behind it.
        for (size_t i = group.Children().size(); i-- > 0;) Prune(*group.Children()[i]);
        if (!group.Children().empty() || !parent) return false;
    } else if (static_cast<CardEntry&>(node).IsValid()) {
        return false;
    }
    ReportRemoved(node);
    if (parent) parent->RemoveChild(node);
    return true;
}

bool CardTree::IsAttached(const ACardTreeNode& node) const {
    std::lock_guard lock(Lock());
    return root_ && node.IsWithin(*root_);
}

std::shared_ptr<CardGroup> CardTree::CreateGroup(CardGroup& group) {
    std::lock_guard lock(Lock());
    // With three rules, a group at depth 1 gets a subgroup with rule 2, while one at depth 2 would
    // need rule 3 and is refused.
    const size_t level = group.Depth() + 1;
    if (level >= currentQuery_.Rules.size()) throw std::invalid_argument("The last level holds no groups");
    return group.GetOrAddNoValueGroup(currentQuery_.Rules[level]);
}

std::unique_ptr<CardTreeReader> CardTree::CreateCardTreeReader(std::shared_ptr<CardGroup> group, bool recursive,
                                                               bool includeAll) {
    // The reader refers to this tree without owning it, so the tree must outlive the reader.
    return std::make_unique<CardTreeReader>(*this, std::move(group), recursive, includeAll);
}

// ---- The query

void CardTree::ResetLevel(CardGroup& group, const Query& query, size_t level, bool clear) {
    // Changes groups at one depth and leaves those above in place. Level 0 means the root itself;
    // level 1 keeps the root's subgroups but can empty them. A level outside the query throws from
    // at(), though with clear set the children are gone by then.
    if (group.Depth() == level) {
        if (clear) {
            ReportChildrenRemoved(group);
            group.ClearChildren();
        }
        group.SetRule(query.Rules.at(level));
        return;
    }
    for (const auto& child : group.Children())
        if (child->IsGroup()) ResetLevel(static_cast<CardGroup&>(*child), query, level, clear);
}

void CardTree::ApplyQueryChange(size_t level) {
    {
        std::lock_guard lock(Lock());
        // currentQuery_ must already hold the change. The groups at this level need its new rule
        // object before filing, since FileCardValues skips a group with any other.
        ResetLevel(*root_, currentQuery_, level, true);
        FileAllLocked();
        currentFolder_->FirstVisible = 0;
    }
    Raise(CardTreeEvent(CardTreeEvent::DataChange));
    (void)library_->EnqueueSaveCardTree();
}

bool CardTree::ChangeQueryRule(size_t level, const AProperty& property) {
    Query before;
    Query after;
    {
        std::lock_guard lock(Lock());
        // Both states are clones, so later edits of the current query do not reach into the undo
        // unit.
        before = currentQuery_.Clone();
        if (!currentQuery_.SetProperty(level, property)) return false;
        after = currentQuery_.Clone();
    }
    ApplyQueryChange(level);
    // Added last, so a change that throws while the cards are refiled leaves no undo unit.
    undo_->Add(std::make_shared<QueryChangeUndoUnit>(CardActionEnum::SortByProperty, level, before, after));
    return true;
}

bool CardTree::SetGroupingCore(size_t level, std::optional<GroupingKindEnum> groupingKind,
                               std::optional<CombineKindEnum> combineKind) {
    Query before;
    Query after;
    {
        std::lock_guard lock(Lock());
        before = currentQuery_.Clone();
        if (!currentQuery_.SetGrouping(level, groupingKind, combineKind).changed) return false;
        after = currentQuery_.Clone();
    }
    ApplyQueryChange(level);
    undo_->Add(std::make_shared<QueryChangeUndoUnit>(CardActionEnum::Grouping, level, before, after));
    return true;
}

bool CardTree::SetGrouping(size_t level, std::string_view groupingText, int32_t combineNumber) {
    // Text that is neither of the two words leaves this empty, and no grouping is passed on.
    std::optional<GroupingKindEnum> grouping;
    if (groupingText == "groupAll") grouping = GroupingKindEnum::GroupAll;
    if (groupingText == "noGrouping") grouping = GroupingKindEnum::Disabled;
    // None is no kind to change to: like a number that names no kind, it
    // leaves the level's kind as it is.
    std::optional<CombineKindEnum> combine = CombineKindFromNumber(combineNumber);
    if (combine == CombineKindEnum::None) combine.reset();
    return SetGroupingCore(level, grouping, combine);
}

// Filing does not look at the sort order: children stand in key order, and CardTreeReader starts
// from one end or the other.
bool CardTree::SetSortOrder(size_t level, SortOrderEnum sortOrder) {
    Query before;
    Query after;
    {
        std::lock_guard lock(Lock());
        before = currentQuery_.Clone();
        if (!currentQuery_.SetSortOrder(level, sortOrder)) return false;
        after = currentQuery_.Clone();
    }
    RestoreQuery(level, after, true);
    undo_->Add(std::make_shared<QueryChangeUndoUnit>(CardActionEnum::Sort, level, before, after));
    return true;
}

// ---- Lifecycle

void CardTree::Tick() {
    library_->SyncIfDue();
    Analytics::ReportPauseAsync().OnDone([] {});
}

Task<bool> CardTree::FinishRequestsAsync() {
    Analytics::LogAction(kFinishAction);
    return WaitForRequestsAsync(library_->FinishPendingRequests());
}

void CardTree::ResetLibraryState() {
    (void)WaitForRequestsAsync(library_->CancelAllRequests());
    Analytics::LogAction(kResetAction);
    // Held to the end, so that no other thread taking the lock finds the cleared cards beside the
    // old query or root.
    std::lock_guard lock(Lock());
    defaultQuery_ = CreateDefaultQuery();
    currentQuery_ = defaultQuery_.Clone();
    state_.Clear();
    undo_ = std::make_shared<UndoManager>();
    // Comes after the new query, whose first rule it takes. It locks again while the lock is held
    // here, as Prune does under Next, so the mutex must be recursive.
    BuildRoot();
}

// ---- Reading

CardTreeReader::CardTreeReader(CardTree& tree, std::shared_ptr<CardGroup> start, bool recursive, bool includeAll)
    : tree_(tree), recursive_(recursive), includeAll_(includeAll), start_(std::move(start)) {
    std::lock_guard lock(tree_.Lock());
    Enter(start_);
}

bool CardTreeReader::Ascending() const {
    // A rule read without a sort order walks as the file writes it: descending.
    return current_->Rule()->SortOrder() == SortOrderEnum::Ascending;
}

void CardTreeReader::Enter(std::shared_ptr<CardGroup> group) {
    current_ = std::move(group);
    // Three children start at 0 or, descending, at 2. An empty group starts at -1 when descending,
    // which Next takes as its end; hence the signed type.
    const ptrdiff_t first = Ascending() ? 0 : static_cast<ptrdiff_t>(current_->Children().size()) - 1;
    stack_.emplace_back(current_, first);
}

void CardTreeReader::Step() { stack_.back().second += Ascending() ? 1 : -1; }

// A group is hidden when everything below it is, so one available card deep down keeps all its
// groups visible. A group without children counts as hidden.
bool CardTreeReader::IsFilteredOut(const ACardTreeNode& node) const {
    if (includeAll_) return false;
    if (!node.IsGroup())
        return !static_cast<const CardEntry&>(node).Card()->HasStatusFlag(ACard::IsAvailableOffLine);
    for (const auto& child : static_cast<const CardGroup&>(node).Children())
        if (!IsFilteredOut(*child)) return false;
    return true;
}

// Gives null at the end. The lock is held per call, so the tree may change between calls; the
// index is therefore checked against the current size each round.
std::shared_ptr<ACardTreeNode> CardTreeReader::Next() {
    std::lock_guard lock(tree_.Lock());
    while (true) {
        // This reference lasts for one round: Enter and pop_back change the stack, and the loop
        // then starts again.
        ptrdiff_t& index = stack_.back().second;
        const auto& children = current_->Children();
        if (index < 0 || index >= static_cast<ptrdiff_t>(children.size())) {
            if (current_ == start_ || stack_.size() == 1) return nullptr;
            stack_.pop_back();
            // Set before Step, which takes its direction from the current group's rule: the parent
            // may be sorted the other way from the group just finished.
            current_ = stack_.back().first;
            Step();
            continue;
        }
        // A shared pointer of its own keeps the node alive when Prune takes it out of the list.
        std::shared_ptr<ACardTreeNode> child = children[static_cast<size_t>(index)];
        if (tree_.Prune(*child)) {
            // Removal shifts the later children down by one. Ascending, the same index already
            // names the next child; descending from index 3, the next one is at 2.
            if (!Ascending()) --index;
            continue;
        }
        if (IsFilteredOut(*child)) {
            // The node stays in the tree; it is merely recorded among the removed ones because
            // this walk leaves it out.
            tree_.ReportRemoved(*child);
            Step();
            continue;
        }
        // A recursive walk enters groups without returning them, so it gives out card entries
        // alone.
        if (recursive_ && child->IsGroup()) {
            Enter(std::static_pointer_cast<CardGroup>(child));
            continue;
        }
        // Moves on before returning, so the next call begins at the following child.
        Step();
        return child;
    }
}

}  // namespace Folionix
