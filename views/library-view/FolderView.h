#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/Task.h"
#include "views/library-view/FolderViewOperations.h"

namespace Folionix {

class ABookCard;
class ACardTreeNode;
class AFolderLayout;
class CardEntry;
class CardGroup;
class CardTree;
class CardTreeSelection;
class FolderPathBar;
class IScheduler;
class QueryRule;
class TreeView;
struct Bookshelf;
struct BookshelfSet;

// A pointer event as the page reports it on the library view: the class of
// the element under the pointer, the node it shows, the position and the
// pointer's identity and state. The rectangles are those of the view
// element "FolderView" and of its canvas, in page pixels.
struct PointerRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

struct FolderViewPointer {
    int32_t PointerId = 0;
    // False for a press that must not start a gesture (a secondary button).
    bool CanStartGesture = true;
    std::string TargetClass;
    std::shared_ptr<ACardTreeNode> Node;
    int32_t X = 0;
    int32_t Y = 0;
    PointerRect ViewRect;
    PointerRect CanvasRect;
    // The tree layout's scroll offset in pixels (release over an opener).
    int32_t TreeOffset = 0;
};

// The library view: lays out the current folder of a card tree as tiles
// (the flow "GridView", the "BookshelfView") or hands it to the tree layout,
// keeping the geometry on the tree nodes and sending the page the list of
// operations of each build. Owns the selection and the folder path bar.
//
// Members are called on the user interface's thread; the delayed builds run
// on the scheduler and raise their page commands from there. A build never
// overlaps another: Rendering and the pending mark keep them apart.
class FolderView : public std::enable_shared_from_this<FolderView> {
public:
    static constexpr std::string_view GridLayout = "GridView";
    static constexpr std::string_view BookshelfLayoutName = "BookshelfView";
    static constexpr std::string_view TreeLayout = "TreeView";
    static constexpr std::string_view BookshelfBaseAddress = "ms-appdata:///local/bookshelves/";
    static constexpr float TileBaseWidth = 102.0f;
    static constexpr float TileBaseHeight = 150.0f;
    static constexpr int32_t GapX = 20;
    static constexpr int32_t GapY = 20;
    static constexpr int32_t FolderGap = 0;
    static constexpr int32_t FolderChrome = 85;
    static constexpr int32_t RenderDelayMs = 30;
    static constexpr int32_t RecentRenderDelayMs = 3000;
    static constexpr int32_t RetryDelayMs = 2000;
    static const std::array<std::string_view, 46>& Colors();

    // The view over the card tree with the canvas size (the width is not
    // used); applies the stored layout and renders the recently-used list.
    static std::shared_ptr<FolderView> Create(std::shared_ptr<CardTree> cardTree, int32_t width, int32_t height);
    // The view made without arguments: field defaults only, no tree, no
    // path bar, no selection. Every member that needs them does nothing.
    static std::shared_ptr<FolderView> CreateEmpty();
    ~FolderView();
    FolderView(const FolderView&) = delete;
    FolderView& operator=(const FolderView&) = delete;

    // The most recently made view that is not closed.
    static std::shared_ptr<FolderView> Current();
    static int32_t NewElementNumber();
    static void ResetRenderInterval();
    static int32_t MinRenderInterval();
    // Tests put the interval back (it starts at one second).
    static void SetMinRenderInterval(int32_t milliseconds);

    // ---- Script members

    void HideDropTarget();
    void OnPointerUp(const FolderViewPointer& pointer);
    void OnPointerMove(const FolderViewPointer& pointer);
    void OnPointerDown(const FolderViewPointer& pointer);
    void OpenSelectedFolder();
    Task<void> DownloadBooksAsync(std::string key);
    bool StartMoveTarget();
    bool CanMoveTarget();
    void ClearSelection();
    bool IsMoveTargetMode() const;
    bool IsSelectionMode() const;
    void EnterSelectionMode();
    std::vector<std::shared_ptr<ACardTreeNode>> GetSelectedItems() const;
    std::vector<std::string> GetSelectedKeys() const;
    void SetPendingDropNode(std::shared_ptr<ACardTreeNode> node);
    bool ShowDetails() const { return showDetails_; }
    void SetShowDetails(bool value);
    int32_t ColumnLimit() const { return columnLimit_; }
    void SetColumnLimit(int32_t value);
    int32_t RowCount() const { return rowCount_; }
    void SetRowCount(int32_t value);
    bool ShowCloud() const { return showCloud_; }
    void SetShowCloud(bool value);
    const std::shared_ptr<FolderPathBar>& Path() const { return path_; }
    const std::shared_ptr<CardTree>& GetCardTree() const { return cardTree_; }
    std::string LayoutType() const;
    void SetLayoutType(std::string_view name);
    // The canvas scroll offsets; treeOffset is the tree layout's.
    void OnScroll(int32_t left, int32_t top, int32_t treeOffset);
    std::string GetBookItemHtml(const std::shared_ptr<ACardTreeNode>& node);
    std::string GetBookTileStyle(const std::shared_ptr<ACardTreeNode>& node) const;
    std::string GetSyncStateClass(const std::shared_ptr<ACardTreeNode>& node) const;
    std::string GetFolderClass(const std::shared_ptr<ACardTreeNode>& node, bool overflown) const;
    std::string GetFolderHtml(const std::shared_ptr<ACardTreeNode>& node);
    void Render();
    void Resize(int32_t width, int32_t height);
    void Close();

