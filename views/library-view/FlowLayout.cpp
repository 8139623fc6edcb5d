/*
 * Works out where the tiles and sub-folders of one folder stand and writes the places and sizes to
 * the nodes. The constructor settles the column height and the tile size. AddItem then has to be
 * called in display order, because it moves a running cursor down the column and a column offset
 * to the right. Finish reads the totals those calls leave behind, so it comes last.
 */
#include "views/library-view/FlowLayout.h"

#include <cmath>

#include "library/tree/CardTree.h"
#include "library/tree/CardTreeNodes.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/FolderViewOperations.h"

namespace Folionix {

namespace {
// Along a column a sub-folder needs more than any canvas has, so it always
// starts a new column and the item after it does too.
constexpr int32_t kFolderAlong = 10000;
}  // namespace

// The height left after n + 1 gaps is split among n tiles: with three rows, four gaps come off
// first. A row count below 1 counts as 1, which avoids a division by zero, and an extent too small
// for its gaps gives size 0 instead of a negative one.
FlowLayout::TileSize FlowLayout::ComputeTileSize(int32_t lineExtent, int32_t rowCount) {
    const int32_t n = rowCount < 1 ? 1 : rowCount;
    const double rowHeight = std::floor(static_cast<double>(lineExtent - (n + 1) * FolderView::GapY) / n);
    const float scale = static_cast<float>(rowHeight) / FolderView::TileBaseHeight;
    const float width = FolderView::TileBaseWidth * scale;
    const float height = FolderView::TileBaseHeight * scale;
    auto whole = [](float value) { return value > 0.0f ? static_cast<int32_t>(std::floor(value)) : 0; };
    return {whole(width), whole(height)};
}

FlowLayout::FlowLayout(const FolderView& view, const CardGroup& folder, FolderViewOperations& operations)
    : operations_(operations),
      horizontal_(view.Horizontal()),
      isMain_(view.GetCardTree() && view.GetCardTree()->CurrentFolder().get() == &folder),
      cursor_(FolderView::GapX),
      lineOffset_(FolderView::GapX) {
    if (isMain_) {
        lineExtent_ = view.Extent();
        if (folder.Rule() && folder.Rule()->GroupingKind() == GroupingKindEnum::GroupAll)
            lineExtent_ -= FolderView::FolderChrome;
    } else {
        lineExtent_ = view.Extent() - 2 * FolderView::GapY - FolderView::FolderChrome;
    }
    const TileSize size = ComputeTileSize(lineExtent_, view.RowCount());
    tileWidth_ = size.width;
    tileHeight_ = size.height;
    maxLines_ = view.ColumnLimit() == 0 ? view.RowCount() : view.ColumnLimit();
}

bool FlowLayout::AddItem(const std::shared_ptr<ACardTreeNode>& node) {
    int32_t across;
    int32_t along;
    if (!node->IsGroup()) {
        node->SetWidth(tileWidth_);
        node->SetHeight(tileHeight_);
        across = tileWidth_ + FolderView::GapX;
        along = tileHeight_ + FolderView::GapY;
    } else {
        across = FolderView::GapX + FolderView::FolderGap + node->Width();
        along = kFolderAlong;
    }
    if (cursor_ + along <= lineExtent_) {
        node->SetTop(cursor_);
        node->SetLeft(lineOffset_);
        ++inLine_;
        cursor_ += along;
        lineWidth_ = across;
    } else {
        // When a folder is the first item, lineWidth_ is still 0, so the new column begins at the
        // starting offset.
        lineOffset_ += lineWidth_;
        ++linesDone_;
        inLine_ = 0;
        cursor_ = FolderView::GapY + along;
        lineWidth_ = across;
        node->SetTop(FolderView::GapY);
        node->SetLeft(lineOffset_);
    }
    total_ = lineOffset_ + lineWidth_;
    // With maxLines_ at 3, the item that opens a fourth column raises linesDone_ to 3 and is
    // refused. Finish then takes lineOffset_, the left edge of that column, as the sub-folder's
    // width.
    return isMain_ || linesDone_ < maxLines_;
}

void FlowLayout::Finish(const std::shared_ptr<ACardTreeNode>& folder) {
    if (finished_) return;
    finished_ = true;
    if (!folder) {
        operations_.SetMainCanvasSize(horizontal_, total_);
        return;
    }
    folder->SetWidth(linesDone_ < maxLines_ ? total_ : lineOffset_);
    folder->SetHeight(lineExtent_);
}

}  // namespace Folionix
