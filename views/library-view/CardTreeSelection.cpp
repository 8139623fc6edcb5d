/*
 * Turns the library view's pointer events into taps, selections, drags and drop menus, and mirrors
 * the outcome as CSS classes on the page. OnPointerDown starts a gesture and its hold timer,
 * OnPointerMove raises the stage from Click through Selection to Dragging, and OnPointerUp acts on
 * the stage reached. A drop finds a target folder, asks BookMoves what would happen there, and
 * opens a menu whose commands come back through the script methods registered at the end. Gesture,
 * open menu and selection are shared state that together decide which books a command concerns. A
 * build must call BeginBuild, AddBuildItem and EndBuild in that order, because reselect keys are
 * matched in the middle and used up at the end.
 */
#include "views/library-view/CardTreeSelection.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "foundation/Analytics.h"
#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/script/ScriptRegistry.h"
#include "views/library-view/BookMoves.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/OpenBook.h"
#include "views/library-view/TreeView.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

constexpr std::string_view kFolderViewElement = "FolderView";
constexpr std::string_view kThrowAwayArea = "ThrowAwayArea";
constexpr std::string_view kSelectedClass = "selected";
constexpr std::string_view kUnselectableClass = "unselectable";
constexpr std::string_view kDropTargetClass = "drop-target";
constexpr std::string_view kCannotAcceptClass = "cannot-accept-drops";
constexpr std::string_view kMoveHeadingKey = "lib_moveMenuHeading";

std::string ElementId(const ACardTreeNode& node) { return std::to_string(node.ElementNumber); }

// An element number of 0 means the node has no element to address, so the class change is skipped.
void AddClassTo(const ACardTreeNode& node, std::string_view cssClass) {
    if (node.ElementNumber != 0) Html::AddClass(ElementId(node), cssClass);
}

void RemoveClassFrom(const ACardTreeNode& node, std::string_view cssClass) {
    if (node.ElementNumber != 0) Html::RemoveClass(ElementId(node), cssClass);
}

ScriptValue NodeValue(const std::shared_ptr<ACardTreeNode>& node) {
    return ScriptConvert<std::shared_ptr<ACardTreeNode>>::To(node);
}

// IsGroup alone decides the static cast, here and in AsFolder. The null answer for the other kind
// lets callers filter a mixed list with a plain if.
std::shared_ptr<CardEntry> AsBook(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node || node->IsGroup()) return nullptr;
    return std::static_pointer_cast<CardEntry>(node);
}

std::shared_ptr<CardGroup> AsFolder(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node || !node->IsGroup()) return nullptr;
    return std::static_pointer_cast<CardGroup>(node);
}

// Walks depth first. The set only answers whether a key was seen, while the vector keeps the order
// of first meeting. Both are shared by the whole recursion, so a book found again in a later
// folder is dropped. GetSelectedKeys holds the tree's lock around this walk.
void CollectKeys(const CardGroup& folder, std::vector<std::string>& keys, std::set<std::string>& seen) {
    for (const auto& child : folder.Children()) {
        if (child->IsGroup()) {
            CollectKeys(static_cast<const CardGroup&>(*child), keys, seen);
            continue;
        }
        std::string key = static_cast<const CardEntry&>(*child).Card()->Id();
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }
}

}  // namespace

CardTreeSelection::CardTreeSelection(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree)
    : view_(std::move(view)), cardTree_(std::move(cardTree)), scheduler_(AppEnvironment::Current().SchedulerPtr()) {}

// The timer's callback holds only a weak pointer, so one that still runs after this finds nothing
// to call.
CardTreeSelection::~CardTreeSelection() {
    if (gesture_ && gesture_->HoldTimer) scheduler_->Cancel(*gesture_->HoldTimer);
}

std::shared_ptr<FolderView> CardTreeSelection::View() const { return view_.lock(); }

// Once this answers false, a handler may use cardTree_ without a further test.
bool CardTreeSelection::IsClosedView() const {
    std::shared_ptr<FolderView> view = View();
    return !view || view->Closed() || !cardTree_;
}

bool CardTreeSelection::TreeLayout() const {
    std::shared_ptr<FolderView> view = View();
    return view && view->Tree() != nullptr;
}

// Needs the object to be held by a shared_ptr already, since shared_from_this throws otherwise.
ScriptValue CardTreeSelection::Owner() { return ScriptConvert<std::shared_ptr<CardTreeSelection>>::To(shared_from_this()); }

// ---- Selection

bool CardTreeSelection::SelectedAreFolders() const { return !selected_.empty() && selected_.front()->IsGroup(); }
// Looking at the first node is enough, because Select refuses a node of the other kind.
bool CardTreeSelection::SelectedAreBooks() const { return !selected_.empty() && !selected_.front()->IsGroup(); }