    // Loads the bookshelf set of that name from "Bookshelves/<name>/
    // BookshelfLayout.json" of the local data; none forgets the loaded set.
    // False when the set cannot be read or cannot lay out; the previous set
    // then stays.
    static Task<bool> LoadBookshelvesAsync(std::optional<std::string> name);
    static std::shared_ptr<const BookshelfSet> LoadedBookshelves();

    // ---- For the selection, the path bar, the tree view and the layouts

    bool Closed() const { return closed_; }
    bool Horizontal() const { return true; }
    int32_t Extent() const { return extent_; }
    const std::shared_ptr<CardTreeSelection>& Selection() const { return selection_; }
    const std::shared_ptr<TreeView>& Tree() const { return treeView_; }
    const std::shared_ptr<const BookshelfSet>& BookshelfInUse() const { return bookshelf_; }
    std::string& TreeItemBuilder() { return treeItemBuilder_; }
    // The sync class of a book tile ("sync-cloud-only" and the like, or
    // empty), the same in every layout.
    std::string SyncClassOf(const ABookCard& card) const;
    static std::string SyncClassOf(const ABookCard& card, bool cloudAttached);
    // The card's cover address made safe inside a quoted CSS url() and an
    // HTML attribute: quotes, brackets, backslashes, ampersands, blanks and
    // controls are percent-encoded.
    static std::string CoverUrlForStyle(const ABookCard& card);
    static std::string FolderPositionStyle(const ACardTreeNode& node);
    // The book's first visible child index changed by a scroll, a layout
    // switch or the tree's anchor: stores it and queues the folder tree save.
    void StoreFirstVisible(int32_t index);
    // The layout was switched or the tree took over: the next build counts
    // as a change of folder.
    void ForgetRenderedFolder();
    // Runs a grid or bookshelf build now (the scheduled build calls it; so
    // do the tests and the bench). Answers the operations it flushed, empty
    // when it dropped them or did not run.
    std::vector<int32_t> BuildNow();
    // The operations of the last grid or bookshelf build (kept for the bench
    // and the tests after the flush).
    size_t LastBuildOperationCount() const { return lastBuildOperationCount_; }

private:
    FolderView();
    void Initialize(std::shared_ptr<CardTree> cardTree, int32_t height);
    void ScheduleBuild(int32_t delayMs);
    void ScheduleRetry();
    std::vector<int32_t> Build(FolderViewOperations& operations);
    // What the steps of one build share.
    struct FolderBuild {
        FolderViewOperations& operations;
        AFolderLayout& mainLayout;
        // The bookshelf variants for this row count; none lays out as the grid.
        const std::vector<Bookshelf>* shelves;
        bool changed;       // another folder, rule or detail setting: the canvas was emptied
        bool dropRepeated;  // a book filed under several sub-folders is shown once in each
    };
    // Remembers the folder, rule and detail setting being built; answers
    // whether any differs from the last build.
    bool NoteRenderedFolder(const std::shared_ptr<CardGroup>& folder);
    // The elements of the nodes the tree dropped since the last build go.
    void QueueRemovedNodes(const FolderBuild& build);
    void BuildBookTile(const FolderBuild& build, const std::shared_ptr<ACardTreeNode>& book);
    // A sub-folder's tile with as many of its books as fit; the rest get
    // hidden elements for the tree view.
    void BuildSubFolder(const FolderBuild& build, const std::shared_ptr<ACardTreeNode>& child);
    // Flushes the build's operations unless the view closed or the tree
    // took over meanwhile; answers the operations flushed.
    std::vector<int32_t> FlushBuild(FolderViewOperations& operations, const CardGroup& folder);
    void CloseTreeView();
    static std::shared_ptr<CardEntry> EntryOf(const std::shared_ptr<ACardTreeNode>& node);
    bool RefreshUpToDate(CardEntry& entry) const;
    void ScrollToFirstVisible(const CardGroup& folder);

    std::shared_ptr<CardTree> cardTree_;
    std::shared_ptr<IScheduler> scheduler_;
    std::shared_ptr<TreeView> treeView_;
    std::shared_ptr<FolderPathBar> path_;
    std::shared_ptr<CardTreeSelection> selection_;
    std::shared_ptr<const BookshelfSet> bookshelf_;
    std::weak_ptr<CardGroup> renderedFolder_;
    std::shared_ptr<const QueryRule> renderedRule_;
    // The Left of each child of the last build, in display order.
    std::vector<int32_t> renderedLefts_;
    bool renderedShowDetails_ = false;
    bool closed_ = false;
    int32_t extent_ = 0;
    int32_t pendingExtent_ = 0;
    int32_t rowCount_ = 3;
    int32_t columnLimit_ = 9999;
    bool showCloud_ = true;
    bool showDetails_ = false;
    bool rendering_ = false;
    bool retryPending_ = false;
    uint64_t renderTimer_ = 0;  // the scheduled build's timer; 0 when none
    SteadyTime lastRenderTime_{};
    bool hasRendered_ = false;
    std::string treeItemBuilder_;
    size_t lastBuildOperationCount_ = 0;
    mutable std::recursive_mutex mutex_;
};

}  // namespace Folionix
