/*
 * Keeps the selected card nodes of a folder view and a flag for selection mode, and answers
 * queries about them. IsSelected, HasSelection and Selected read one shared list, which
 * ClearSelection and BeginBuild can empty.
 */
#include "views/CardTreeSelection.h"

#include <algorithm>

#include "library/CardTree.h"
#include "views/FolderView.h"

namespace Folionix {

CardTreeSelection::CardTreeSelection(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree)
    : view_(std::move(view)), cardTree_(std::move(cardTree)) {}

CardTreeSelection::~CardTreeSelection() = default;

void CardTreeSelection::OnPointerDown(const FolderViewPointer&) {}
void CardTreeSelection::OnPointerMove(const FolderViewPointer&) {}
void CardTreeSelection::OnPointerUp(const FolderViewPointer&) {}
void CardTreeSelection::EndGesture(bool) {}
bool CardTreeSelection::HasGesture() const { return false; }
bool CardTreeSelection::StartMoveTarget() { return false; }
bool CardTreeSelection::CanMoveTarget() { return false; }
// Leaves selection mode as well as emptying the list; the move target flag keeps its value.
void CardTreeSelection::ClearSelection() {
    selectionMode_ = false;
    selected_.clear();
}
bool CardTreeSelection::IsMoveTargetMode() const { return moveTargetMode_; }
bool CardTreeSelection::IsSelectionMode() const { return selectionMode_; }
void CardTreeSelection::EnterSelectionMode() {}
std::vector<std::shared_ptr<ACardTreeNode>> CardTreeSelection::GetSelectedItems() const { return {}; }
std::vector<std::string> CardTreeSelection::GetSelectedKeys() const { return {}; }
void CardTreeSelection::SetPendingDropNode(std::shared_ptr<ACardTreeNode>) {}
void CardTreeSelection::Select(const std::shared_ptr<ACardTreeNode>&) {}
void CardTreeSelection::Deselect(const std::shared_ptr<ACardTreeNode>&) {}
void CardTreeSelection::ToggleSelection(const std::shared_ptr<ACardTreeNode>&) {}
// Compares node addresses, not keys: another node object for the same book counts as not selected.
// The scan is linear in the size of the selection.
bool CardTreeSelection::IsSelected(const ACardTreeNode& node) const {
    return std::any_of(selected_.begin(), selected_.end(), [&](const auto& item) { return item.get() == &node; });
}
bool CardTreeSelection::HasSelection() const { return !selected_.empty(); }
// Returns a copy, so a caller can go on iterating over it while ClearSelection empties the list.
std::vector<std::shared_ptr<ACardTreeNode>> CardTreeSelection::Selected() const { return selected_; }
void CardTreeSelection::UpdateViewClasses() {}
// A rebuild of the same folder keeps the selection. A folder change drops the nodes but, unlike
// ClearSelection, leaves the selection mode flag as it was.
void CardTreeSelection::BeginBuild(bool folderChanged) {
    if (folderChanged) selected_.clear();
}
void CardTreeSelection::AddBuildItem(const std::shared_ptr<ACardTreeNode>&) {}
void CardTreeSelection::EndBuild() {}
void CardTreeSelection::SetKeysToReselect(std::vector<std::string>) {}

}  // namespace Folionix
