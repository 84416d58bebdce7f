/*
 * Checks that cell windows refuse empty or oversized input, that points are assigned to cells by
 * flooring and then clamping, and that a quadrilateral frame maps and inverts points. The windows
 * are half-open: the lower row and column belong to them, the upper ones do not. Each test builds
 * its own plain values, so order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/spline/CellWindow.h"

namespace {

TEST(CellWindow, EmptyAndOversizedWindowsAreRefused)
{
    const CellWindow w = MakeCellWindowPlus1({2, 3}, {10, 20});
    EXPECT_EQ(w.lower.row, 2);
    EXPECT_EQ(w.upper.col, 20);
    EXPECT_THROW(MakeCellWindowPlus1({0, 0}, {0, 5}), GTSR::GRID::EInvalidMetric);
    EXPECT_THROW(MakeCellWindowPlus2({0, 6}, {5, 5}), GTSR::GRID::EInvalidMetric);
    // 139810 * 15360 fits int32, 139811 * 15360 does not.
    EXPECT_NO_THROW(MakeCellWindowPlus1({0, 0}, {1, 139810}));
    EXPECT_THROW(MakeCellWindowPlus1({0, 0}, {1, 139811}), KVS::EOverflow);
    // The lower bound is held to the same limit, though this window's upper bound is tiny.
    EXPECT_THROW(MakeCellWindowPlus1({-139811, 0}, {1, 1}), KVS::EOverflow);
    // Vertex count: (cells + 1) or (cells + 2) per axis, multiplied.
    EXPECT_NO_THROW(MakeCellWindowPlus1({0, 0}, {46339, 46339})); // 46340^2 < 2^31
    // 46339 + 2 gives 46341 vertices per axis, and 46341^2 passes 2^31 - 1.
    EXPECT_THROW(MakeCellWindowPlus2({0, 0}, {46339, 46339}), KVS::EOverflow);
}

TEST(PointToCell, FloorsAndClampsToTheWindow)
{
    const CellWindow w{{0, 0}, {10, 10}};
    struct Case {
        double x, y;
        int32_t row, col;
    } cases[] = {
        {-3.2, 7.9, 7, 0},
        {10.0, 10.0, 9, 9},
        {4.999, 0.0, 0, 4},
        {-0.5, 2.5, 2, 0},
        {1e300, -1e300, 0, 9},
        {std::numeric_limits<double>::quiet_NaN(), 3.5, 3, 0},
    };
    for (const Case& c : cases) {
        const CellPair cell = PointToCell(w, c.x, c.y);
        EXPECT_EQ(cell.row, c.row) << c.x << ", " << c.y;
        EXPECT_EQ(cell.col, c.col) << c.x << ", " << c.y;
    }
    // x picks the column and y the row: 2.5 floors to 2 and clamps to 3, while -4.5 floors to -5,
    // where truncation would give -4.
    const CellPair offset = PointToCell(CellWindow{{-5, 3}, {-1, 8}}, 2.5, -4.5);
    EXPECT_EQ(offset.row, -5);
    EXPECT_EQ(offset.col, 3);
}

TEST(QuadFrame, MapsAndInvertsRectanglesAndSkewedFrames)
{
    const QuadFrame rect{10, 10, {0, 0}, {0, 10}, {20, 10}, {20, 0}};
    FramePoint p = rect.Map(5, 5);
    EXPECT_DOUBLE_EQ(p.x, 10);
    EXPECT_DOUBLE_EQ(p.y, 5);
    p = rect.InverseMap({10, 5});
    EXPECT_DOUBLE_EQ(p.x, 5);
    EXPECT_DOUBLE_EQ(p.y, 5);
    // A general convex quadrilateral: the inverse undoes the map.
    const QuadFrame skew{4, 6, {1, 2}, {0.5, 9}, {13, 11}, {11, 1}};
    for (double a : {0.0, 1.5, 3.0, 6.0})
        for (double b : {0.0, 0.7, 2.0, 4.0}) {
            const FramePoint q = skew.InverseMap(skew.Map(a, b));
            EXPECT_NEAR(q.x, a, 1e-9) << a << ", " << b;
            EXPECT_NEAR(q.y, b, 1e-9) << a << ", " << b;
        }
    // The leading 4 and 6 bound b and a respectively, so Map(6, 4) is the third corner.
    const FramePoint corner = skew.Map(6, 4);
    EXPECT_DOUBLE_EQ(corner.x, 13);
    EXPECT_DOUBLE_EQ(corner.y, 11);
}

} // namespace