// Compares addresses, not card ids: two nodes showing the same card count as different here.
bool CardTreeSelection::IsSelected(const ACardTreeNode& node) const {
    return std::any_of(selected_.begin(), selected_.end(), [&](const auto& item) { return item.get() == &node; });
}

bool CardTreeSelection::HasSelection() const { return !selected_.empty(); }
std::vector<std::shared_ptr<ACardTreeNode>> CardTreeSelection::Selected() const { return selected_; }
bool CardTreeSelection::IsMoveTargetMode() const { return moveTargetMode_; }
bool CardTreeSelection::IsSelectionMode() const { return selectionMode_; }
bool CardTreeSelection::HasGesture() const { return gesture_.has_value(); }

void CardTreeSelection::Select(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node) return;
    // Keeps books and folders apart: with books selected a folder is ignored, and the other way
    // round, without telling the page.
    if (node->IsGroup() ? SelectedAreBooks() : SelectedAreFolders()) return;
    if (!IsSelected(*node)) {
        AddClassTo(*node, kSelectedClass);
        selected_.push_back(node);
        // The explicit mode only matters while nothing is selected. From here on the non-empty
        // list makes taps toggle, and deselecting the last node leaves selecting altogether.
        selectionMode_ = false;
        UpdateViewClasses();
    }
    Html::SelectionChanged();
}

// Does not call Html::SelectionChanged. The callers do, so that removing many nodes is reported
// once.
void CardTreeSelection::Deselect(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node) return;
    RemoveClassFrom(*node, kSelectedClass);
    std::erase_if(selected_, [&](const auto& item) { return item == node; });
    // Move-target mode needs books to move, so it ends with the last one.
    if (selected_.empty()) moveTargetMode_ = false;
    UpdateViewClasses();
}

void CardTreeSelection::ClearSelection() {
    // Dropped before the loop, so that the class update for the last deselected node already sees
    // the mode off.
    selectionMode_ = false;
    const bool had = !selected_.empty();
    while (!selected_.empty()) Deselect(selected_.back());
    if (had) Html::SelectionChanged();
    // Needed when nothing was selected: the loop did not run then, and the classes of the empty
    // selection mode are still set.
    UpdateViewClasses();
}

// Keeps a folder from being selected along with one above or below it. With A/B selected, A fails
// because B lies within it, A/B/C fails because it lies within B, and A/D passes. Selected books
// do not count.
bool CardTreeSelection::IsCompatible(const CardGroup& folder) const {
    for (const auto& item : selected_) {
        if (!item->IsGroup()) continue;
        const auto& selected = static_cast<const CardGroup&>(*item);
        if (selected.IsWithin(folder) || folder.IsWithin(selected)) return false;
    }
    return true;
}

void CardTreeSelection::ToggleSelection(const std::shared_ptr<ACardTreeNode>& pressed) {
    // The node may be the gesture's own, which ending the gesture lets go.
    const std::shared_ptr<ACardTreeNode> node = pressed;
    // Comes first so that the hold timer is cancelled and shifted tiles go back before the
    // selection changes.
    EndGesture(false);
    if (!node) return;
    if (IsSelected(*node)) {
        Deselect(node);
        Html::SelectionChanged();
        if (auto folder = AsFolder(node)) {
            // An ancestor may still hold another selected folder. With A/B and A/C selected,
            // deselecting A/B leaves A unselectable because of A/C. The test reads selected_, so
            // Deselect must have run before.
            for (auto ancestor = folder->Parent(); ancestor; ancestor = ancestor->Parent())
                if (IsCompatible(*ancestor)) RemoveClassFrom(*ancestor, kUnselectableClass);
            Analytics::LogAction("usf");
        } else {
            Analytics::LogAction("usb");
        }
        return;
    }
    if (auto folder = AsFolder(node)) {
        // A folder that overlaps the selection is not selected, though the action is still logged.
        if (IsCompatible(*folder)) {
            Select(node);
            for (auto ancestor = folder->Parent(); ancestor; ancestor = ancestor->Parent())
                AddClassTo(*ancestor, kUnselectableClass);
        }
        Analytics::LogAction("sf");
        return;
    }
    Select(node);
    Analytics::LogAction("sb");
}

