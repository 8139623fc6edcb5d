/*
 * Draws the current folder of a card tree in one of three layouts and passes the page's input on
 * to the selection. A change of an option, the size or the layout ends in Render, which hands over
 * to the tree view or schedules one delayed build. The build reads nodes from the tree, has a
 * layout place them, queues page operations and flushes them together, then refreshes the path bar
 * and restores the scroll position. mutex_ guards the render state and is locked again by BuildNow
 * inside the timer's work, so it has to allow a second lock by the same thread.
 */
#include "views/library-view/FolderView.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_set>

#include "foundation/Analytics.h"
#include "library/cards/ABookCard.h"
#include "library/requests/CloudDownload.h"
#include "library/script/ViewSelection.h"
#include "library/tree/CardTree.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/AppEnvironment.h"
#include "platform/Scheduler.h"
#include "platform/script/ScriptRegistry.h"
#include "views/library-view/BookshelfLayout.h"
#include "views/library-view/CardTreeSelection.h"
#include "views/library-view/FlowLayout.h"
#include "views/library-view/FolderPath.h"
#include "views/library-view/MruView.h"
#include "views/library-view/OpenBook.h"
#include "views/library-view/TreeView.h"
#include "views/page/Html.h"
#include "views/page/UserSettings.h"

namespace Folionix {

namespace {

constexpr std::string_view kMainCanvas = "MainCanvas";
constexpr std::string_view kFolderViewElement = "FolderView";
// Lists the class of each row count, so a build can take off whichever one an earlier build set
// before it puts on its own.
constexpr std::string_view kRowCountClasses = "row-count-1 row-count-2 row-count-3 row-count-4 row-count-5 row-count-6";
// How far left of the first visible child the canvas scrolls, so that the
// gap before it shows.
constexpr int32_t kScrollMargin = 30;

// Raised before it is read, so the first number given out is 1 and 0 stays free to mean that a
// node has no element on the page.
std::atomic<int32_t> nextElementNumber{0};
// In milliseconds: a build that ended less than this long ago makes Render use the delay for
// recent renders. At 0 no build counts as recent.
std::atomic<int32_t> minRenderInterval{1000};

std::mutex currentMutex;
std::weak_ptr<FolderView> currentView;

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// Compares just the property and the grouping kind, so a new sort order or combine kind does not
// count as another rule and the elements on the canvas are kept. Two missing rules are equal; one
// missing rule differs from any other.
bool SameRule(const QueryRulePtr& a, const std::shared_ptr<const QueryRule>& b) {
    if (!a || !b) return !a && !b;
    return &a->Property() == &b->Property() && a->GroupingKind() == b->GroupingKind();
}

// Any unknown name becomes the grid. The result may point into the caller's string, so it must not
// outlive it.
std::string_view NormalizedLayout(std::string_view name) {
    if (name == FolderView::TreeLayout || name == FolderView::BookshelfLayoutName) return name;
    return FolderView::GridLayout;
}

// The layout of one folder: on the shelves when the set has shelves for
// the row count, else the grid.
std::unique_ptr<AFolderLayout> MakeLayout(const FolderView& view, const CardGroup& folder,
                                          const std::vector<Bookshelf>* shelves, FolderViewOperations& operations) {
    if (shelves) return std::make_unique<BookshelfLayout>(view, folder, *shelves, operations);
    return std::make_unique<FlowLayout>(view, folder, operations);
}

}  // namespace

const std::array<std::string_view, 46>& FolderView::Colors() {
    // The size has to match the list: with fewer names than 46 the code still compiles and the
    // last entries are empty. The array is static, so a caller may keep the reference.
    static constexpr std::array<std::string_view, 46> colors = {
        "AliceBlue",      "AntiqueWhite",   "Aqua",          "Aquamarine",        "Bisque",          "BurlyWood",
        "CadetBlue",      "Chartreuse",     "DarkKhaki",     "DarkOrange",        "DarkSalmon",      "DarkSeaGreen",
        "DeepPink",       "Fuchsia",        "Gold",          "GoldenRod",         "GreenYellow",     "HotPink",
        "Khaki",          "LawnGreen",      "LightBlue",     "LightCoral",        "LightPink",       "LightSeaGreen",
        "LightSteelBlue", "Linen",          "Magenta",       "MediumSeaGreen",    "MediumSpringGreen", "MediumTurquoise",
        "MistyRose",      "OrangeRed",      "Orchid",        "PaleGoldenRod",     "PaleGreen",       "Plum",
        "RosyBrown",      "Salmon",         "SandyBrown",    "Silver",            "Tan",             "Turquoise",
        "Violet",         "Wheat",          "YellowGreen",   "WhiteSmoke"};
    return colors;
}

// Leaves the view without card tree, selection or path bar. Initialize adds them; an empty view
// stays this way, which is why the members below test for them before they act.
FolderView::FolderView()
    : scheduler_(AppEnvironment::Current().SchedulerPtr()), showCloud_(UserSettings::GetShowCloud()) {}

FolderView::~FolderView() {
    if (renderTimer_ != 0 && scheduler_) scheduler_->Cancel(renderTimer_);
}

std::shared_ptr<FolderView> FolderView::CreateEmpty() { return std::shared_ptr<FolderView>(new FolderView()); }

std::shared_ptr<FolderView> FolderView::Create(std::shared_ptr<CardTree> cardTree, int32_t width, int32_t height) {
    (void)width;
    if (!cardTree) throw std::invalid_argument("The library view needs a card tree");
    // Built in two steps because Initialize hands out weak_from_this(), which gives an empty
    // pointer until a shared_ptr owns the object. The same work in the constructor would leave the
    // path bar and the selection without a view.
    std::shared_ptr<FolderView> view(new FolderView());
    view->Initialize(std::move(cardTree), height);
    return view;
}

void FolderView::Initialize(std::shared_ptr<CardTree> cardTree, int32_t height) {
    cardTree_ = std::move(cardTree);
    showDetails_ = UserSettings::GetShowDetails();
    rowCount_ = UserSettings::GetTileHeight();
    const int64_t columns = UserSettings::GetColumnCount();
    // The stored number is brought into 0 to 9999 before it is narrowed to 32 bits: -1 becomes 0
    // and 20000 becomes 9999. A limit of 0 makes the grid layout use the row count as its column
    // limit.
    columnLimit_ = static_cast<int32_t>(std::clamp<int64_t>(columns, 0, 9999));
    extent_ = pendingExtent_ = height;
    // The path bar and the selection have to exist before SetLayoutType runs, because switching to
    // the tree view passes both on and each layout sets up the selection.
    path_ = std::make_shared<FolderPathBar>(weak_from_this(), cardTree_);
    FolderPathBar::SetCurrent(path_);
    const std::string stored = UserSettings::GetLayoutType();
    selection_ = std::make_shared<CardTreeSelection>(weak_from_this(), cardTree_);
    selection_->SetMultiFolder(stored != TreeLayout);
    {
        std::lock_guard lock(currentMutex);
        currentView = weak_from_this();
    }
    // A view with neither tree view nor shelves already counts as the grid, so with the grid
    // stored this returns at once and schedules no build.
    SetLayoutType(stored);
    MruView::Refresh(*cardTree_);
    Analytics::SetMode("ufvbi.", TrueFalse(showDetails_));
}

std::shared_ptr<FolderView> FolderView::Current() {
    std::lock_guard lock(currentMutex);
    return currentView.lock();
}

int32_t FolderView::NewElementNumber() { return ++nextElementNumber; }
void FolderView::ResetRenderInterval() { minRenderInterval = 0; }
int32_t FolderView::MinRenderInterval() { return minRenderInterval; }
void FolderView::SetMinRenderInterval(int32_t milliseconds) { minRenderInterval = milliseconds; }

// ---- Selection and pointer input

void FolderView::HideDropTarget() {
    // The same test opens the other input members: a view without a selection and a closed view
    // ignore the pointer.
    if (closed_ || !selection_) return;
    selection_->EndGesture(false);
}

void FolderView::OnPointerUp(const FolderViewPointer& pointer) {
    if (closed_ || !selection_) return;
    selection_->OnPointerUp(pointer);
}

void FolderView::OnPointerMove(const FolderViewPointer& pointer) {
    if (closed_ || !selection_) return;
    selection_->OnPointerMove(pointer);
}

void FolderView::OnPointerDown(const FolderViewPointer& pointer) {
    if (closed_ || !selection_) return;
    selection_->OnPointerDown(pointer);
}

void FolderView::OpenSelectedFolder() {
    if (closed_ || !selection_) return;
    // Kept in a vector of its own, so the folder to open is still at hand after the selection is
    // cleared. Nothing happens unless exactly one item is selected and it is a folder.
    std::vector<std::shared_ptr<ACardTreeNode>> selected = selection_->Selected();
    if (selected.size() != 1 || !selected.front()->IsGroup()) return;
    Analytics::LogAction("fe");
    selection_->ClearSelection();
    cardTree_->OpenFolder(std::static_pointer_cast<CardGroup>(selected.front()));
}

// The key is taken by value, since a coroutine may go on after the caller's string is gone. An
// empty key or the text "null" stands for the selected books; another key downloads that book
// alone.
Task<void> FolderView::DownloadBooksAsync(std::string key) {
    if (closed_ || !cardTree_) co_return;
    std::vector<std::string> keys;
    if (key.empty() || key == "null") {
        if (selection_) keys = selection_->GetSelectedKeys();
    } else {
        keys.push_back(std::move(key));
    }
    // Comes after the keys were read, as they may come from this very selection. It is cleared
    // even when there turns out to be nothing to download.
    if (selection_) selection_->ClearSelection();
    if (keys.empty()) co_return;
    co_await DownloadFromLibraryAsync(cardTree_->LibraryPtr(), std::move(keys));
}

bool FolderView::StartMoveTarget() { return !closed_ && selection_ && selection_->StartMoveTarget(); }
bool FolderView::CanMoveTarget() { return !closed_ && selection_ && selection_->CanMoveTarget(); }

void FolderView::ClearSelection() {
    if (closed_ || !selection_) return;
    selection_->ClearSelection();
}

bool FolderView::IsMoveTargetMode() const { return selection_ && selection_->IsMoveTargetMode(); }
bool FolderView::IsSelectionMode() const { return selection_ && selection_->IsSelectionMode(); }

void FolderView::EnterSelectionMode() {
    if (closed_ || !selection_) return;
    selection_->EnterSelectionMode();
}

std::vector<std::shared_ptr<ACardTreeNode>> FolderView::GetSelectedItems() const {
    if (!selection_) return {};
    return selection_->GetSelectedItems();
}

std::vector<std::string> FolderView::GetSelectedKeys() const {
    if (!selection_) return {};
    return selection_->GetSelectedKeys();
}

void FolderView::SetPendingDropNode(std::shared_ptr<ACardTreeNode> node) {
    if (closed_ || !selection_) return;
    selection_->SetPendingDropNode(std::move(node));
}

// ---- Options

void FolderView::SetShowDetails(bool value) {
    if (closed_ || value == showDetails_) return;
    showDetails_ = value;
    UserSettings::SetShowDetails(value);
    // The next grid or shelf build finds that showDetails_ differs from the value it last drew
    // with, empties the canvas and draws the tiles anew.
    Render();
}

void FolderView::SetColumnLimit(int32_t value) {
    if (closed_ || value == columnLimit_) return;
    columnLimit_ = value;
    UserSettings::SetColumnCount(value);
    Analytics::LogAction("fvcs");
    Render();
}

void FolderView::SetRowCount(int32_t value) {
    if (closed_) return;
    // The tile heights are six: anything else reads back as the default.
    if (value < 1 || value > 6) value = 3;
    // Compared after the replacement above: a request for 9 at row count 3 becomes 3 and changes
    // nothing, so no setting is written and no build is scheduled.
    if (value == rowCount_) return;
    rowCount_ = value;
    UserSettings::SetTileHeight(value);
    Analytics::LogAction("fvrs");
    Render();
}

void FolderView::SetShowCloud(bool value) {
    if (closed_ || value == showCloud_) return;
    showCloud_ = value;
    // A selected book may be one that the new value hides, so the selection is emptied before the
    // view renders again.
    if (selection_) selection_->ClearSelection();
    Render();
    UserSettings::SetShowCloud(value);
    Analytics::LogAction("fvbi");
    Analytics::SetMode("ufvbi.", TrueFalse(value));
}

// ---- Layouts

std::string FolderView::LayoutType() const {
    // The layout has no field of its own; it follows from which object exists. SetLayoutType
    // therefore has to drop the tree view or the shelves of the layout it leaves, or the old name
    // would still be reported.
    if (treeView_) return std::string(TreeLayout);
    if (bookshelf_) return std::string(BookshelfLayoutName);
    return std::string(GridLayout);
}

void FolderView::SetLayoutType(std::string_view requested) {
    if (closed_ || !cardTree_) return;
    const std::string_view name = NormalizedLayout(requested);
    if (name == LayoutType()) return;
    // Held over the whole switch, so a timed build cannot start while one layout is half taken
    // down.
    std::unique_lock lock(mutex_);
    // At start-up the name comes from the settings and matches them, so the folder keeps its
    // scroll position. A layout chosen later differs from the stored one and starts at the first
    // child.
    if (name != UserSettings::GetLayoutType()) {
        if (std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder(); folder && folder->FirstVisible != 0)
            cardTree_->SetFirstVisible(0);
    }
    // Makes the next build treat the folder as new, because the canvas is emptied below and tiles
    // considered up to date would otherwise not be drawn again.
    ForgetRenderedFolder();
    bool switched = true;
    if (name == TreeLayout) {
        bookshelf_.reset();
        treeView_ = std::make_shared<TreeView>(weak_from_this(), cardTree_, path_, selection_);
        selection_->SetMultiFolder(false);
        selection_->SetHorizontal(false);
        // The tree shows the current folder opened from the start.
        if (std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder()) treeView_->SetOpened(folder, true);
        Html::ReplaceClass(kFolderViewElement, "GridView BookshelfView", "TreeView");
        Analytics::SetMode("ufvl.", "tv");
    } else if (name == BookshelfLayoutName) {
        std::shared_ptr<const BookshelfSet> loaded = LoadedBookshelves();
        if (!loaded) {
            // Without loaded shelves the present layout and the stored setting stay as they are.
            // The canvas is still emptied and rendered again below, in the layout that was there
            // before.
            switched = false;
        } else {
            CloseTreeView();
            bookshelf_ = std::move(loaded);
            selection_->SetMultiFolder(true);
            selection_->SetHorizontal(true);
            Html::ReplaceClass(kFolderViewElement, "GridView TreeView", "BookshelfView");
            Analytics::SetMode("ufvl.", "bs");
        }
    } else {
        bookshelf_.reset();
        CloseTreeView();
        selection_->SetMultiFolder(true);
        selection_->SetHorizontal(true);
        Html::ReplaceClass(kFolderViewElement, "TreeView BookshelfView", "GridView");
        Analytics::SetMode("ufvl.", "gv");
    }
    if (switched) UserSettings::SetLayoutType(name);
    // Released before the page, the path bar and Render are called; Render takes the lock itself.
    lock.unlock();
    Html::InsertAdjacentHtml(kMainCanvas, "innerHtml", "");
    // The layout is part of the path bar's snapshot, so after a switch the bar is sent again.
    if (path_) path_->Refresh();
    Render();
}

void FolderView::CloseTreeView() {
    if (!treeView_) return;
    // A running gesture is ended while the tree view still exists.
    if (selection_) selection_->EndGesture(false);
    treeView_->Close();
    treeView_.reset();
}

void FolderView::ForgetRenderedFolder() {
    renderedFolder_.reset();
    renderedRule_.reset();
}

void FolderView::OnScroll(int32_t left, int32_t top, int32_t treeOffset) {
    (void)top;
    if (closed_ || !cardTree_) return;
    // While a gesture runs, the scroll position is not recorded.
    if (selection_ && selection_->HasGesture()) return;
    if (std::shared_ptr<TreeView> tree = treeView_) {
        // An offset the tree view has already seen is not reported to it again.
        if (treeOffset != tree->ScrollOffsetSeen()) tree->OnScroll(treeOffset);
        return;
    }
    std::shared_ptr<CardGroup> folder;
    std::vector<int32_t> lefts;
    {
        // Copies what the last build recorded and releases the lock, so the search and the call
        // into the card tree run without it.
        std::lock_guard lock(mutex_);
        folder = renderedFolder_.lock();
        lefts = renderedLefts_;
    }
    // After another folder was opened, and until it is built, the recorded lefts belong to the old
    // one and would store a wrong index for the new.
    if (!folder || folder != cardTree_->CurrentFolder()) return;
    // The lefts are in display order, so the first child whose tile starts
    // right of the offset is the first visible one in either sort order: a
    // descending folder walks its children from the last, and counts them
    // from the end.
    const int32_t count = static_cast<int32_t>(lefts.size());
    const bool ascending = !folder->Rule() || folder->Rule()->SortOrder() == SortOrderEnum::Ascending;
    int32_t index = ascending || count == 0 ? 0 : count - 1;
    // With lefts 30, 230 and 430 and the canvas scrolled to 200, the first left beyond 200 is 230,
    // so index 1 is stored. ScrollToFirstVisible later turns that index back into 230 - 30 = 200.
    for (int32_t i = 0; i < count; ++i)
        if (lefts[static_cast<size_t>(i)] > left) {
            index = i;
            break;
        }
    if (index != folder->FirstVisible) cardTree_->SetFirstVisible(index);
}

// ---- Rendering

void FolderView::Render() {
    // Does not draw grid or shelves itself but schedules a build, so several changes in a row cost
    // a single one. The tree view is called after the lock is released, through a local pointer
    // that keeps it alive during the call.
    std::unique_lock lock(mutex_);
    if (closed_ || !cardTree_) return;
    if (std::shared_ptr<TreeView> tree = treeView_) {
        lock.unlock();
        tree->Render(false);
        return;
    }
    // Met by a call that comes from inside a running build. Starting another build there would
    // disturb the layout under way, so the request is tried again later.
    if (rendering_) {
        ScheduleRetry();
        return;
    }
    // The build already waiting reads the options when it runs, so it covers this request too.
    if (renderTimer_ != 0) return;
    int32_t delay = RenderDelayMs;
    if (hasRendered_) {
        const auto since = AppEnvironment::Current().Clock().SteadyNow() - lastRenderTime_;
        // With the interval at its initial 1000, a build that ended 400 ms ago selects the delay
        // for recent renders, and one that ended 1500 ms ago the ordinary delay.
        if (since < std::chrono::milliseconds(minRenderInterval.load())) delay = RecentRenderDelayMs;
    }
    ScheduleBuild(delay);
}

// Called with mutex_ held, since it writes renderTimer_. The work holds the view weakly, so a
// waiting timer does not keep the view alive.
void FolderView::ScheduleBuild(int32_t delayMs) {
    std::weak_ptr<FolderView> weak = weak_from_this();
    // The timer id is stored under the lock the work takes first, so the
    // work never sees the id of the timer before it.
    renderTimer_ = scheduler_->PostAfter(std::chrono::milliseconds(delayMs), [weak] {
        std::shared_ptr<FolderView> view = weak.lock();
        if (!view) return;
        std::lock_guard lock(view->mutex_);
        // Cleared before anything else, so a later Render can schedule again even if the build
        // throws or the view has been closed.
        view->renderTimer_ = 0;
        if (view->closed_) return;
        // A new height takes effect here and not in Resize, so one build works with one height
        // from start to end.
        view->extent_ = view->pendingExtent_;
        view->BuildNow();
        // Taken after the build, so the interval in Render counts from its end and a slow build
        // does not use it up.
        view->lastRenderTime_ = AppEnvironment::Current().Clock().SteadyNow();
        view->hasRendered_ = true;
    });
}

void FolderView::ScheduleRetry() {
    // One retry at a time: further requests during the same build are served by the one already
    // waiting.
    if (retryPending_) return;
    retryPending_ = true;
    std::weak_ptr<FolderView> weak = weak_from_this();
    scheduler_->PostAfter(std::chrono::milliseconds(RetryDelayMs), [weak] {
        std::shared_ptr<FolderView> view = weak.lock();
        if (!view) return;
        {
            // The flag is cleared in a scope of its own, so the lock is released before Render
            // runs. The retry has no stored id and Close does not cancel it; the weak pointer and
            // the closed_ test in Render deal with a view that is gone or closed.
            std::lock_guard lock(view->mutex_);
            view->retryPending_ = false;
            if (view->treeView_) return;
        }
        view->Render();
    });
}

void FolderView::Resize(int32_t width, int32_t height) {
    (void)width;
    if (closed_) return;
    {
        std::lock_guard lock(mutex_);
        // Only the latest height is kept, so a series of resizes ends in one build with the last
        // value.
        pendingExtent_ = height;
    }
    Render();
}

// Marks the view closed and takes out the tree view and path bar under the lock, then closes them
// without it. Members called meanwhile already find closed_ set, and a second Close returns at
// once.
void FolderView::Close() {
    std::shared_ptr<TreeView> tree;
    std::shared_ptr<FolderPathBar> path;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        Analytics::SetMode("ufvbi.", std::nullopt);
        tree = std::move(treeView_);
        treeView_.reset();
        path = path_;
        closed_ = true;
        if (renderTimer_ != 0) {
            scheduler_->Cancel(renderTimer_);
            renderTimer_ = 0;
        }
    }
    if (tree) tree->Close();
    if (path) {
        path->Unlink();
        // A newer view may have put its own bar in place already, so the current bar is cleared
        // only if it is still this view's. The current view is treated the same way below.
        if (FolderPathBar::Current() == path) FolderPathBar::SetCurrent(nullptr);
    }
    std::lock_guard lock(currentMutex);
    if (currentView.lock().get() == this) currentView.reset();
}

