/*
 * Draws the current folder of the card tree as an outline in "MainCanvas" and keeps the scroll
 * position across redraws. Render only posts a timer; BuildNow then prunes the tree, walks the
 * opened folders into a batch of page operations, sends the batch and restores the scroll
 * position. AnchorAt notes that position beforehand, as a line index and as a node with a pixel
 * distance. The timers reach the view through weak_from_this, so it must be owned by a shared_ptr.
 * The tree is pruned and walked under the library lock, which is released before the batch is
 * sent.
 */
#include "views/library-view/TreeView.h"

#include <chrono>
#include <mutex>

#include "foundation/Analytics.h"
#include "foundation/Resources.h"
#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "views/library-view/CardTreeSelection.h"
#include "views/library-view/FolderPath.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/FolderViewOperations.h"
#include "views/library-view/TreeOutline.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

constexpr std::string_view kMainCanvas = "MainCanvas";
constexpr auto kPurgeInterval = std::chrono::hours(24 * 30);

}  // namespace

TreeView::TreeView(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree,
                   std::shared_ptr<FolderPathBar> path, std::shared_ptr<CardTreeSelection> selection)
    : view_(std::move(view)),
      cardTree_(std::move(cardTree)),
      path_(std::move(path)),
      selection_(std::move(selection)),
      scheduler_(AppEnvironment::Current().SchedulerPtr()) {}

TreeView::~TreeView() {
    if (buildTimer_) scheduler_->Cancel(*buildTimer_);
    if (retryTimer_) scheduler_->Cancel(*retryTimer_);
}

// Besides stopping the timers this sets closed_, which a running build looks at again before it
// sends anything to the page.
void TreeView::Close() {
    closed_ = true;
    if (buildTimer_) scheduler_->Cancel(*buildTimer_);
    if (retryTimer_) scheduler_->Cancel(*retryTimer_);
    buildTimer_.reset();
    retryTimer_.reset();
    buildScheduled_ = false;
    retryPending_ = false;
}

// ---- Rendering

void TreeView::Render(bool forget) {
    if (closed_) return;
    // Without remembered rules the next build counts as changed, so it empties the canvas and
    // draws from scratch.
    if (forget) renderedRules_.reset();
    if (!buildScheduled_) {
        ScheduleBuild();
        return;
    }
    // A build that is scheduled but not yet running will read the current state anyway, so the
    // request merges into it. One that is running may have read the tree already, so a single
    // retry is posted for later.
    if (rendering_ && !retryPending_) {
        retryPending_ = true;
        std::weak_ptr<TreeView> weak = weak_from_this();
        retryTimer_ = scheduler_->PostAfter(std::chrono::milliseconds(FolderView::RetryDelayMs), [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->retryTimer_.reset();
            if (!self->retryPending_) return;
            self->retryPending_ = false;
            self->Render(false);
        });
    }
}

void TreeView::ScheduleBuild() {
    buildScheduled_ = true;
    std::weak_ptr<TreeView> weak = weak_from_this();
    buildTimer_ = scheduler_->PostAfter(std::chrono::milliseconds(FolderView::RenderDelayMs), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->buildTimer_.reset();
        if (!self->closed_) self->BuildNow();
        // Cleared only after the build: a Render that arrives while BuildNow runs still finds the
        // flag set and takes the retry path instead of scheduling a second build.
        self->buildScheduled_ = false;
    });
}

bool TreeView::IsOpened(const CardGroup& folder, const std::set<std::string>& keys) const {
    // A folder without a parent is open by default and has no entry among the keys; only
    // closedRoot_ can close it. An expired closedRoot_ yields null, which matches no folder.
    if (!folder.Parent()) return closedRoot_.lock().get() != &folder;
    return keys.count(TreeOutline::FolderKey(folder)) > 0;
}

const std::set<std::string>& TreeView::OpenedKeys() const {
    // Loaded on first use. SetOpened, BuildNow and PurgeOpenedKeys replace the cached set, so the
    // returned reference does not keep an older state.
    if (!openedKeys_) openedKeys_ = cardTree_ ? cardTree_->OpenedKeys() : std::set<std::string>();
    return *openedKeys_;
}

bool TreeView::IsOpened(const CardGroup& folder) const { return IsOpened(folder, OpenedKeys()); }

