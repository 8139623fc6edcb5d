#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Folionix {

class ACardTreeNode;
class CardGroup;
class CardTree;
class CardTreeSelection;
class FolderPathBar;
class FolderView;

// The "TreeView" layout of the library view: the current folder as an
// outline, folders opened and closed in place, one line per book. Builds
// through its own operation list (the tree operations) and keeps the scroll
// anchored to a line. Made by the view when the layout becomes "TreeView",
// closed when another layout is chosen or the view closes.
class TreeView : public std::enable_shared_from_this<TreeView> {
public:
    static constexpr int32_t BookLineHeight = 80;
    static constexpr int32_t ClosedFolderHeight = 65;
    static constexpr int32_t OpenedFolderHeaderHeight = 51;

    TreeView(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree, std::shared_ptr<FolderPathBar> path,
             std::shared_ptr<CardTreeSelection> selection);
    ~TreeView();

    bool Closed() const { return closed_; }
    // Stops the tree view: requests are ignored and a build in flight drops
    // its operations.
    void Close();
    // Asks for a build; forget makes the next build count as a change.
    void Render(bool forget);
    // Marks a folder opened or closed in the tree and in the card tree's
    // set of opened keys.
    void SetOpened(const std::shared_ptr<CardGroup>& folder, bool opened);
    void ToggleFolder(const std::shared_ptr<ACardTreeNode>& folder, int32_t offset);
    void ShowFolderMenu(const std::shared_ptr<ACardTreeNode>& folder, int32_t offset);
    // The page's scroll offset of the outline.
    void OnScroll(int32_t offset);
    int32_t ScrollOffsetSeen() const { return scrollOffsetSeen_; }

    // Markup of the outline, answered by the view while this layout is active.
    std::string GetBookItemHtml(const std::shared_ptr<ACardTreeNode>& node);
    std::string GetSyncStateClass(const std::shared_ptr<ACardTreeNode>& node) const;
    std::string GetFolderHtml(const std::shared_ptr<ACardTreeNode>& node);
    std::string GetFolderClass(const std::shared_ptr<ACardTreeNode>& node) const;

private:
    std::weak_ptr<FolderView> view_;
    std::shared_ptr<CardTree> cardTree_;
    std::shared_ptr<FolderPathBar> path_;
    std::shared_ptr<CardTreeSelection> selection_;
    bool closed_ = false;
    int32_t scrollOffsetSeen_ = 0;
};

}  // namespace Folionix
