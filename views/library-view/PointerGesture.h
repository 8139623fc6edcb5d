#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Scheduler.h"
#include "views/library-view/FolderView.h"

namespace Folionix {

class ACardTreeNode;

// One press on the library view, from the pointer going down to its
// release: how far it was pulled decides between a tap, a selection and a
// drag of the books that move with it.
struct PointerGesture {
    enum class DraggingStage : int32_t { Click = 0, Selection = 1, Dragging = 2 };

    DraggingStage Stage = DraggingStage::Click;
    int32_t PointerId = 0;
    bool Moved = false;  // more than 4 pixels in both directions
    std::shared_ptr<ACardTreeNode> Node;
    int32_t StartX = 0;
    int32_t StartY = 0;
    std::optional<IScheduler::TimerId> HoldTimer;  // until it fired or was cancelled
    std::vector<std::shared_ptr<ACardTreeNode>> Items;  // the nodes that move with the pointer
};

namespace GestureRules {

constexpr int32_t MoveSlop = 4;           // a tap may wander this far in one direction
constexpr int32_t SelectionPull = 30;     // a pull from here on shows as a selection
constexpr int32_t DragDistance = 190;     // from here on the books are dragged
constexpr int32_t HoldMilliseconds = 1000;
constexpr int32_t ThrowAwayStrip = 70;
constexpr int32_t ScrollZone = 200;
constexpr int32_t ScrollStep = 20;

// The pull goes across the scroll direction.
int32_t Pull(const PointerGesture& gesture, int32_t x, int32_t y, bool horizontal);
// The straight-line distance from the start, in whole pixels.
int32_t Distance(const PointerGesture& gesture, int32_t x, int32_t y);
bool MovedBeyondSlop(const PointerGesture& gesture, int32_t x, int32_t y);
// How far the pressed tile follows a pull: fully up to 30 pixels, slower beyond.
int32_t Shift(int32_t pull);

// Where the dragged tile i of count lies with the pointer at (x, y), and its stacking order.
struct DragPlace {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t ZIndex = 0;
};
DragPlace FanOut(size_t index, size_t count, int32_t x, int32_t y);

// The throw-away strip: the last 70 pixels of the view across its scroll direction.
bool InThrowAwayStrip(const PointerRect& view, int32_t x, int32_t y, bool horizontal);
// The scroll step near an edge along the scroll direction; 0 elsewhere.
int32_t EdgeScroll(const PointerRect& view, int32_t x, int32_t y, bool horizontal);

}  // namespace GestureRules

}  // namespace Folionix