void TreeView::Prune(CardGroup& group, bool changed, FolderViewOperations& operations) {
    const auto& children = group.Children();
    // Runs backwards because RemoveChildAt shortens the very list being walked; the indexes still
    // to come stay valid.
    for (size_t i = children.size(); i-- > 0;) {
        ACardTreeNode& node = *children[i];
        for (int slot = 0; slot < 4; ++slot) node.SetLayout(slot, 0);
        bool remove = false;
        if (node.IsGroup()) {
            auto& folder = static_cast<CardGroup&>(node);
            // Children go first, so a folder left empty by this pass is removed in the same pass,
            // and so is a chain of folders that held only invalid books.
            Prune(folder, changed, operations);
            remove = folder.Children().empty();
        } else {
            remove = !static_cast<CardEntry&>(node).IsValid();
        }
        if (!remove) continue;
        // After a change BuildNow has already emptied the canvas, so there is no element left to
        // take out. Number 0 means that the node has no element.
        if (!changed && node.ElementNumber != 0) operations.RemoveElement(node.ElementNumber);
        node.ElementNumber = 0;
        group.RemoveChildAt(i);
    }
}

void TreeView::Walk(const std::shared_ptr<CardGroup>& folder, const std::set<std::string>& keys,
                    FolderViewOperations& operations) {
    // Opening and closing calls must stay paired: a closed folder gets both with nothing between
    // them, and nested folders fall between the pair of their parent.
    operations.OpenTreeFolder(folder);
    if (IsOpened(*folder, keys)) {
        // A copy of the list, so the loop keeps its nodes and its length whatever the calls below
        // do to the folder.
        const auto children = folder->Children();
        const bool ascending = folder->Rule() && folder->Rule()->SortOrder() == SortOrderEnum::Ascending;
        for (size_t i = 0; i < children.size(); ++i) {
            const std::shared_ptr<ACardTreeNode>& child = children[ascending ? i : children.size() - 1 - i];
            if (child->IsGroup()) {
                Walk(std::static_pointer_cast<CardGroup>(child), keys, operations);
            } else {
                operations.EnsureTreeItem(child);
                if (selection_) selection_->AddBuildItem(child);
            }
        }
    }
    operations.CloseTreeFolder(folder);
}

// Answers the codes of the operations it collected, or an empty list when the view is closed, a
// build is already running or there is no card tree.
std::vector<int32_t> TreeView::BuildNow() {
    if (closed_ || rendering_ || !cardTree_) return {};
    // This build covers what a waiting retry would have drawn.
    if (retryTimer_) scheduler_->Cancel(*retryTimer_);
    retryTimer_.reset();
    retryPending_ = false;
    rendering_ = true;

    const std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder();
    const Query rules = cardTree_->CurrentQuery();
    // Another folder, other rules or forgotten rules mean a full redraw. Otherwise the elements on
    // the page stay and only differences are removed, which is why Prune and the loop over removed
    // nodes need to know.
    const bool changed = renderedFolder_.lock() != folder || !renderedRules_ ||
                         !FolderPathBar::RulesEqual(*renderedRules_, rules);
    renderedFolder_ = folder;
    renderedRules_ = rules.Clone();
    if (changed) Html::InsertAdjacentHtml(kMainCanvas, "innerHtml", "");
    if (selection_) selection_->BeginBuild(changed);

    FolderViewOperations operations;
    {
        std::lock_guard lock(cardTree_->Lock());
        // The cache is refreshed before the walk, so GetFolderClass, which reads it, agrees with
        // the folders that Walk enters.
        openedKeys_ = cardTree_->OpenedKeys();
        const std::set<std::string>& keys = *openedKeys_;
        // These nodes no longer hang in the tree, so Prune cannot meet them; their element numbers
        // are the last link to what the page shows.
        for (const auto& removed : cardTree_->TakeRemovedNodes()) {
            if (!changed && removed->ElementNumber != 0) operations.RemoveElement(removed->ElementNumber);
            removed->ElementNumber = 0;
        }
        Prune(*cardTree_->Root(), changed, operations);
        operations.StartTreeView();
        Walk(folder, keys, operations);
        operations.EndTreeView();
    }
    std::vector<int32_t> codes;
    // Close may have been called since the check at the top; the collected operations are then
    // dropped instead of sent.
    if (!closed_) {
        codes = operations.Codes();
        lastBuildOperationCount_ = operations.Size();
        operations.Flush();
        PurgeOpenedKeys();
        if (selection_) selection_->EndBuild();
        // Must follow Flush, since scrolling needs the new lines on the page, and PurgeOpenedKeys,
        // since it reads the opened keys again from the card tree.
        RestoreScroll();
        if (path_) path_->Refresh();
    } else {
        operations.Drop();
    }
    rendering_ = false;
    return codes;
}

// ---- Folders and scrolling

