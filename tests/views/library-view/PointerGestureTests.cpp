/*
 * Checks the arithmetic that turns pointer positions into taps, pulls, the places of dragged tiles
 * and scroll steps. The rules take their whole input as arguments, so the tests need plain numbers
 * and no view. Many expected values sit one pixel to either side of a limit, so a changed
 * comparison shows up at once.
 */
#include <gtest/gtest.h>

#include "views/library-view/PointerGesture.h"

namespace Folionix {
namespace {

PointerGesture StartedAt(int32_t x, int32_t y) {
    PointerGesture gesture;
    gesture.StartX = x;
    gesture.StartY = y;
    return gesture;
}

TEST(GestureRulesTest, ATapMayWanderFourPixelsInOneDirection) {
    const PointerGesture gesture = StartedAt(100, 100);
    // Both directions must exceed 4 pixels, in either sense. 5 across and 3 down is still a tap, 5
    // and 5 is not, and 4 across stays a tap even with 200 down.
    EXPECT_FALSE(GestureRules::MovedBeyondSlop(gesture, 105, 103));
    EXPECT_TRUE(GestureRules::MovedBeyondSlop(gesture, 105, 105));
    EXPECT_TRUE(GestureRules::MovedBeyondSlop(gesture, 95, 95));
    EXPECT_FALSE(GestureRules::MovedBeyondSlop(gesture, 104, 300));
}

TEST(GestureRulesTest, ThePullGoesAcrossTheScrollDirectionAndTheTileFollowsItSlowerBeyondThirtyPixels) {
    const PointerGesture gesture = StartedAt(100, 100);
    // With true the pull is the vertical move, 140 - 100 = 40; with false it is the horizontal
    // one, 150 - 100 = 50.
    EXPECT_EQ(GestureRules::Pull(gesture, 150, 140, true), 40);
    EXPECT_EQ(GestureRules::Pull(gesture, 150, 140, false), 50);
    EXPECT_EQ(GestureRules::Distance(gesture, 103, 104), 5);
    // The root of 2 is about 1.41 and is cut to whole pixels.
    EXPECT_EQ(GestureRules::Distance(gesture, 101, 101), 1);
    EXPECT_EQ(GestureRules::Shift(30), 30);
    // Beyond 30 the tile moves two thirds of the way: 30 + 15 * 2 / 3 = 40, and 30 + 159 * 2 / 3 =
    // 136.
    EXPECT_EQ(GestureRules::Shift(45), 40);
    EXPECT_EQ(GestureRules::Shift(189), 136);
}

TEST(GestureRulesTest, DraggedTilesFanOutWithFallingStackingOrder) {
    struct Expected {
        int32_t x, y, z;
    };
    // Four tiles step by 75 and 25 pixels from the start point (10, 20). The stacking order falls
    // by 2, so the first tile lies on top.
    const Expected four[] = {{10, 20, 2008}, {85, 45, 2006}, {160, 70, 2004}, {235, 95, 2002}};
    for (size_t i = 0; i < 4; ++i) {
        GestureRules::DragPlace place = GestureRules::FanOut(i, 4, 10, 20);
        EXPECT_EQ(place.X, four[i].x) << i;
        EXPECT_EQ(place.Y, four[i].y) << i;
        EXPECT_EQ(place.ZIndex, four[i].z) << i;
    }
    // Few tiles stay 100 pixels apart.
    EXPECT_EQ(GestureRules::FanOut(1, 2, 0, 0).X, 100);
    // The vertical step fits three tiles rather than two, 100 / 3 = 33 in whole pixels.
    EXPECT_EQ(GestureRules::FanOut(1, 2, 0, 0).Y, 33);
}

TEST(GestureRulesTest, TheThrowAwayStripAndTheScrollZonesLieAtTheEdges) {
    // The numbers are left, top, right and bottom. The strip is 70 pixels wide: below 768 - 70 =
    // 698, or right of 1366 - 70 = 1296.
    const PointerRect view{0, 100, 1366, 768};
    EXPECT_TRUE(GestureRules::InThrowAwayStrip(view, 500, 699, true));
    EXPECT_FALSE(GestureRules::InThrowAwayStrip(view, 500, 698, true));
    EXPECT_TRUE(GestureRules::InThrowAwayStrip(view, 1297, 300, false));
    EXPECT_FALSE(GestureRules::InThrowAwayStrip(view, 1296, 300, false));

    // The scroll zones reach 200 pixels inwards, so 1200 lies beyond 1366 - 200 = 1166. In the
    // vertical case the limits are 100 + 200 = 300 and 768 - 200 = 568.
    EXPECT_EQ(GestureRules::EdgeScroll(view, 1200, 400, true), 20);
    EXPECT_EQ(GestureRules::EdgeScroll(view, 199, 400, true), -20);
    EXPECT_EQ(GestureRules::EdgeScroll(view, 600, 400, true), 0);
    EXPECT_EQ(GestureRules::EdgeScroll(view, 600, 299, false), -20);
    EXPECT_EQ(GestureRules::EdgeScroll(view, 600, 569, false), 20);
    EXPECT_EQ(GestureRules::EdgeScroll(view, 600, 400, false), 0);
}

}  // namespace
}  // namespace Folionix
