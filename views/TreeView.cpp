/*
 * Keeps the state of a folder tree view, a closed flag and the last scroll offset, and supplies
 * the CSS class names for its items and folders.
 */
#include "views/TreeView.h"

#include "library/CardTree.h"
#include "views/CardTreeSelection.h"
#include "views/FolderPath.h"
#include "views/FolderView.h"

namespace Folionix {

// The view is taken as a weak pointer, so the tree does not prolong its life; the card tree, path
// bar and selection are shared.
TreeView::TreeView(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree,
                   std::shared_ptr<FolderPathBar> path, std::shared_ptr<CardTreeSelection> selection)
    : view_(std::move(view)), cardTree_(std::move(cardTree)), path_(std::move(path)), selection_(std::move(selection)) {}

TreeView::~TreeView() = default;

void TreeView::Close() { closed_ = true; }
void TreeView::Render(bool) {}
void TreeView::SetOpened(const std::shared_ptr<CardGroup>&, bool) {}
void TreeView::ToggleFolder(const std::shared_ptr<ACardTreeNode>&, int32_t) {}
void TreeView::ShowFolderMenu(const std::shared_ptr<ACardTreeNode>&, int32_t) {}
void TreeView::OnScroll(int32_t offset) { scrollOffsetSeen_ = offset; }
std::string TreeView::GetBookItemHtml(const std::shared_ptr<ACardTreeNode>&) { return {}; }
// Ends with a space, so another class name can be appended directly; the result of GetFolderClass
// needs a separator first.
std::string TreeView::GetSyncStateClass(const std::shared_ptr<ACardTreeNode>&) const { return "treeitem "; }
std::string TreeView::GetFolderHtml(const std::shared_ptr<ACardTreeNode>&) { return {}; }
std::string TreeView::GetFolderClass(const std::shared_ptr<ACardTreeNode>&) const { return "treefolder"; }

}  // namespace Folionix