// Gives null for no node and for a folder. The cast rests on the rule that a node which is not a
// group is a CardEntry.
std::shared_ptr<CardEntry> FolderView::EntryOf(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node || node->IsGroup()) return nullptr;
    return std::static_pointer_cast<CardEntry>(node);
}

bool FolderView::RefreshUpToDate(CardEntry& entry) const {
    return entry.RefreshDrawingState(SyncClassOf(*entry.Card()));
}

// Builds at once and returns the codes of the queued operations. The list is empty when the view
// is closed, already building, in the tree layout or without a card tree.
std::vector<int32_t> FolderView::BuildNow() {
    std::lock_guard lock(mutex_);
    if (closed_ || rendering_ || treeView_ || !cardTree_) return {};
    rendering_ = true;
    FolderViewOperations operations;
    std::vector<int32_t> codes;
    try {
        codes = Build(operations);
    } catch (...) {
        // Without this reset a failed build would leave the flag set: later builds would return at
        // once, and Render would go on asking for retries.
        rendering_ = false;
        throw;
    }
    rendering_ = false;
    return codes;
}

// The order of the steps matters: the canvas is emptied before tiles are queued, Finish needs each
// child placed, and the recorded lefts have to be complete before FlushBuild scrolls by them.
std::vector<int32_t> FolderView::Build(FolderViewOperations& operations) {
    operations.SetupFolderView(Horizontal());

    const std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder();
    if (!folder) return {};
    const bool changed = NoteRenderedFolder(folder);
    if (changed) Html::InsertAdjacentHtml(kMainCanvas, "innerHtml", "");
    if (selection_) selection_->BeginBuild(changed);

    // A bookshelf set without shelves for this row count lays out as the grid.
    const std::vector<Bookshelf>* shelves = bookshelf_ ? bookshelf_->VariantsFor(rowCount_) : nullptr;
    const QueryRulePtr rule = folder->Rule();
    // The folder itself stands on shelves only where it groups nothing.
    const bool groups = rule && rule->GroupingKind() != GroupingKindEnum::Disabled;
    std::unique_ptr<AFolderLayout> mainLayout = MakeLayout(*this, *folder, groups ? nullptr : shelves, operations);
    // The last value tells whether repeated books are dropped within a sub-folder. With three
    // rules and the current folder at depth 0, 2 < 3 holds, since a sub-folder is divided again
    // below and can meet one card in several groups. With two rules 2 < 2 fails, and no ids are
    // compared.
    const FolderBuild build{operations, *mainLayout, shelves, changed,
                            folder->Depth() + 2 < cardTree_->CurrentQuery().Rules.size()};

    operations.OpenMainFolder();
    QueueRemovedNodes(build);
    std::vector<std::shared_ptr<ACardTreeNode>> children;
    std::unique_ptr<CardTreeReader> reader = cardTree_->CreateCardTreeReader(folder, false, showCloud_);
    while (std::shared_ptr<ACardTreeNode> child = reader->Next()) {
        children.push_back(child);
        // The canvas was emptied, so a child still marked as up to date has no element left and
        // has to be drawn again.
        if (changed) child->UpToDate = false;
        if (child->IsGroup())
            BuildSubFolder(build, child);
        else
            BuildBookTile(build, child);
    }
    // Asked a second time to pick up nodes that left the tree while the children were being read.
    QueueRemovedNodes(build);
    operations.CloseMainFolder();
    mainLayout->Finish(nullptr);
    Html::ReplaceClass(kFolderViewElement, kRowCountClasses, "row-count-" + std::to_string(rowCount_));

    // Recorded in the order the children were read, which is the display order that OnScroll and
    // ScrollToFirstVisible count in.
    renderedLefts_.clear();
    renderedLefts_.reserve(children.size());
    for (const auto& child : children) renderedLefts_.push_back(child->Left());
    return FlushBuild(operations, *folder);
}

