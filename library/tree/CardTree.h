#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EventSource.h"
#include "library/cards/LibraryState.h"
#include "library/requests/ALibrary.h"
#include "library/tree/CardTreeEvent.h"
#include "library/tree/CardTreeNodes.h"
#include "library/tree/Query.h"
#include "library/tree/UndoRedo.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class CardTree;

// Walks a group of the card tree: its children in the direction of the
// group's rule, pruning stale entries and empty groups on the way. A
// recursive reader enters the groups and answers only entries; without
// include-all, books that are not on the device (and groups holding only
// such books) are skipped and reported as removed when shown. Each Next
// takes the library lock.
class CardTreeReader {
public:
    CardTreeReader(CardTree& tree, std::shared_ptr<CardGroup> start, bool recursive, bool includeAll);

    // The next node, or none at the end.
    std::shared_ptr<ACardTreeNode> Next();
    bool IsRecursive() const { return recursive_; }

private:
    bool IsFilteredOut(const ACardTreeNode& node) const;
    void Enter(std::shared_ptr<CardGroup> group);
    bool Ascending() const;
    void Step();

    CardTree& tree_;
    bool recursive_;
    bool includeAll_;
    std::shared_ptr<CardGroup> start_;
    std::shared_ptr<CardGroup> current_;
    std::vector<std::pair<std::shared_ptr<CardGroup>, ptrdiff_t>> stack_;  // the groups entered, with positions
};

// The object that owns one library: the archive connection with its request
// queues, the library state (the card index, the most-recently-used list,
// the active card; its lock is the library lock), the group tree for the
// current query and the nine library events.
//
// The library lock guards the card index, the query and the group tree:
// filing, refiling, rebuilding, reading and pruning all take it. Events are
// raised after it is released, on the thread that made the change. Nothing
// is read from disk during construction.
class CardTree : public std::enable_shared_from_this<CardTree> {
public:
    // Makes the archive connection of a card tree.
    using LibraryFactory = std::function<std::shared_ptr<ALibrary>(
        std::weak_ptr<CardTree> owner, StorageFolder libraryFolder, std::shared_ptr<IScheduler> scheduler)>;

    static constexpr std::string_view LibraryMetadataFileName = "LibraryMetadata.json";
    static constexpr std::string_view FolderTreeFileName = "LibraryFolderTree.json";

    // A card tree over the library folder, on the environment's scheduler.
    // Without a factory the archive connection is the device library.
    static std::shared_ptr<CardTree> Create(StorageFolder libraryFolder, LibraryFactory factory = {});
    // The factory Create uses when given none (none: the device library); a
    // cloud archive installs its own when it is linked in. Answers the one
    // it replaces.
    static LibraryFactory SetDefaultLibraryFactory(LibraryFactory factory);
    ~CardTree();
    CardTree(const CardTree&) = delete;
    CardTree& operator=(const CardTree&) = delete;

    ALibrary& Library() const { return *library_; }
    const std::shared_ptr<ALibrary>& LibraryPtr() const { return library_; }
    EventSource& Events() { return events_; }
    LibraryState& State() { return state_; }
    std::recursive_mutex& Lock() const { return state_.Lock(); }
    const StorageFolder& LibraryFolder() const { return libraryFolder_; }

    Query DefaultQuery() const;
    Query CurrentQuery() const;
    std::shared_ptr<CardGroup> Root() const;
    std::shared_ptr<CardGroup> CurrentFolder() const;
    // Takes the nodes that left the tree while the view showed them.
    std::vector<std::shared_ptr<ACardTreeNode>> TakeRemovedNodes();
    std::set<std::string> OpenedKeys() const;

    // ---- Loading

