/*
 * Pure arithmetic on a press and the view's rectangle, with no state of its own. The flag
 * horizontal tells the scroll direction: Pull and InThrowAwayStrip measure across it, EdgeScroll
 * along it.
 */
#include "views/library-view/PointerGesture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Folionix::GestureRules {

int32_t Pull(const PointerGesture& gesture, int32_t x, int32_t y, bool horizontal) {
    return horizontal ? y - gesture.StartY : x - gesture.StartX;
}

int32_t Distance(const PointerGesture& gesture, int32_t x, int32_t y) {
    const double dx = static_cast<double>(x) - gesture.StartX;
    const double dy = static_cast<double>(y) - gesture.StartY;
    return static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
}

bool MovedBeyondSlop(const PointerGesture& gesture, int32_t x, int32_t y) {
    // Widened to 64 bits so that the subtraction cannot overflow.
    return std::abs(static_cast<int64_t>(x) - gesture.StartX) > MoveSlop &&
           std::abs(static_cast<int64_t>(y) - gesture.StartY) > MoveSlop;
}

int32_t Shift(int32_t pull) {
    // Both pieces meet at 30: a pull of 90 gives 30 + 60 / 1.5 = 70. Negative pulls pass through
    // unchanged.
    if (pull <= SelectionPull) return pull;
    return static_cast<int32_t>(SelectionPull + (pull - SelectionPull) / 1.5);
}

DragPlace FanOut(size_t index, size_t count, int32_t x, int32_t y) {
    const int32_t n = static_cast<int32_t>(std::max<size_t>(count, 1));
    const int32_t i = static_cast<int32_t>(index);
    // Five tiles get a step of 60: tile 1 lies at x + 60, y + 20 with order 2008, under tile 0 at
    // 2010. Past 300 tiles the step is 0.
    const int32_t step = std::min(300 / n, 100);
    return DragPlace{x + i * step, y + i * (step / 3), 2000 + 2 * n - 2 * i};
}

bool InThrowAwayStrip(const PointerRect& view, int32_t x, int32_t y, bool horizontal) {
    return horizontal ? y > view.Bottom - ThrowAwayStrip : x > view.Right - ThrowAwayStrip;
}

int32_t EdgeScroll(const PointerRect& view, int32_t x, int32_t y, bool horizontal) {
    const int32_t position = horizontal ? x : y;
    const int32_t low = horizontal ? view.Left : view.Top;
    const int32_t high = horizontal ? view.Right : view.Bottom;
    if (position > high - ScrollZone) return ScrollStep;
    if (position < low + ScrollZone) return -ScrollStep;
    return 0;
}

}  // namespace Folionix::GestureRules