// Compares first and then stores the present state, so each call measures the change since the one
// before. The first build and a folder object that no longer exists both count as a change, as the
// weak pointer then gives null.
bool FolderView::NoteRenderedFolder(const std::shared_ptr<CardGroup>& folder) {
    const QueryRulePtr rule = folder->Rule();
    bool changed = renderedFolder_.lock() != folder || !SameRule(rule, renderedRule_);
    changed = changed || renderedShowDetails_ != showDetails_;
    renderedFolder_ = folder;
    renderedRule_ = rule;
    renderedShowDetails_ = showDetails_;
    return changed;
}

void FolderView::QueueRemovedNodes(const FolderBuild& build) {
    std::vector<std::shared_ptr<ACardTreeNode>> removed = cardTree_->TakeRemovedNodes();
    // On an emptied canvas the elements are already gone, so it is enough to forget their numbers.
    if (build.changed) {
        for (const auto& node : removed) node->ElementNumber = 0;
        return;
    }
    for (const auto& node : removed) {
        // Number 0 means the node has no element, so there is nothing to take off the page.
        if (node->ElementNumber == 0) continue;
        build.operations.RemoveElement(node->ElementNumber);
        node->ElementNumber = 0;
    }
}

void FolderView::BuildBookTile(const FolderBuild& build, const std::shared_ptr<ACardTreeNode>& book) {
    if (selection_) selection_->AddBuildItem(book);
    // The layout writes the tile's place before the drawing state is checked, so the check is made
    // with the new place.
    build.mainLayout.AddItem(book);
    if (!RefreshUpToDate(static_cast<CardEntry&>(*book))) build.operations.EnsureTreeItemElement(book, false);
    book->UpToDate = true;
}