// Derives the view element's classes entirely from selected_, moveTargetMode_ and selectionMode_,
// so it can be called again after a change to any of them. The first list of ReplaceClass goes
// away and the second is set.
void CardTreeSelection::UpdateViewClasses() {
    if (selected_.empty()) {
        // Nothing chosen yet means the kind is still open, so both selection classes are set until
        // the first node settles it.
        if (selectionMode_)
            Html::ReplaceClass(kFolderViewElement, "move-target", "item-selection folder-selection");
        else
            Html::RemoveClass(kFolderViewElement, "folder-selection item-selection move-target");
    } else if (SelectedAreFolders()) {
        Html::ReplaceClass(kFolderViewElement, "item-selection move-target", "folder-selection");
    } else if (moveTargetMode_) {
        Html::ReplaceClass(kFolderViewElement, "folder-selection", "item-selection move-target");
    } else {
        Html::ReplaceClass(kFolderViewElement, "folder-selection move-target", "item-selection");
    }
}

// Lets a tap select instead of open while nothing is selected yet; OnPointerUp tests the flag.
// With a selection present that already holds, so nothing changes.
void CardTreeSelection::EnterSelectionMode() {
    if (!selected_.empty() || selectionMode_) return;
    selectionMode_ = true;
    UpdateViewClasses();
}

// Answers for folders only. Selected books give an empty list and are reached through
// GetSelectedKeys.
std::vector<std::shared_ptr<ACardTreeNode>> CardTreeSelection::GetSelectedItems() const {
    if (!SelectedAreFolders()) return {};
    return selected_;
}

std::vector<std::string> CardTreeSelection::GetSelectedKeys() const {
    // A book below two selected folders, or in two folders of one author, is named once.
    std::vector<std::string> keys;
    std::set<std::string> seen;
    // Starts without a mutex, so that without a tree the function still runs, just unlocked.
    // Otherwise the lock lasts for the whole walk over the folders' children.
    std::unique_lock<std::recursive_mutex> lock;
    if (cardTree_) lock = std::unique_lock(cardTree_->Lock());
    for (const auto& item : selected_) {
        if (item->IsGroup()) {
            CollectKeys(static_cast<const CardGroup&>(*item), keys, seen);
        } else {
            std::string key = static_cast<const CardEntry&>(*item).Card()->Id();
            if (seen.insert(key).second) keys.push_back(std::move(key));
        }
    }
    return keys;
}

void CardTreeSelection::SetPendingDropNode(std::shared_ptr<ACardTreeNode> node) { pendingDropNode_ = std::move(node); }

// ---- The builds

void CardTreeSelection::BeginBuild(bool folderChanged) {
    // The list is emptied directly instead of through Deselect, which would send class changes for
    // the old tiles. Keys to reselect and selectionMode_ survive, so EndBuild can still select
    // books in the new folder.
    if (folderChanged) {
        selected_.clear();
        moveTargetMode_ = false;
        return;
    }
    // The selection will be rebuilt from the keys, so all of it goes now. An empty key list counts
    // as set too and simply clears the selection.
    if (keysToReselect_) {
        ClearSelection();
        return;
    }
    bool any = false;
    // Runs backwards because Deselect erases from the list: removing entry 2 of 5 shifts only
    // entries 3 and 4, which were already visited.
    for (size_t i = selected_.size(); i-- > 0;) {
        auto book = AsBook(selected_[i]);
        if (book && !book->IsValid()) {
            Deselect(book);
            any = true;
        }
    }
    if (any) Html::SelectionChanged();
}

void CardTreeSelection::AddBuildItem(const std::shared_ptr<ACardTreeNode>& node) {
    if (!node) return;
    // Undoes the position that ApplyMove leaves on dropped tiles when it ends the gesture with
    // keepPositions.
    Html::ClearDraggingPosition(NodeValue(node));
    auto book = AsBook(node);
    // Matches by card id, so a new node for the same card is found as well. The nodes are only
    // collected here; EndBuild selects them.
    if (book && keysToReselect_ &&
        std::find(keysToReselect_->begin(), keysToReselect_->end(), book->Card()->Id()) != keysToReselect_->end())
        reselect_.push_back(node);
}

void CardTreeSelection::EndBuild() {
    // The keys serve a single build; left set, they would make the next BeginBuild clear the
    // selection.
    keysToReselect_.reset();
    std::vector<std::shared_ptr<ACardTreeNode>> reselect = std::move(reselect_);
    reselect_.clear();
    for (const auto& node : reselect) Select(node);
    // Follows the reselecting because CanAcceptDrop judges a folder by the books that DropBooks
    // finds at that moment.
    if (moveTargetMode_ && cardTree_) MarkDropTargets(cardTree_->CurrentFolder(), true);
}

void CardTreeSelection::SetKeysToReselect(std::vector<std::string> keys) { keysToReselect_ = std::move(keys); }

// ---- Gestures

