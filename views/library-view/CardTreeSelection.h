#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Scheduler.h"
#include "views/library-view/PointerGesture.h"

namespace Folionix {

class ACardTreeNode;
class CardEntry;
class CardGroup;
class CardTree;
class FolderView;
class ScriptValue;
struct FolderViewPointer;

// The library view's selection and the state of one pointer gesture: a tap
// opens, a hold or a short pull selects, a long pull drags the selected books
// onto a folder or the throw-away strip. Keeps the classes of the view
// element "FolderView" and of the tiles in step with the selection. Books and
// folders are never selected together; a node is selected at most once.
// Called on the user interface's thread and from the builds (which run one
// at a time).
class CardTreeSelection : public std::enable_shared_from_this<CardTreeSelection> {
public:
    using DraggingStage = PointerGesture::DraggingStage;

    CardTreeSelection(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree);
    ~CardTreeSelection();

    // True in the grid and bookshelf layouts (the canvas scrolls
    // horizontally), false in the tree layout.
    bool Horizontal() const { return horizontal_; }
    void SetHorizontal(bool horizontal) { horizontal_ = horizontal; }
    // Multi-folder selection: on in the grid and bookshelf layouts.
    bool MultiFolder() const { return multiFolder_; }
    void SetMultiFolder(bool multiFolder) { multiFolder_ = multiFolder; }

    // ---- What the view forwards
    void OnPointerDown(const FolderViewPointer& pointer);
    void OnPointerMove(const FolderViewPointer& pointer);
    void OnPointerUp(const FolderViewPointer& pointer);
    // Ends the gesture; unless keepPositions the dragged tiles go back.
    void EndGesture(bool keepPositions);
    bool HasGesture() const;
    bool StartMoveTarget();
    bool CanMoveTarget();
    void ClearSelection();
    bool IsMoveTargetMode() const;
    bool IsSelectionMode() const;
    void EnterSelectionMode();
    std::vector<std::shared_ptr<ACardTreeNode>> GetSelectedItems() const;
    std::vector<std::string> GetSelectedKeys() const;
    void SetPendingDropNode(std::shared_ptr<ACardTreeNode> node);

    // ---- Selection
    void Select(const std::shared_ptr<ACardTreeNode>& node);
    void Deselect(const std::shared_ptr<ACardTreeNode>& node);
    void ToggleSelection(const std::shared_ptr<ACardTreeNode>& node);
    bool IsSelected(const ACardTreeNode& node) const;
    bool HasSelection() const;
    // The selected nodes, in the order of selecting.
    std::vector<std::shared_ptr<ACardTreeNode>> Selected() const;
    void UpdateViewClasses();

    // ---- The builds (grid, bookshelf and tree)
    // Before the nodes are laid out: on a folder change (the view has
    // emptied the canvas "MainCanvas") the selection is forgotten without
    // further commands; otherwise books whose card changed are deselected.
    void BeginBuild(bool folderChanged);
    // Each book laid out by the build.
    void AddBuildItem(const std::shared_ptr<ACardTreeNode>& node);
    // After the flush: selects the books to reselect again and, in the
    // move-target mode, marks the folders.
    void EndBuild();
    // Books to select again after the next build (a move keeps them).
    void SetKeysToReselect(std::vector<std::string> keys);

    // ---- Dropping (the targets and menus of a drag)
    // The folder the dragged books would go to from the node under the
    // pointer; answers whether there is one.
    bool SetDropTarget(const std::shared_ptr<ACardTreeNode>& node);
    const std::shared_ptr<CardGroup>& DropTarget() const { return dropTarget_; }
    bool CanAcceptDrop(const std::shared_ptr<CardGroup>& folder);
    // Marks (or, without mark, only tests) the folders below the folder that
    // cannot take the selected books; answers whether any can.
    bool MarkDropTargets(const std::shared_ptr<CardGroup>& folder, bool mark);
    void ShowMoveOrCopyMenu();
    void ShowRemoveOrDeleteMenu();
    const PointerGesture* Gesture() const { return gesture_ ? &*gesture_ : nullptr; }

    // ---- Script members: the commands of the drop menus
    void OnRemoveFromFolder(const std::shared_ptr<ACardTreeNode>& folder);
    void OnDeletePermanently();
    void OnRemoveFromDevice();
    void OnMove(const std::shared_ptr<ACardTreeNode>& folder, const std::shared_ptr<ACardTreeNode>& node,
                const std::string& actionKey);
    void OnCopy(const std::shared_ptr<ACardTreeNode>& folder, const std::shared_ptr<ACardTreeNode>& node);
    void OnCancelMoveTargetPrompt();
    // onCancel, afterRemoveOrDelete and afterMoveOrCopy only end the gesture.
    void OnMenuClosed() { EndGesture(false); }

private:
    std::shared_ptr<FolderView> View() const;
    bool IsClosedView() const;
    bool TreeLayout() const;
    bool SelectedAreFolders() const;
    bool SelectedAreBooks() const;
    bool IsCompatible(const CardGroup& folder) const;
    bool IsOpenedInView(const CardGroup& folder) const;
    // The books a drop concerns: the dragged ones, or the selected ones.
    std::vector<std::shared_ptr<CardEntry>> DropBooks() const;
    // The books a menu command acts on: the gesture's, those of the open
    // menu, else the selection.
    std::vector<std::shared_ptr<CardEntry>> CommandBooks() const;
    void ApplyMove(const std::shared_ptr<ACardTreeNode>& folder, bool copy, const std::string& actionKey);
    void OnHold(uint64_t generation);
    void StartReading(const std::shared_ptr<CardEntry>& book);
    ScriptValue Owner();

    std::optional<PointerGesture> gesture_;
    uint64_t gestureGeneration_ = 0;
    std::shared_ptr<CardGroup> dropTarget_;
    std::shared_ptr<ACardTreeNode> dropNode_;
    std::shared_ptr<ACardTreeNode> pendingDropNode_;
    std::optional<std::vector<std::string>> keysToReselect_;
    std::vector<std::shared_ptr<ACardTreeNode>> reselect_;
    // The books of the drop menu last shown: the page may close the menu
    // (and end the gesture) before it calls the chosen command.
    std::vector<std::shared_ptr<CardEntry>> menuBooks_;

    std::weak_ptr<FolderView> view_;
    std::shared_ptr<CardTree> cardTree_;
    std::shared_ptr<IScheduler> scheduler_;  // the hold timer's
    bool horizontal_ = true;
    bool multiFolder_ = true;
    std::vector<std::shared_ptr<ACardTreeNode>> selected_;
    bool moveTargetMode_ = false;
    bool selectionMode_ = false;
};

}  // namespace Folionix