    // Reads "LibraryMetadata.json" into the state and the folder tree file
    // into the query and folders, then files every card. A failure on the
    // way logs error 69 and files the cards read so far under the current
    // query. Answers the library file, none when there was none.
    Task<std::optional<StorageFile>> LoadLibraryFilesAsync();
    // Queues the load request and answers its run.
    Task<bool> LoadLibraryAsync(bool reloadAllCards);
    // Takes the folder tree file's text (none when there is no file): opens
    // the root for the current query and files every card.
    void LoadFolderTree(const std::optional<std::string>& text);
    // The folder tree file's new text, from the query, the current folder
    // and the opened keys as they are now; none writes nothing.
    std::optional<std::string> WriteFolderTree() const;

    // ---- Folders

    FolderPath CurrentFolderPath() const;
    // Makes the group the current folder: records the change for undo,
    // raises "beforeFolderChange", "datachange" and "afterFolderChange" and
    // queues the save of the folder tree file. Nothing for none and for the
    // current folder.
    void OpenFolder(std::shared_ptr<CardGroup> group);
    // Walks the path from the root and opens the group reached; a path that
    // no longer matches the tree opens nothing. The empty path opens the root.
    void OpenFolderByPath(const FolderPath& path);
    // The current folder's first visible child; a change queues the save.
    void SetFirstVisible(int32_t index);
    void SetOpenedKeys(std::set<std::string> keys);

    // ---- Undo and redo

    UndoManager& Undo() { return *undo_; }
    // One step; raises "afterUndoRedo" with the changed cards when it did
    // something. Answers whether it did.
    bool UndoRedo(bool redo);
    // The resource key of the action the next undo (or redo) reverts; the
    // empty text when there is none.
    std::string GetActionExplanation(bool redo) const;
    // Gives the card the values (in the order given; a value of none clears
    // the property) as one undoable edit. Nothing without values.
    void ApplyPropertyChanges(const std::shared_ptr<ABookCard>& card,
                              const std::vector<std::pair<const AProperty*, GValue>>& values);
    // Gives the cards of the ids the categories (trimmed), one undoable edit
    // each, grouped. False after a failure (error 74).
    bool SetPropertyValue(const std::optional<std::vector<std::string>>& ids,
                          const std::optional<std::vector<std::string>>& categories);
    // Gives every book below the groups the value in place of the group's
    // key (none removes the key) for the property the groups were made by,
    // as one undoable move or removal. Only subgroups made by one writable
    // property grouping whole values take part. Error 75 on failure.
    void SetNodePropertyValue(const std::vector<std::shared_ptr<CardGroup>>& groups,
                              const std::optional<std::string>& valueText);
    // Makes the query current again from the level down (undo and redo of
    // query changes): a sort-only change refiles nothing.
    void RestoreQuery(size_t level, const Query& query, bool sortOnly);

    // ---- Changes of cards

    // After a card's values changed: stamps it, registers its values, files
    // it again when asked, queues its saves and announces the change.
    void UpdateCard(const std::shared_ptr<ABookCard>& card, bool refile);
    // Queues the save of "LibraryMetadata.json" and raises "datachange".
    void OnDataChanged();
    // Files every book card again and raises "datachange".
    void RebuildGroups();
    // Marks the card's entries stale and, with refile, files it again.
    void RefileCard(const std::shared_ptr<ABookCard>& card, bool refile);

    // Takes the card off the most-recently-used list; when it was there,
    // queues the save of "LibraryMetadata.json" and draws the list again.
    // Takes the library lock for the change only, never while drawing.
    void RemoveFromMru(const std::shared_ptr<ACard>& card);
    // The views layer draws the list on the page; installed once for the
    // process. Without a drawer (no page) nothing is drawn.
    using MruDrawer = std::function<void(CardTree&)>;
    static void SetMruDrawer(MruDrawer drawer);
    // Keeps the card's entries valid where they are.
    void AcceptCardChange(const std::shared_ptr<ABookCard>& card);
    // Files the card below the group. The caller holds the library lock.
    void FileCard(CardGroup& group, const std::shared_ptr<ABookCard>& card, const Query& query, size_t level);
    // Takes the card of a package just imported (or imported again) into the
    // index, merged with the card it already has, files it and announces
    // the change; answers the card, none when the package holds none.
    Task<std::shared_ptr<ABookCard>> RegisterPackageAsync(StorageFolder packageFolder);