// The order at the end is needed: Finish gives the folder its width, the main layout reads that
// width to place the folder, and the closing operation reads the place and size for its styles.
void FolderView::BuildSubFolder(const FolderBuild& build, const std::shared_ptr<ACardTreeNode>& child) {
    auto subFolder = std::static_pointer_cast<CardGroup>(child);
    build.operations.OpenSubFolder(child);
    child->UpToDate = false;
    std::unique_ptr<AFolderLayout> subLayout = MakeLayout(*this, *subFolder, build.shelves, build.operations);
    std::unique_ptr<CardTreeReader> books = cardTree_->CreateCardTreeReader(subFolder, true, showCloud_);
    std::unordered_set<std::string> seen;
    bool full = false;
    while (std::shared_ptr<ACardTreeNode> book = books->Next()) {
        if (book->IsGroup()) continue;
        auto& entry = static_cast<CardEntry&>(*book);
        // insert reports false for an id already seen, so a book that sits in several groups of
        // the sub-folder is shown once, at its first place.
        if (build.dropRepeated && !seen.insert(entry.Card()->Id()).second) continue;
        // The canvas was emptied: a tile of an earlier look at this
        // folder's books must be drawn again even where it did not move.
        if (build.changed) book->UpToDate = false;
        bool shown = false;
        // The first refused book marks the layout as full, and later ones are no longer offered to
        // it. The loop still goes on, so the books beyond the limit are also passed to the
        // operations, with the flag that they are not shown.
        if (!full) {
            if (selection_) selection_->AddBuildItem(book);
            shown = subLayout->AddItem(book);
            full = !shown;
        }
        const bool upToDate = RefreshUpToDate(entry);
        if (!upToDate || !shown) build.operations.EnsureTreeItemElement(book, !shown);
        // A book that found no room stays out of date, so it is drawn once a later build has a
        // place for it.
        book->UpToDate = shown;
    }
    subLayout->Finish(child);
    build.mainLayout.AddItem(child);
    // Whether books were left over goes into the folder's class, so the page can mark a folder
    // that holds more than it shows.
    build.operations.CloseSubFolder(child, GetFolderClass(child, full), FolderPositionStyle(*child),
                                    "width:" + std::to_string(child->Width()) + "px;",
                                    "width:" + std::to_string(child->Width()) + "px; height:" +
                                        std::to_string(child->Height()) + "px;");
    child->UpToDate = true;
}