void CardTreeSelection::EndGesture(bool keepPositions) {
    if (gesture_) {
        // Taken out of the member before the page is called, so HasGesture already answers false
        // during those calls.
        PointerGesture gesture = std::move(*gesture_);
        gesture_.reset();
        if (gesture.HoldTimer) scheduler_->Cancel(*gesture.HoldTimer);
        // ApplyMove passes true so that dropped tiles stay where they are until the next build
        // clears them, rather than jumping back first.
        if (!keepPositions)
            for (const auto& item : gesture.Items) Html::ClearDraggingPosition(NodeValue(item));
    }
    // Done even without a gesture: in move-target mode a menu has a highlighted folder but no
    // gesture, and closing it must remove the highlight.
    SetDropTarget(nullptr);
    Html::SetStyleProperty(kThrowAwayArea, "display", "");
}

void CardTreeSelection::OnPointerDown(const FolderViewPointer& pointer) {
    // The opener and icon of a tree folder act on pointer up, and move-target mode picks its
    // folder there too, so none of them starts a gesture.
    if (IsClosedView() || !pointer.CanStartGesture || !pointer.Node || pointer.TargetClass == "treefolder-opener" ||
        pointer.TargetClass == "treefolder-icon" || moveTargetMode_)
        return;
    // A second press during a gesture, such as another finger, abandons the running one and starts
    // none itself.
    if (gesture_) {
        EndGesture(false);
        return;
    }
    const std::shared_ptr<ACardTreeNode>& node = pointer.Node;
    if (node->IsGroup() ? (SelectedAreBooks() && !moveTargetMode_) : SelectedAreFolders()) return;
    PointerGesture gesture;
    gesture.PointerId = pointer.PointerId;
    gesture.Node = node;
    gesture.StartX = pointer.X;
    gesture.StartY = pointer.Y;
    // Pressing a selected node takes the whole selection along; pressing any other takes just that
    // node. With three books selected, dragging a fourth moves one book.
    if (IsSelected(*node))
        gesture.Items = selected_;
    else
        gesture.Items = {node};
    // Forgets the books of an earlier menu, which CommandBooks would otherwise prefer to the
    // selection.
    menuBooks_.clear();
    // Numbers the gesture so that OnHold can tell a late timer of an earlier one. If timer 7 still
    // fires after gesture 8 has begun, the numbers differ and it is ignored.
    const uint64_t generation = ++gestureGeneration_;
    std::weak_ptr<CardTreeSelection> weak = weak_from_this();
    gesture.HoldTimer = scheduler_->PostAfter(
        std::chrono::milliseconds(GestureRules::HoldMilliseconds), [weak, generation] {
            if (auto self = weak.lock()) self->OnHold(generation);
        });
    gesture_ = std::move(gesture);
}

void CardTreeSelection::OnHold(uint64_t generation) {
    if (!gesture_ || generation != gestureGeneration_) return;
    // The timer has fired, so EndGesture must not cancel it any more.
    gesture_->HoldTimer.reset();
    if (gesture_->Stage != DraggingStage::Click || gesture_->Moved || moveTargetMode_) return;
    Analytics::LogAction("fth");
    // Also ends the gesture, so the pointer up that follows a hold finds none and neither toggles
    // back nor opens the node.
    ToggleSelection(gesture_->Node);
}

void CardTreeSelection::OnPointerMove(const FolderViewPointer& pointer) {
    if (!gesture_ || gesture_->PointerId != pointer.PointerId || moveTargetMode_ || IsClosedView()) return;
    PointerGesture& gesture = *gesture_;
    // Stays set even if the pointer returns to its start. From then on neither the hold nor a tap
    // counts.
    if (GestureRules::MovedBeyondSlop(gesture, pointer.X, pointer.Y)) gesture.Moved = true;
    const int32_t pull = GestureRules::Pull(gesture, pointer.X, pointer.Y, horizontal_);
    const int32_t distance = GestureRules::Distance(gesture, pointer.X, pointer.Y);
    // A pull too short to select leaves the stage at Click, so letting go is still judged as a
    // tap.
    if (gesture.Stage == DraggingStage::Click && pull >= 1 && pull < GestureRules::SelectionPull) return;
    // Entered from Click once the pull reaches SelectionPull. Afterwards any pull from 1 up to
    // DragDistance keeps the tile following, since a gesture in Selection does not fall back to
    // Click.
    if (gesture.Stage != DraggingStage::Dragging && pull >= 1 && pull < GestureRules::DragDistance &&
        distance < GestureRules::DragDistance) {
        gesture.Stage = DraggingStage::Selection;
        Html::ShiftSelectedElement(gesture.Node->ElementNumber, horizontal_, GestureRules::Shift(pull));
        return;
    }
    // A drag is reached only through Selection. A single jump from Click beyond DragDistance ends
    // here and leaves the stage unchanged.
    if (gesture.Stage == DraggingStage::Click) return;
    if (gesture.Stage == DraggingStage::Selection && distance < GestureRules::DragDistance) return;
    // Folders are not dragged. Their gesture stays in Selection, so releasing toggles the folder.
    if (gesture.Node->IsGroup()) return;
    // Done once per drag, before the first DragElement, for each carried tile.
    if (gesture.Stage != DraggingStage::Dragging) {
        gesture.Stage = DraggingStage::Dragging;
        for (const auto& item : gesture.Items) Html::FixElementPosition(item->ElementNumber);
    }
    for (size_t i = 0; i < gesture.Items.size(); ++i) {
        GestureRules::DragPlace place = GestureRules::FanOut(i, gesture.Items.size(), pointer.X, pointer.Y);
        Html::DragElement(gesture.Items[i]->ElementNumber, place.X, place.Y, place.ZIndex);
    }
    // Strip and folder exclude each other: over the strip the drop target is cleared, so the
    // release offers removing rather than moving.
    if (GestureRules::InThrowAwayStrip(pointer.ViewRect, pointer.X, pointer.Y, horizontal_)) {
        SetDropTarget(nullptr);
        Html::SetStyleProperty(kThrowAwayArea, "display", "block");
    } else {
        SetDropTarget(pointer.Node);
        Html::SetStyleProperty(kThrowAwayArea, "display", "");
    }
    // Zero means the pointer is not where scrolling is wanted. Scrolling advances only with move
    // events, not while the pointer rests.
    if (const int32_t delta = GestureRules::EdgeScroll(pointer.ViewRect, pointer.X, pointer.Y, horizontal_))
        Html::ScrollFolderView(horizontal_ ? "FolderView" : "MainCanvas", horizontal_, delta);
}

