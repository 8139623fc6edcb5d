#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/tree/Query.h"
#include "platform/Scheduler.h"

namespace Folionix {

class ACardTreeNode;
class CardEntry;
class CardGroup;
class CardTree;
class CardTreeSelection;
class FolderPathBar;
class FolderView;
class FolderViewOperations;

// The "TreeView" layout of the library view: the current folder as an
// outline, folders opened and closed in place, one line per book. Builds
// through its own operation list (the tree operations) and keeps the scroll
// anchored to a line. Made by the view when the layout becomes "TreeView",
// closed when another layout is chosen or the view closes.
class TreeView : public std::enable_shared_from_this<TreeView> {
public:
    static constexpr std::string_view PurgeTimeSetting = "libraryview_purgeOpenedTime";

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

    // Whether the folder shows its children: the root keeps a flag of its
    // own, every other folder is opened while its key is in the card tree's
    // set of opened keys.
    bool IsOpened(const CardGroup& folder) const;
    // Runs the build now (the scheduled build calls it; so do the tests and
    // the bench). Answers the codes of the operations it flushed.
    std::vector<int32_t> BuildNow();
    const std::shared_ptr<ACardTreeNode>& ScrollAnchor() const { return scrollAnchor_; }
    int32_t AnchorOffset() const { return anchorOffset_; }
    size_t LastBuildOperationCount() const { return lastBuildOperationCount_; }

private:
    bool IsOpened(const CardGroup& folder, const std::set<std::string>& keys) const;
    const std::set<std::string>& OpenedKeys() const;
    void ScheduleBuild();
    void Prune(CardGroup& group, bool changed, FolderViewOperations& operations);
    void Walk(const std::shared_ptr<CardGroup>& folder, const std::set<std::string>& keys,
              FolderViewOperations& operations);
    void AnchorAt(const ACardTreeNode* anchor, int32_t offset);
    void RestoreScroll();
    void PurgeOpenedKeys();
    std::shared_ptr<CardEntry> EntryOf(const std::shared_ptr<ACardTreeNode>& node) const;

    std::weak_ptr<FolderView> view_;
    std::shared_ptr<CardTree> cardTree_;
    std::shared_ptr<FolderPathBar> path_;
    std::shared_ptr<CardTreeSelection> selection_;
    std::shared_ptr<IScheduler> scheduler_;
    bool closed_ = false;
    bool rendering_ = false;
    bool buildScheduled_ = false;
    bool retryPending_ = false;
    std::optional<IScheduler::TimerId> buildTimer_;
    std::optional<IScheduler::TimerId> retryTimer_;
    std::weak_ptr<CardGroup> renderedFolder_;
    std::optional<Query> renderedRules_;
    std::weak_ptr<CardGroup> closedRoot_;
    std::shared_ptr<ACardTreeNode> scrollAnchor_;
    int32_t anchorOffset_ = 0;
    int32_t scrollOffsetSeen_ = 0;
    size_t lastBuildOperationCount_ = 0;
    // The card tree's opened keys as of the last build or change here: the
    // markup asks for every folder, and the tree answers a copy.
    mutable std::optional<std::set<std::string>> openedKeys_;
};

}  // namespace Folionix
