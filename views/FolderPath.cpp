/*
 * Tracks which folder path bar is current for the whole process, and detaches the former one from
 * its view when another takes its place. Current and SetCurrent share one weak pointer under one
 * mutex.
 */
#include "views/FolderPath.h"

#include <mutex>

#include "library/CardTree.h"
#include "views/FolderView.h"

namespace Folionix {

namespace {
std::mutex currentMutex;
// Weak, so this global never keeps a bar alive; once the bar's last owner lets go, Current returns
// null.
std::weak_ptr<FolderPathBar> currentPath;
}  // namespace

FolderPathBar::FolderPathBar(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree)
    : view_(std::move(view)), cardTree_(std::move(cardTree)) {}

FolderPathBar::~FolderPathBar() = default;

std::shared_ptr<FolderPathBar> FolderPathBar::Current() {
    std::lock_guard lock(currentMutex);
    return currentPath.lock();
}

void FolderPathBar::SetCurrent(const std::shared_ptr<FolderPathBar>& path) {
    // Declared outside the locked block: should this be the last reference, the old bar is
    // destroyed after the mutex is released.
    std::shared_ptr<FolderPathBar> previous;
    {
        std::lock_guard lock(currentMutex);
        previous = currentPath.lock();
        currentPath = path;
    }
    // Setting the same bar again must not cut it off from its view. Passing null unlinks the
    // former bar.
    if (previous && previous != path) previous->Unlink();
}

void FolderPathBar::Unlink() { view_.reset(); }
void FolderPathBar::Refresh() {}
void FolderPathBar::Invalidate() {}
void FolderPathBar::OnToggleShowCloud(bool) {}
void FolderPathBar::OnToggleSort(bool, int32_t) {}
void FolderPathBar::OnToggleGroup(std::string_view, bool, int32_t, int32_t) {}
void FolderPathBar::OnSelectProperty(std::string_view, int32_t) {}
void FolderPathBar::OnSelectLevel(const std::shared_ptr<ACardTreeNode>&) {}
void FolderPathBar::OnSelectValue(const std::shared_ptr<ACardTreeNode>&) {}
void FolderPathBar::OnPathElementClick(std::string_view, std::string_view, const std::shared_ptr<ACardTreeNode>&,
                                       std::string_view) {}
void FolderPathBar::ShowPropertyMenu(std::string_view, std::string_view, std::string_view, bool, bool, bool) {}

}  // namespace Folionix