void CardTreeSelection::OnPointerUp(const FolderViewPointer& pointer) {
    std::shared_ptr<FolderView> view = View();
    if (IsClosedView()) return;
    if (pointer.TargetClass == "treefolder-opener") {
        if (view->Tree()) view->Tree()->ToggleFolder(pointer.Node, pointer.TreeOffset);
        return;
    }
    if (pointer.TargetClass == "treefolder-icon") {
        EndGesture(false);
        if (view->Tree()) view->Tree()->ShowFolderMenu(pointer.Node, pointer.TreeOffset);
        return;
    }
    // No gesture exists in this mode, so the tapped node itself gives the target. A tap on a node
    // without an accepting folder does nothing and the mode goes on.
    if (moveTargetMode_) {
        if (SetDropTarget(pointer.Node)) ShowMoveOrCopyMenu();
        return;
    }
    if (!gesture_ || gesture_->PointerId != pointer.PointerId) return;
    // A copy of the pointer, because EndGesture lets go of the gesture that holds the node.
    const std::shared_ptr<ACardTreeNode> pressed = gesture_->Node;
    switch (gesture_->Stage) {
        case DraggingStage::Click:
            // The pointer travelled without pulling far enough to select, so it is no tap and
            // nothing opens.
            if (gesture_->Moved) break;
            if (!selected_.empty() || selectionMode_) {
                ToggleSelection(pressed);
                break;
            }
            // Ended before anything opens; the EndGesture after the switch then finds no gesture.
            EndGesture(false);
            if (auto book = AsBook(pressed)) {
                StartReading(book);
            } else if (view->Tree()) {
                view->Tree()->ToggleFolder(pressed, pointer.TreeOffset);
            } else {
                Analytics::LogAction("g");
                cardTree_->OpenFolder(AsFolder(pressed));
            }
            break;
        case DraggingStage::Selection:
            ToggleSelection(pressed);
            break;
        case DraggingStage::Dragging:
            if (pressed->IsGroup()) break;
            // The menu's commands act on the dragged books, so the gesture
            // lives on while the menu is open; its closing ends it.
            if (dropTarget_) {
                ShowMoveOrCopyMenu();
                // Both menu functions empty menuBooks_ first and fill it just before showing the
                // menu, so a filled list means a menu is open and the gesture must stay.
                if (!menuBooks_.empty()) return;
            } else if (GestureRules::InThrowAwayStrip(pointer.ViewRect, pointer.X, pointer.Y, horizontal_)) {
                ShowRemoveOrDeleteMenu();
                if (!menuBooks_.empty()) return;
            }
            break;
    }
    EndGesture(false);
}

void CardTreeSelection::StartReading(const std::shared_ptr<CardEntry>& book) {
    // The namespace qualifier selects the free function; without it the name would resolve to this
    // member.
    if (book && book->Card()) Folionix::StartReading(cardTree_, book->Card()->Id());
}

// ---- Drop targets

bool CardTreeSelection::IsOpenedInView(const CardGroup& folder) const {
    // The tree layout can have many folders open at once. Elsewhere only the current folder is
    // open.
    std::shared_ptr<FolderView> view = View();
    if (view && view->Tree()) return view->Tree()->IsOpened(folder);
    return cardTree_ && cardTree_->CurrentFolder().get() == &folder;
}

