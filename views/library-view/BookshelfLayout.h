#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/library-view/FlowLayout.h"

namespace Folionix {

// One shelf picture of a bookshelf set: the header image of a sub-folder,
// the canvas image and the slots the tiles stand in, in the pixels of the
// canvas image (the header's in those of the header image).
struct Bookshelf {
    struct Slot {
        float X = 0;
        float Y = 0;
        float Width = 0;
        float Height = 0;
    };
    std::string HeaderImage;
    int32_t HeaderLeft = 0;
    int32_t HeaderTop = 0;
    int32_t HeaderWidth = 0;
    int32_t HeaderHeight = 0;
    std::string CanvasImage;
    int32_t CanvasWidth = 0;
    int32_t CanvasHeight = 0;
    std::vector<Slot> Slots;
};

// A loaded set: per row count (element 0 for one row) the shelf variants,
// from the smallest to the largest.
struct BookshelfSet {
    std::string Name;
    std::vector<std::vector<Bookshelf>> Rows;

    // The variants for the row count; none when the set has no element for it.
    const std::vector<Bookshelf>* VariantsFor(int32_t rowCount) const;
};

// Reads "BookshelfLayout.json". Throws std::invalid_argument for a text
// that is not such a file, and for a set that cannot lay out: no rows, a row
// without variants, a variant without slots, a canvas or header without
// height, a slot without size or too narrow for the tile its height makes
// (the main canvas would look for room for ever).
BookshelfSet ParseBookshelfSet(std::string_view json);

// The "BookshelfView" layout of one folder during one build: tiles stand in
// the slots of a shelf picture scaled to the canvas height. The main canvas
// repeats the picture to the right; a full sub-folder moves up to a larger
// variant and places its books again.
class BookshelfLayout final : public AFolderLayout {
public:
    // The set must have variants for the view's row count.
    BookshelfLayout(const FolderView& view, const CardGroup& folder, const std::vector<Bookshelf>& variants,
                    FolderViewOperations& operations);

    bool AddItem(const std::shared_ptr<ACardTreeNode>& node) override;
    void Finish(const std::shared_ptr<ACardTreeNode>& folder) override;

    int32_t TotalWidth() const { return totalWidth_; }
    int32_t VariantNumber() const { return variantNumber_; }

private:
    struct Position {
        int32_t Row = 0;
        int32_t Slot = 0;
        int32_t X = 0;
    };
    void UseVariant(int32_t number);
    bool Place(const std::shared_ptr<ACardTreeNode>& node, Position& position);

    const std::vector<Bookshelf>& variants_;
    FolderViewOperations& operations_;
    bool isMain_;
    int32_t lineExtent_;
    bool growable_;
    int32_t row_ = 0;
    int32_t variantNumber_ = 1;
    const Bookshelf* shelf_ = nullptr;
    float scale_ = 1;
    int32_t canvasWidth_ = 0;
    int32_t totalWidth_ = 0;
    int32_t slot_ = 0;
    int32_t slotX_ = 0;
    bool finished_ = false;
    std::vector<std::shared_ptr<ACardTreeNode>> items_;
};

}  // namespace Folionix