std::vector<int32_t> FolderView::FlushBuild(FolderViewOperations& operations, const CardGroup& folder) {
    // Counted before the operations are dropped or flushed, so it gives the size of the build in
    // both cases.
    lastBuildOperationCount_ = operations.Size();
    // BuildNow tested both at the start, but a call made during the build can close the view or
    // switch to the tree. The queued operations would then reach a page that no longer shows this
    // canvas.
    if (closed_ || treeView_) {
        operations.Drop();
        return {};
    }
    // Read before Flush, which hands the operations over.
    std::vector<int32_t> codes = operations.Codes();
    operations.Flush();
    if (selection_) selection_->EndBuild();
    if (path_) path_->Refresh();
    // Comes after the flush, when the page has been given the elements to scroll to.
    ScrollToFirstVisible(folder);
    return codes;
}

// A folder at left 240 and top 10 gives "left:240px; top:10px;" and then the fixed grid rows.
std::string FolderView::FolderPositionStyle(const ACardTreeNode& node) {
    return "left:" + std::to_string(node.Left()) + "px; top:" + std::to_string(node.Top()) +
           "px; -ms-grid-rows:74px 1fr 11px;";
}

void FolderView::ScrollToFirstVisible(const CardGroup& folder) {
    const int32_t count = static_cast<int32_t>(renderedLefts_.size());
    if (count == 0) {
        // Nothing to show: the canvas starts at its beginning.
        Html::SetScroll(kFolderViewElement, Horizontal(), 0);
        return;
    }
    // The stored index counts the children in display order (a descending
    // folder's from its last child), as the scroll stored it.
    const int32_t index = std::clamp(folder.FirstVisible, 0, count - 1);
    Html::SetScroll(kFolderViewElement, Horizontal(), renderedLefts_[static_cast<size_t>(index)] - kScrollMargin);
}