// Unlike CommandBooks, leaves menuBooks_ aside, so a new menu is worked out from the present drag
// or selection and not from the previous menu.
std::vector<std::shared_ptr<CardEntry>> CardTreeSelection::DropBooks() const {
    // While dragging, the dragged books: the texts of the menu must describe
    // what its commands will do to them.
    std::vector<std::shared_ptr<CardEntry>> books;
    if (gesture_) {
        for (const auto& item : gesture_->Items)
            if (auto book = AsBook(item)) books.push_back(std::move(book));
        return books;
    }
    for (const auto& item : selected_)
        if (auto book = AsBook(item)) books.push_back(std::move(book));
    return books;
}

std::vector<std::shared_ptr<CardEntry>> CardTreeSelection::CommandBooks() const {
    std::vector<std::shared_ptr<CardEntry>> books;
    // A gesture settles the answer even if it carries no books: pressing a folder gives an empty
    // list, not the selection.
    if (gesture_) {
        for (const auto& item : gesture_->Items)
            if (auto book = AsBook(item)) books.push_back(std::move(book));
        return books;
    }
    if (!menuBooks_.empty()) return menuBooks_;
    for (const auto& item : selected_)
        if (auto book = AsBook(item)) books.push_back(std::move(book));
    return books;
}

bool CardTreeSelection::CanAcceptDrop(const std::shared_ptr<CardGroup>& folder) {
    if (!cardTree_) return false;
    return BookMoves::CanAcceptDrop(*cardTree_, DropBooks(), folder);
}

bool CardTreeSelection::SetDropTarget(const std::shared_ptr<ACardTreeNode>& node) {
    std::shared_ptr<CardGroup> target;
    std::shared_ptr<ACardTreeNode> dropNode;
    if (node && cardTree_) {
        std::shared_ptr<CardGroup> folder;
        // A folder is its own target. Over a book the target is the folder holding it, and the
        // book is kept in dropNode_ for the menu's arguments. Folders without an element are then
        // climbed past, as they could not be highlighted.
        if (node->IsGroup()) {
            folder = std::static_pointer_cast<CardGroup>(node);
        } else {
            dropNode = node;
            folder = node->Parent();
        }
        while (folder && folder->ElementNumber == 0) folder = folder->Parent();
        // Dropping into the folder already shown is not offered as a move.
        if (folder && folder != cardTree_->CurrentFolder() && CanAcceptDrop(folder)) target = folder;
    }
    dropNode_ = std::move(dropNode);
    // Runs for each move event of a drag, so classes change only when the target does.
    if (target != dropTarget_) {
        if (dropTarget_) RemoveClassFrom(*dropTarget_, kDropTargetClass);
        if (target) AddClassTo(*target, kDropTargetClass);
        dropTarget_ = target;
    }
    return dropTarget_ != nullptr;
}

// Answers true if the folder itself or a visited folder below it can take the books. Without mark
// no class is touched.
bool CardTreeSelection::MarkDropTargets(const std::shared_ptr<CardGroup>& folder, bool mark) {
    if (!folder || !cardTree_) return false;
    bool any = false;
    if (!CanAcceptDrop(folder)) {
        if (mark) AddClassTo(*folder, kCannotAcceptClass);
    } else {
        if (mark) RemoveClassFrom(*folder, kCannotAcceptClass);
        any = true;
    }
    // Marking goes down only into folders open in the view, while mere testing looks into closed
    // ones as well. A folder whose rule has no combine kind is not entered.
    if ((IsOpenedInView(*folder) || !mark) && folder->Rule() && folder->Rule()->CombineKind() != CombineKindEnum::None) {
        std::vector<std::shared_ptr<CardGroup>> subfolders;
        {
            // The lock covers just the copying. The recursion runs on shared pointers afterwards,
            // so it does not hold the lock while changing classes.
            std::lock_guard lock(cardTree_->Lock());
            for (const auto& child : folder->Children())
                if (child->IsGroup()) subfolders.push_back(std::static_pointer_cast<CardGroup>(child));
        }
        for (const auto& subfolder : subfolders)
            if (MarkDropTargets(subfolder, mark)) any = true;
    }
    return any;
}

bool CardTreeSelection::StartMoveTarget() {
    if (!SelectedAreBooks() || moveTargetMode_ || !cardTree_) return false;
    // Marks the folders and at the same time finds out whether the mode makes sense: without any
    // accepting folder it is not entered.
    if (!MarkDropTargets(cardTree_->CurrentFolder(), true)) return false;
    Analytics::LogAction("mt");
    moveTargetMode_ = true;
    UpdateViewClasses();
    return true;
}