void TreeView::SetOpened(const std::shared_ptr<CardGroup>& folder, bool opened) {
    if (!folder || !cardTree_) return;
    if (IsOpened(*folder) == opened) return;
    // The root's state lives in this object alone: no key is written and no save is queued for it.
    if (!folder->Parent()) {
        closedRoot_ = opened ? std::weak_ptr<CardGroup>() : std::weak_ptr<CardGroup>(folder);
        return;
    }
    std::set<std::string> keys = OpenedKeys();
    const std::string key = TreeOutline::FolderKey(*folder);
    if (opened)
        keys.insert(key);
    else
        keys.erase(key);
    openedKeys_ = keys;
    cardTree_->SetOpenedKeys(std::move(keys));
    (void)cardTree_->Library().EnqueueSaveCardTree();
}

// Notes the scroll position before the outline changes. With offset 100 and two books below the
// header, the second book starts at 51 + 80 = 131, so the index is 1 and anchorOffset_ is 31, the
// distance from the top of the view down to that line. With an anchor given, the same is measured
// for that node. RestoreScroll turns both values back into a position.
void TreeView::AnchorAt(const ACardTreeNode* anchor, int32_t offset) {
    if (!cardTree_) return;
    const std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder();
    // A closed current folder shows no lines, so the position is simply the start.
    if (!IsOpened(*folder)) {
        cardTree_->SetFirstVisible(0);
        scrollAnchor_ = folder;
        anchorOffset_ = 0;
        return;
    }
    TreeOutline::Anchor found;
    {
        std::lock_guard lock(cardTree_->Lock());
        const std::set<std::string> keys = cardTree_->OpenedKeys();
        found = TreeOutline::FindLine(
            *folder, [&](const CardGroup& group) { return IsOpened(group, keys); }, anchor, offset);
    }
    cardTree_->SetFirstVisible(found.index);
    scrollAnchor_ = found.line;
    anchorOffset_ = -found.offset;
}

void TreeView::ToggleFolder(const std::shared_ptr<ACardTreeNode>& node, int32_t offset) {
    if (closed_ || !node || !node->IsGroup()) return;
    auto folder = std::static_pointer_cast<CardGroup>(node);
    Analytics::LogAction("fo");
    // Must come before SetOpened: it measures with the folders as they are still shown. Anchoring
    // at the clicked folder keeps its line in the same place in the view after the redraw.
    AnchorAt(folder.get(), offset);
    SetOpened(folder, !IsOpened(*folder));
    Render(false);
}

void TreeView::ShowFolderMenu(const std::shared_ptr<ACardTreeNode>& node, int32_t offset) {
    if (closed_ || !node || !node->IsGroup() || !path_) return;
    // No property menu while books are selected or a target for moving them is being picked.
    if (selection_ && (selection_->HasSelection() || selection_->IsSelectionMode() || selection_->IsMoveTargetMode()))
        return;
    auto folder = std::static_pointer_cast<CardGroup>(node);
    AnchorAt(folder.get(), offset);
    // The icon shows the property the folder was made by: the menu is that level's.
    std::shared_ptr<CardGroup> parent = folder->Parent();
    const QueryRulePtr& rule = parent ? parent->Rule() : folder->Rule();
    if (!rule) return;
    path_->ShowPropertyMenu(rule->Property().Key(), std::to_string(folder->ElementNumber) + "icon", "left", true, true,
                            false);
}

void TreeView::OnScroll(int32_t offset) {
    // A repeated report of the same offset is ignored, so it does not replace the anchor that
    // ToggleFolder has just set with one taken from the top of the view.
    if (closed_ || offset == scrollOffsetSeen_) return;
    scrollOffsetSeen_ = offset;
    scrollAnchor_.reset();
    AnchorAt(nullptr, offset);
}

// Prefers the anchor, which is exact to the pixel, and falls back to the line index when there is
// no anchor, it has left the current folder or the walk does not find it.
void TreeView::RestoreScroll() {
    const std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder();
    std::lock_guard lock(cardTree_->Lock());
    const std::set<std::string> keys = cardTree_->OpenedKeys();
    if (!IsOpened(*folder, keys)) return;
    auto opened = [&](const CardGroup& group) { return IsOpened(group, keys); };
    if (scrollAnchor_ && scrollAnchor_ != folder && scrollAnchor_->IsWithin(*folder)) {
        // A line inside a folder closed meanwhile is no line: its outermost closed folder stands for it.
        std::shared_ptr<ACardTreeNode> line = scrollAnchor_;
        for (std::shared_ptr<CardGroup> up = scrollAnchor_->Parent(); up && up != folder; up = up->Parent())
            if (!IsOpened(*up, keys)) line = up;
        TreeOutline::Anchor top = TreeOutline::FindLine(*folder, opened, line.get(), 0);
        if (top.line) {
            Html::SetScroll(kMainCanvas, false, -(anchorOffset_ + top.offset));
            return;
        }
    }
    // The index knows no pixels, so the line is aligned with the top edge. An index past the end
    // or a line without an element leaves the scroll position alone.
    std::shared_ptr<ACardTreeNode> line = TreeOutline::LineAt(*folder, opened, folder->FirstVisible);
    if (line && line->ElementNumber != 0) Html::ScrollIntoView(std::to_string(line->ElementNumber), "start");
}