namespace {

PointerRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return {left, top, right, bottom}; }

// The card tree's member for the selection's status takes the page's view.
[[maybe_unused]] const bool viewSelectionInstalled = SetViewSelectionReader(
    [](const ScriptValue& value) -> std::optional<std::vector<std::shared_ptr<ACardTreeNode>>> {
        // No list at all means the value is not an object, while a view without a selection gives
        // an empty list, so the two cases can be told apart.
        if (value.GetKind() != ScriptValue::Kind::Object) return std::nullopt;
        std::shared_ptr<FolderView> view = ScriptConvert<std::shared_ptr<FolderView>>::From(value);
        if (!view->Selection()) return std::vector<std::shared_ptr<ACardTreeNode>>();
        return view->Selection()->Selected();
    });

// The variable exists for its initializer, which registers the class while the program starts. The
// script can make an empty view without arguments, or one with a card tree and a size; both go
// through the static members that return a shared pointer.
[[maybe_unused]] const bool folderViewRegistered =
    RegisterScriptClass<FolderView>("FolderView", [](ScriptClassBuilder<FolderView>& c) {
        c.Factory([] { return FolderView::CreateEmpty(); });
        c.Factory([](std::shared_ptr<CardTree> cardTree, int32_t width, int32_t height) {
            return FolderView::Create(std::move(cardTree), width, height);
        });
        c.StaticMethod("loadBookshelvesAsync",
                       [](std::optional<std::string> name) { return FolderView::LoadBookshelvesAsync(std::move(name)); });
        c.StaticMethod("newElementNumber", [] { return FolderView::NewElementNumber(); });
        c.StaticMethod("resetRenderInterval", [] { FolderView::ResetRenderInterval(); });
        c.StaticProperty("current", [] { return FolderView::Current(); });

        c.Method("hideDropTarget", &FolderView::HideDropTarget);
        // The page's pointer events: the pointer, the element class and node
        // under it, the position, and the view element's rectangle.
        c.Method("onPointerUp", [](FolderView& view, int32_t pointerId, std::string targetClass,
                                   std::shared_ptr<ACardTreeNode> node, int32_t x, int32_t y, int32_t viewLeft,
                                   int32_t viewTop, int32_t viewRight, int32_t viewBottom, int32_t treeOffset) {
            // The values arrive by position, so the parameter list has to stay in the order the
            // page passes them. They are gathered into one struct here, and the members do not
            // depend on that order.
            FolderViewPointer pointer;
            pointer.PointerId = pointerId;
            pointer.TargetClass = std::move(targetClass);
            pointer.Node = std::move(node);
            pointer.X = x;
            pointer.Y = y;
            pointer.ViewRect = Rect(viewLeft, viewTop, viewRight, viewBottom);
            pointer.TreeOffset = treeOffset;
            view.OnPointerUp(pointer);
        });
        c.Method("onPointerMove", [](FolderView& view, int32_t pointerId, std::shared_ptr<ACardTreeNode> node,
                                     int32_t x, int32_t y, int32_t viewLeft, int32_t viewTop, int32_t viewRight,
                                     int32_t viewBottom) {
            // A move brings no element class and no tree offset; those fields keep their defaults.
            FolderViewPointer pointer;
            pointer.PointerId = pointerId;
            pointer.Node = std::move(node);
            pointer.X = x;
            pointer.Y = y;
            pointer.ViewRect = Rect(viewLeft, viewTop, viewRight, viewBottom);
            view.OnPointerMove(pointer);
        });
        c.Method("onPointerDown", [](FolderView& view, int32_t pointerId, bool canStartGesture,
                                     std::string targetClass, std::shared_ptr<ACardTreeNode> node, int32_t x,
                                     int32_t y) {
            // Of the three pointer events, this one carries whether a gesture may start. It brings
            // no view rectangle.
            FolderViewPointer pointer;
            pointer.PointerId = pointerId;
            pointer.CanStartGesture = canStartGesture;
            pointer.TargetClass = std::move(targetClass);
            pointer.Node = std::move(node);
            pointer.X = x;
            pointer.Y = y;
            view.OnPointerDown(pointer);
        });
        c.Method("openSelectedFolder", &FolderView::OpenSelectedFolder);
        c.Method("downloadBooksAsync", [](FolderView& view, std::string key) { return view.DownloadBooksAsync(std::move(key)); });
        c.Method("startMoveTarget", &FolderView::StartMoveTarget);
        c.Method("canMoveTarget", &FolderView::CanMoveTarget);
        c.Method("clearSelection", &FolderView::ClearSelection);
        c.Property("isMoveTargetMode", [](FolderView& view) { return view.IsMoveTargetMode(); });
        c.Property("isSelectionMode", [](FolderView& view) { return view.IsSelectionMode(); });
        c.Method("enterSelectionMode", &FolderView::EnterSelectionMode);
        c.Method("getSelectedItems", [](FolderView& view) { return view.GetSelectedItems(); });
        c.Method("getSelectedKeys", [](FolderView& view) { return view.GetSelectedKeys(); });
        c.Method("setPendingDropNode",
                 [](FolderView& view, std::shared_ptr<ACardTreeNode> node) { view.SetPendingDropNode(std::move(node)); });
        // Setting one of these options from the script goes through the setters above, so an
        // unchanged value neither writes the settings nor schedules a build.
        c.Property("showDetails", [](FolderView& view) { return view.ShowDetails(); },
                   [](FolderView& view, bool value) { view.SetShowDetails(value); });
        c.Property("columnLimit", [](FolderView& view) { return view.ColumnLimit(); },
                   [](FolderView& view, int32_t value) { view.SetColumnLimit(value); });
        c.Property("rowCount", [](FolderView& view) { return view.RowCount(); },
                   [](FolderView& view, int32_t value) { view.SetRowCount(value); });
        c.Property("showCloud", [](FolderView& view) { return view.ShowCloud(); },
                   [](FolderView& view, bool value) { view.SetShowCloud(value); });
        c.Property("path", [](FolderView& view) { return view.Path(); });
        c.Property("cardTree", [](FolderView& view) { return view.GetCardTree(); });
        c.Property("layoutType", [](FolderView& view) { return view.LayoutType(); },
                   [](FolderView& view, std::string name) { view.SetLayoutType(name); });
        c.Method("onScroll", [](FolderView& view, int32_t left, int32_t top, int32_t treeOffset) {
            view.OnScroll(left, top, treeOffset);
        });
        c.Method("getBookItemHtml",
                 [](FolderView& view, std::shared_ptr<ACardTreeNode> node) { return view.GetBookItemHtml(node); });
        c.Method("getBookTileStyle",
                 [](FolderView& view, std::shared_ptr<ACardTreeNode> node) { return view.GetBookTileStyle(node); });
        c.Method("getSyncStateClass",
                 [](FolderView& view, std::shared_ptr<ACardTreeNode> node) { return view.GetSyncStateClass(node); });
        c.Method("getFolderClass", [](FolderView& view, std::shared_ptr<ACardTreeNode> node, bool overflown) {
            return view.GetFolderClass(node, overflown);
        });
        c.Method("getFolderHtml",
                 [](FolderView& view, std::shared_ptr<ACardTreeNode> node) { return view.GetFolderHtml(node); });
        c.Method("render", &FolderView::Render);
        c.Method("resize", &FolderView::Resize);
        c.Method("close", &FolderView::Close);
    });

}  // namespace

}  // namespace Folionix