bool CardTreeSelection::CanMoveTarget() {
    if (!SelectedAreBooks() || moveTargetMode_ || !cardTree_) return false;
    return MarkDropTargets(cardTree_->CurrentFolder(), false);
}

// ---- Menus

void CardTreeSelection::ShowMoveOrCopyMenu() {
    // Emptied before the early returns, since OnPointerUp reads an empty list as no menu shown.
    menuBooks_.clear();
    if (!dropTarget_ || !cardTree_) return;
    std::vector<std::shared_ptr<CardEntry>> books = DropBooks();
    ActionExplanation move(CardActionEnum::Move, std::nullopt);
    if (auto moves = BookMoves::ComputeMoves(*cardTree_, books, dropTarget_, false))
        move = BookMoves::DescribeMoves(*moves);
    const std::string& moveText = move.Text();
    std::string copyText;
    if (auto copies = BookMoves::ComputeMoves(*cardTree_, books, dropTarget_, true))
        copyText = BookMoves::DescribeCopies(*copies);
    if (moveText.empty() && copyText.empty()) {
        // Nothing would change for a single dragged tile, so the drop counts as toggling its
        // selection. Several tiles just go back.
        if (gesture_ && gesture_->Items.size() == 1 && !moveTargetMode_) {
            ToggleSelection(gesture_->Node);
            return;
        }
        EndGesture(false);
        return;
    }
    const ScriptValue owner = Owner();
    const ScriptValue folder = NodeValue(dropTarget_);
    Html::ClearMenu();
    AddMenuItemEvent heading;
    heading.Owner = owner;
    heading.Label = GetResourceString(kMoveHeadingKey);
    heading.Disabled = true;
    Html::AddMenuItem(std::move(heading));
    if (!moveText.empty()) {
        AddMenuItemEvent item;
        item.Owner = owner;
        item.Method = "onMove";
        item.Label = moveText;
        item.Argument1 = folder;
        item.Argument2 = NodeValue(dropNode_);
        // The action travels through the page as text and returns to ApplyMove, which turns it
        // back with ActionOfKey.
        item.Argument3 = ScriptValue::Text(move.ActionKey());
        Html::AddMenuItem(std::move(item));
    }
    if (!copyText.empty()) {
        AddMenuItemEvent item;
        item.Owner = owner;
        item.Method = "onCopy";
        item.Label = copyText;
        item.Argument1 = folder;
        item.Argument2 = NodeValue(dropNode_);
        Html::AddMenuItem(std::move(item));
    }
    // In this mode cancelling alone only closes the menu; this extra entry also gives up the
    // selection and with it the mode.
    if (moveTargetMode_) Html::AddMenuItem(owner, "onCancelMoveTargetPrompt", GetResourceString("lib_btn_unselectall"));
    Html::AddMenuItem(owner, "onCancel", GetResourceString("btn_cancel"));
    // A drag anchors the menu at the pressed tile. In move-target mode there is no gesture, so the
    // chosen folder serves.
    const ACardTreeNode& anchor = gesture_ ? *gesture_->Node : *dropTarget_;
    menuBooks_ = books;
    Html::ShowMenu(owner, "afterMoveOrCopy", ElementId(anchor), "center", "top");
}

void CardTreeSelection::ShowRemoveOrDeleteMenu() {
    menuBooks_.clear();
    if (!gesture_ || !cardTree_) return;
    std::shared_ptr<CardGroup> folder = cardTree_->CurrentFolder();
    // A folder whose rule makes groups is replaced by a group created from it. If that cannot be
    // built, the folder itself is used.
    if (folder && folder->Rule() && folder->Rule()->Groups()) {
        try {
            folder = cardTree_->CreateGroup(*folder);
        } catch (const std::invalid_argument&) {
        }
    }
    std::vector<std::shared_ptr<CardEntry>> books = CommandBooks();
    std::string removeText;
    // A removal is computed as a move with the current folder as its target.
    if (auto removals = BookMoves::ComputeMoves(*cardTree_, books, folder, false))
        removeText = BookMoves::DescribeRemovals(*removals);
    const uint32_t flags = BookMoves::GetSelectionCommandFlags(books);
    const bool canDelete = (flags & BookMoves::CanDelete) != 0;
    const bool canRemove = (flags & BookMoves::CanRemoveFromDevice) != 0;
    if (removeText.empty() && !canDelete && !canRemove) {
        EndGesture(false);
        return;
    }
    const ScriptValue owner = Owner();
    Html::ClearMenu();
    if (!removeText.empty()) {
        AddMenuItemEvent item;
        item.Owner = owner;
        item.Method = "onRemoveFromFolder";
        item.Label = removeText;
        item.Argument1 = NodeValue(folder);
        Html::AddMenuItem(std::move(item));
    }
    if (canDelete) Html::AddMenuItem(owner, "onDeletePermanently", GetResourceString("bi_btn_deleteSelected"));
    if (canRemove) Html::AddMenuItem(owner, "onRemoveFromDevice", GetResourceString("bi_btn_removebooks"));
    Html::AddMenuItem(owner, "onCancel", GetResourceString("btn_cancel"));
    menuBooks_ = books;
    const bool tree = TreeLayout();
    Html::ShowMenu(owner, "afterRemoveOrDelete", ElementId(*gesture_->Node), tree ? "right" : "center",
                   tree ? "auto" : "bottom");
}