// Drops remembered keys that no longer belong to a folder reachable through opened ones, so the
// set does not grow without end as folders come and go.
void TreeView::PurgeOpenedKeys() {
    const DateTime now = AppEnvironment::Current().Clock().Now();
    const int64_t last = Settings::GetLong(PurgeTimeSetting, DateTime::MinValue().Ticks());
    // Ticks are units of 100 nanoseconds, hence the division by 100: 30 days are
    // 25,920,000,000,000 ticks.
    if (now.Ticks() - last < std::chrono::duration_cast<std::chrono::nanoseconds>(kPurgeInterval).count() / 100) return;
    Settings::SetLong(PurgeTimeSetting, now.Ticks(), DateTime::MinValue().Ticks());
    std::set<std::string> keys;
    {
        std::lock_guard lock(cardTree_->Lock());
        const std::set<std::string> opened = cardTree_->OpenedKeys();
        // Starts at the root and not at the current folder; otherwise the keys of opened folders
        // elsewhere in the tree would be lost.
        std::vector<const CardGroup*> stack{cardTree_->Root().get()};
        while (!stack.empty()) {
            const CardGroup* group = stack.back();
            stack.pop_back();
            // A closed folder is not entered, so keys remembered for folders inside it are dropped
            // too.
            if (!IsOpened(*group, opened)) continue;
            if (group->Parent()) keys.insert(TreeOutline::FolderKey(*group));
            for (const auto& child : group->Children())
                if (child->IsGroup()) stack.push_back(static_cast<const CardGroup*>(child.get()));
        }
    }
    openedKeys_ = keys;
    cardTree_->SetOpenedKeys(std::move(keys));
}

// ---- Markup

std::shared_ptr<CardEntry> TreeView::EntryOf(const std::shared_ptr<ACardTreeNode>& node) const {
    if (!node || node->IsGroup()) return nullptr;
    return std::static_pointer_cast<CardEntry>(node);
}

std::string TreeView::GetSyncStateClass(const std::shared_ptr<ACardTreeNode>& node) const {
    auto entry = EntryOf(node);
    // The trailing space separates the sync class that is appended next; without an entry the bare
    // class is returned.
    std::string cssClass = "treeitem ";
    if (!entry) return cssClass;
    const bool attached = cardTree_ && cardTree_->Library().IsAttached();
    cssClass += FolderView::SyncClassOf(*entry->Card(), attached);
    if (selection_ && selection_->IsSelected(*node)) cssClass += " selected";
    return cssClass;
}

std::string TreeView::GetBookItemHtml(const std::shared_ptr<ACardTreeNode>& node) {
    auto entry = EntryOf(node);
    if (!entry) return std::string();
    // A book keeps its number once it has one, so new markup carries the same id as the element it
    // stands for.
    if (entry->ElementNumber == 0) entry->ElementNumber = FolderView::NewElementNumber();
    const ABookCard& card = *entry->Card();
    return TreeOutline::BookLineHtml(entry->ElementNumber, GetSyncStateClass(node), FolderView::CoverUrlForStyle(card),
                                     card.GetAuthorText(), card.Title().value_or(std::string()));
}

std::string TreeView::GetFolderClass(const std::shared_ptr<ACardTreeNode>& node) const {
    if (!node || !node->IsGroup()) return "treefolder";
    std::string cssClass = IsOpened(static_cast<const CardGroup&>(*node)) ? "treefolder folderopened" : "treefolder";
    if (selection_ && selection_->IsSelected(*node)) cssClass += " selected";
    return cssClass;
}

std::string TreeView::GetFolderHtml(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node || !node->IsGroup()) return std::string();
    auto& folder = static_cast<CardGroup&>(*node);
    // Unlike a book, a folder gets a fresh number on each call, so markup made earlier no longer
    // matches the node. Call this only when the result is going to be put on the page.
    folder.ElementNumber = FolderView::NewElementNumber();
    std::shared_ptr<CardGroup> parent = folder.Parent();
    // Without a parent rule there is no property: the folder then gets the library's title and the
    // root glyph.
    const AProperty* property = parent && parent->Rule() ? &parent->Rule()->Property() : nullptr;
    const std::string title = property ? folder.GetDisplayName() : GetResourceString("lib_btn_gotolibraryview");
    return TreeOutline::FolderHtml(folder.ElementNumber, GetFolderClass(node), TreeOutline::FolderIcon(property), title);
}

}  // namespace Folionix
