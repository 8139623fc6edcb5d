#pragma once

#include <cstdint>
#include <memory>

namespace Folionix {

class ACardTreeNode;
class CardGroup;
class FolderView;
class FolderViewOperations;

// Places the nodes of one folder during one build and writes their geometry
// to the nodes.
class AFolderLayout {
public:
    virtual ~AFolderLayout() = default;
    // Places the node; false when the layout is full (a sub-folder cut at
    // its column limit, or a bookshelf without a free slot).
    virtual bool AddItem(const std::shared_ptr<ACardTreeNode>& node) = 0;
    // Once, after the last item: the sub-folder laid out, or none for the
    // main canvas.
    virtual void Finish(const std::shared_ptr<ACardTreeNode>& folder) = 0;
};

// The "GridView" layout: columns that fill the canvas height, following each
// other to the right; a sub-folder takes a column of its own.
class FlowLayout final : public AFolderLayout {
public:
    FlowLayout(const FolderView& view, const CardGroup& folder, FolderViewOperations& operations);

    bool AddItem(const std::shared_ptr<ACardTreeNode>& node) override;
    void Finish(const std::shared_ptr<ACardTreeNode>& folder) override;

    bool IsMain() const { return isMain_; }
    int32_t LineExtent() const { return lineExtent_; }
    int32_t TileWidth() const { return tileWidth_; }
    int32_t TileHeight() const { return tileHeight_; }
    int32_t Total() const { return total_; }

    struct TileSize {
        int32_t width;
        int32_t height;
    };
    // n tiles of this size fit in a column of the extent: the scale is a
    // 32-bit float and so are the products, as the page's geometry expects.
    static TileSize ComputeTileSize(int32_t lineExtent, int32_t rowCount);

private:
    FolderViewOperations& operations_;
    bool horizontal_;
    bool isMain_;
    int32_t lineExtent_;
    int32_t tileWidth_;
    int32_t tileHeight_;
    int32_t maxLines_;
    int32_t inLine_ = 0;
    int32_t linesDone_ = 0;
    int32_t lineWidth_ = 0;
    int32_t cursor_;
    int32_t lineOffset_;
    int32_t total_ = 0;
    bool finished_ = false;
};

}  // namespace Folionix