// ---- Menu commands

void CardTreeSelection::ApplyMove(const std::shared_ptr<ACardTreeNode>& folder, bool copy,
                                  const std::string& actionKey) {
    if (!cardTree_ || IsClosedView()) return;
    // The text "null" is treated like a missing key.
    const CardActionEnum action = BookMoves::ActionOfKey(actionKey == "null" ? std::string_view() : actionKey);
    // Collected before the clearing below, which empties each source CommandBooks could draw on.
    std::vector<std::shared_ptr<CardEntry>> books = CommandBooks();
    // A null folder passes and reaches ApplyMoves as null; a book in its place is refused.
    if (folder && !folder->IsGroup()) return;
    BookMoves::ApplyMoves(*cardTree_, books, AsFolder(folder), copy, action);
    menuBooks_.clear();
    ClearSelection();
    EndGesture(true);
    Html::UpdateAppBar();
}

// The second argument is unused but has to stay, as the menu entry sends three.
void CardTreeSelection::OnMove(const std::shared_ptr<ACardTreeNode>& folder, const std::shared_ptr<ACardTreeNode>&,
                               const std::string& actionKey) {
    Analytics::LogAction("drm");
    ApplyMove(folder, false, actionKey);
}

void CardTreeSelection::OnCopy(const std::shared_ptr<ACardTreeNode>& folder, const std::shared_ptr<ACardTreeNode>&) {
    Analytics::LogAction("drm");
    ApplyMove(folder, true, "lib_actionCopy");
}

void CardTreeSelection::OnRemoveFromFolder(const std::shared_ptr<ACardTreeNode>& folder) {
    Analytics::LogAction("drr");
    ApplyMove(folder, false, "lib_actionRemove");
}

void CardTreeSelection::OnRemoveFromDevice() {
    Analytics::LogAction("drrd");
    std::vector<std::string> keys;
    // Without a gesture or menu an empty list goes to the page, not the selection that
    // CommandBooks would fall back on. The keys are read before the state is cleared.
    if (gesture_ || !menuBooks_.empty())
        for (const auto& book : CommandBooks()) keys.push_back(book->Card()->Id());
    menuBooks_.clear();
    EndGesture(false);
    Html::RemoveBooksFromDevice(std::move(keys));
}

void CardTreeSelection::OnDeletePermanently() {
    Analytics::LogAction("drd");
    std::vector<std::string> keys;
    if (gesture_ || !menuBooks_.empty())
        for (const auto& book : CommandBooks()) keys.push_back(book->Card()->Id());
    menuBooks_.clear();
    EndGesture(false);
    Html::DeleteItems(std::move(keys));
}

void CardTreeSelection::OnCancelMoveTargetPrompt() {
    menuBooks_.clear();
    // Deselecting the last book also leaves move-target mode; EndGesture then removes the target's
    // highlight.
    ClearSelection();
    EndGesture(false);
}

namespace {

// Registers during static initialization. The names must match the strings given to the menus
// above. Closing maps to OnMenuClosed, which leaves menuBooks_ alone, so a command arriving after
// the close still finds its books.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<CardTreeSelection>("CardTreeSelection", [](ScriptClassBuilder<CardTreeSelection>& c) {
        c.Method("onRemoveFromFolder", &CardTreeSelection::OnRemoveFromFolder);
        c.Method("onDeletePermanently", &CardTreeSelection::OnDeletePermanently);
        c.Method("onRemoveFromDevice", &CardTreeSelection::OnRemoveFromDevice);
        c.Method("onMove", &CardTreeSelection::OnMove);
        c.Method("onCopy", &CardTreeSelection::OnCopy);
        c.Method("onCancelMoveTargetPrompt", &CardTreeSelection::OnCancelMoveTargetPrompt);
        c.Method("onCancel", &CardTreeSelection::OnMenuClosed);
        c.Method("afterRemoveOrDelete", &CardTreeSelection::OnMenuClosed);
        c.Method("afterMoveOrCopy", &CardTreeSelection::OnMenuClosed);
    });

}  // namespace

}  // namespace Folionix