    // ---- The query

    // Each answers whether the query changed; a change refiles the affected
    // level, queues the save of the folder tree file and shows the current
    // folder from its first child.
    bool ChangeQueryRule(size_t level, const AProperty& property);
    bool SetGroupingCore(size_t level, std::optional<GroupingKindEnum> groupingKind,
                         std::optional<CombineKindEnum> combineKind);
    // The script's form: "groupAll", "noGrouping" ("null" and other texts
    // give none); the number of a combine kind other than None (None and
    // numbers that name no kind give none).
    bool SetGrouping(size_t level, std::string_view groupingText, int32_t combineNumber);
    // Readers walk the level the other way at once: nothing is refiled.
    bool SetSortOrder(size_t level, SortOrderEnum sortOrder);

    // ---- The tree

    // A new, empty root for the current query, also the current folder.
    void BuildRoot();
    // Removes stale entries and empty groups below and at the node; answers
    // whether the node itself was removed. The caller holds the library lock.
    bool Prune(ACardTreeNode& node);
    // True while the node belongs to the current root's tree.
    bool IsAttached(const ACardTreeNode& node) const;
    // The group's keyless subgroup, a new folder without a name yet.
    // std::invalid_argument at the last level.
    std::shared_ptr<CardGroup> CreateGroup(CardGroup& group);
    std::unique_ptr<CardTreeReader> CreateCardTreeReader(std::shared_ptr<CardGroup> group, bool recursive,
                                                         bool includeAll);

    // ---- Lifecycle

    // The periodic tick of the user interface: a sync pass when one is due,
    // then the pause report of the statistics.
    void Tick();
    // Cancels every request of the twelve queues (logs "rca"), empties the
    // state and starts again from the default query. The requests' runs may
    // still be ending; they find their cancellation.
    void ResetLibraryState();
    Task<void> CompletedAsync() { return Task<void>::CompletedTask(); }
    // Runs the pending saves of marks, card files and the two library files
    // now and cancels the requests of the other eight queues (logs "rfa");
    // answers whether every run answered true.
    Task<bool> FinishRequestsAsync();

    // Raises the event with this tree as sender.
    void Raise(const CardTreeEvent& event);

private:
    void DrawMru();
    friend class CardTreeReader;
    CardTree(StorageFolder libraryFolder);

    // The card's value for each of the query's levels, read beforehand
    // (levels[depth]); the values of the levels above taken are met once and
    // may be moved from. No levels: each value is read on the way.
    struct FiledValues {
        GValue* levels = nullptr;
        size_t taken = 0;
    };
    void FileCardValues(CardGroup& start, const std::shared_ptr<ABookCard>& card, const Query& query, size_t level,
                        FiledValues values);
    void FileValue(CardGroup& group, const std::shared_ptr<ABookCard>& card, GValue value, const Query& query,
                   size_t level, FiledValues values);
    static bool AgreesWithAncestors(const CardGroup& group, const AProperty& property, const GValue& value);
    void ReportRemoved(const ACardTreeNode& node);
    void ReportChildrenRemoved(const CardGroup& group);
    void ResetLevel(CardGroup& group, const Query& query, size_t level, bool clear);
    void ApplyQueryChange(size_t level);
    void FileAllLocked();

    StorageFolder libraryFolder_;
    std::shared_ptr<ALibrary> library_;
    EventSource events_;
    LibraryState state_;
    // Guarded by the library lock.
    Query defaultQuery_;
    Query currentQuery_;
    std::shared_ptr<CardGroup> root_;
    std::shared_ptr<CardGroup> currentFolder_;
    std::vector<std::shared_ptr<ACardTreeNode>> removedNodes_;
    std::set<std::string> openedKeys_;
    std::shared_ptr<UndoManager> undo_ = std::make_shared<UndoManager>();
};

}  // namespace Folionix
