/*
 * Checks the maps between world, grid and fine integer coordinates and the rules for inputs they
 * refuse. A metric is created from an origin, a step and an angle, is reference counted, and is
 * then used by the conversions, the window test and the triangle builder. Unusable steps, windows
 * and boxes raise one error type, non-finite coordinates another, and results too large for the
 * integers an overflow. The 2D metrics are mostly wrapped in a holder that releases them at scope
 * end; the 3D ones are released by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Array.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/spline/GridMetric3D.h"

namespace {

using GTSR::Exeptions::EInvalidParam;
using GTSR::GRID::EInvalidMetric;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Takes over the reference that the create call returns without adding one, so the count stays 1
// and the metric is freed at scope end, also when an ASSERT leaves the test early.
struct MetricHolder {
    GridMetric2DRef ref;
    explicit MetricHolder(GridMetric2D* m) : ref(m) {}
    const GridMetric2D* operator->() const { return ref.get(); }
    const GridMetric2D* get() const { return ref.get(); }
};

TEST(GridMetric2DTest, AngleZeroIsAShiftAndScale)
{
    MetricHolder m(GridMetric2D::CreateD({3, -2}, 2, 0));
    EXPECT_EQ(m->refCount, 1);
    // With no rotation x = 2u + 3 and y = 2v - 2, hence u = 0.5x - 1.5 and v = 0.5y + 1; the last
    // two entries of each array are the shifts.
    const double world[4] = {2, 0, 3, -2};
    const double grid[4] = {0.5, 0, -1.5, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(m->toWorld[k], world[k]);
        EXPECT_DOUBLE_EQ(m->toGrid[k], grid[k]);
    }
    double u, v;
    // u = (7 - 3) / 2 = 2 and v = (4 + 2) / 2 = 3.
    m->WorldToGrid(7, 4, u, v);
    EXPECT_DOUBLE_EQ(u, 2);
    EXPECT_DOUBLE_EQ(v, 3);
}

TEST(GridMetric2DTest, MapsAreInverseAndFollowTheRotatedFrame)
{
    for (double angle : {0.0, 90.0, 37.5, -120.0}) {
        for (double step : {1.0, 2.5, -0.75}) {
            MetricHolder m(GridMetric2D::CreateD({1.25, -4}, step, angle));
            const double th = angle * 0.017453292519943295;
            for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, -3.0}, {-7.5, 123.0}}) {
                double u, v, bx, by;
                m->WorldToGrid(x, y, u, v);
                // The expected values are written out from the definition, because a round trip
                // alone would also pass with a wrong angle or sign used both ways.
                EXPECT_NEAR(u, (x * std::cos(th) - y * std::sin(th) - 1.25) / step, 1e-9);
                EXPECT_NEAR(v, (x * std::sin(th) + y * std::cos(th) + 4) / step, 1e-9);
                m->GridToWorld(u, v, bx, by);
                EXPECT_NEAR(bx, x, 1e-9);
                EXPECT_NEAR(by, y, 1e-9);
            }
        }
    }
    // At 90 degrees u = (-y - x0) / h and v = (x - y0) / h.
    MetricHolder m(GridMetric2D::CreateF({1, 2}, 1, 90));
    double u, v;
    m->WorldToGrid(5, 3, u, v);
    EXPECT_NEAR(u, -4, 1e-12);
    EXPECT_NEAR(v, 3, 1e-12);
}

TEST(GridMetric2DTest, RefusesUnusableInputsWithNothingLeft)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    // Finite, nonzero steps can be refused as well: 1e-200 and 1e200 have squares outside the
    // range of double.
    for (double step : {0.0, -0.0, kNaN, kInf, 1e-200, 1e200})
        EXPECT_THROW(GridMetric2D::CreateD({0, 0}, step, 0), EInvalidMetric) << step;
    EXPECT_THROW(GridMetric2D::CreateD({kNaN, 0}, 1, 0), EInvalidParam);
    EXPECT_THROW(GridMetric2D::CreateD({0, kInf}, 1, 0), EInvalidParam);
    EXPECT_THROW(GridMetric2D::CreateF({0, 0}, 1, float(kNaN)), EInvalidParam);
    // The hook is not reset before the create below, which has to succeed, so it fails one
    // allocation and then disarms itself.
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(GridMetric2D::CreateD({0, 0}, 1, 0), KVS::EOutOfMemory);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    // A negative step is a mirrored grid, not an error.
    MetricHolder m(GridMetric2D::CreateD({0, 0}, -1, 0));
    EXPECT_DOUBLE_EQ(m->toGrid[0], -1);
}

TEST(GridMetric2DTest, ReferencesFreeTheMetricWithTheLast)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        // The inner scope ends before the last check, so that the destructor of b has dropped the
        // final reference by then.
        GridMetric2DRef a(GridMetric2D::CreateD({0, 0}, 1, 0));
        GridMetric2DRef b = a;
        EXPECT_EQ(a->refCount, 2);
        {
            GridMetric2DRef c = b;
            EXPECT_EQ(a->refCount, 3);
        }
        a.Release();
        EXPECT_EQ(b->refCount, 1);
        // Both references point to one metric, which takes up a single block.
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before + 1);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(GridMetric2DTest, CoefficientCountsAndWindowLimits)
{
    // An axis of n cells needs n + 2 quadratic or n + 3 cubic coefficients, so -4 to 6 gives 10 +
    // 2 = 12.
    EXPECT_EQ(CoefficientCountQuad(0, 1), 3);
    EXPECT_EQ(CoefficientCountCubic(0, 1), 4);
    EXPECT_EQ(CoefficientCountQuad(-4, 6), 12);
    EXPECT_THROW(CoefficientCountQuad(5, 5), EInvalidMetric);
    EXPECT_THROW(CoefficientCountCubic(6, 5), EInvalidMetric);
    // The largest bound whose fine coordinate fits int32: 139810 * 15360 = 2147481600, and one
    // cell more passes 2147483647.
    const int32_t top = INT32_MAX / kFinePerCell; // 139810
    EXPECT_EQ(CoefficientCountCubic(0, top), top + 3);
    EXPECT_THROW(CoefficientCountCubic(0, top + 1), KVS::EOverflow);
    EXPECT_EQ(CoefficientCountQuad(-top, 0), top + 2);
    EXPECT_THROW(CoefficientCountQuad(-top - 1, 0), KVS::EOverflow);
}

TEST(GridMetric2DTest, FinePointsRoundHalvesUpAndCheckTheirRange)
{
    MetricHolder m(GridMetric2D::CreateD({0, 0}, 1, 0));
    const double minusHalf = -1.0 / 30720, minusOneAndHalf = -3.0 / 30720;
    // 1 / 30720 has no exact binary form, so these two lines first make sure that the products are
    // exact halves; otherwise the rounding checks below would prove nothing.
    ASSERT_EQ(minusHalf * 15360, -0.5);
    ASSERT_EQ(minusOneAndHalf * 15360, -1.5);
    // Halves go up, not away from zero: -0.5 becomes 0 and, on the next line, -1.5 becomes -1.
    EXPECT_EQ(GridMetric2D::WorldToFineD(m.get(), {minusHalf, 1}), (FinePoint{0, 15360}));
    EXPECT_EQ(GridMetric2D::WorldToFineD(m.get(), {minusOneAndHalf, -2.25}), (FinePoint{-1, -34560}));
    EXPECT_EQ(GridMetric2D::WorldToFineF(m.get(), {0.5f, 0.25f}), (FinePoint{7680, 3840}));
    // 140000 * 15360 = 2150400000 is just beyond int32, so the range has to be checked before the
    // conversion to an integer.
    EXPECT_THROW(GridMetric2D::WorldToFineD(m.get(), {140000, 0}), KVS::EOverflow);
    EXPECT_THROW(GridMetric2D::WorldToFineD(m.get(), {0, -1e300}), KVS::EOverflow);
    EXPECT_THROW(GridMetric2D::WorldToFineD(m.get(), {kNaN, 0}), EInvalidParam);
    EXPECT_THROW(GridMetric2D::WorldToFineF(m.get(), {0, float(kInf)}), EInvalidParam);
}

TEST(GridMetric2DTest, CellOfGridPointFloorsThenClamps)
{
    // u picks the column and v the row, while a cell is written row first: rows run from -3 to 3
    // and columns from -2 to 4.
    const CellPair lo{-3, -2}, hi{4, 5};
    struct Case {
        double u, v;
        CellPair cell;
    } cases[] = {
        {-0.5, -0.25, {-1, -1}}, // truncation toward zero would give (0, 0)
        {0.0, 0.0, {0, 0}},
        {-1.0, -3.0, {-3, -1}},
        {-100.0, -1e30, {-3, -2}}, // below the window
        {5.0, 4.0, {3, 4}},        // at the high end
        {1e300, 3.999, {3, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellOfGridPoint(c.u, c.v, lo, hi), c.cell) << c.u << " " << c.v;
    // NaN is refused here, whereas PointToCell sends it to the lower bound. Infinity is refused
    // too, although the finite 1e300 is clamped.
    EXPECT_THROW(CellOfGridPoint(kNaN, 0, lo, hi), EInvalidParam);
    EXPECT_THROW(CellOfGridPoint(0, -kInf, lo, hi), EInvalidParam);
    EXPECT_THROW(CellOfGridPoint(0, 0, hi, lo), EInvalidMetric);
}

TEST(WindowEdge, ACoordinateWithinTheSlackOfAnEndIsMovedOntoIt)
{
    struct Case {
        double c;
        bool inside;
        double after;
    } cases[] = {
        {3.0, true, 3.0},          {-2.0, true, -2.0},       {7.0, true, 7.0},
        {7.0 + 0.9e-3, true, 7.0}, {7.0 + 1.1e-3, false, 0}, {-2.0 - 0.9e-3, true, -2.0},
        {-2.0 - 1.1e-3, false, 0}, {kNaN, false, 0},         {kInf, false, 0},
    };
    for (const Case& k : cases) {
        // The coordinate is changed in place, so a copy is passed; its value afterwards is checked
        // only for accepted points.
        double c = k.c;
        EXPECT_EQ(SnapOntoAxis(c, -2.0, 7.0, 1e-3), k.inside) << k.c;
        if (k.inside)
            EXPECT_EQ(c, k.after) << k.c;
    }
    // Relative to the largest of the bounds and the coordinate's terms,
    // never below one unit.
    EXPECT_EQ(EdgeSlack(1e-12, -3, 49, 20), 49e-12);
    // The magnitude of the last argument counts, not its sign: 7e6 outweighs the bound 49.
    EXPECT_EQ(EdgeSlack(1e-12, -3, 49, -7e6), 7e-6);
    EXPECT_EQ(EdgeSlack(1e-12, 0, 0.5, 0.25), 1e-12);
}

TEST(GridMetric2DTest, WorldToWindowTakesPointsOnTheEdgeWithinRounding)
{
    // 1000 / 49 cells: the far corner comes out at 49.00000000000001.
    MetricHolder m(GridMetric2D::CreateD({0, 0}, 1000.0 / 49, 0));
    const CellPair lo{0, 0}, hi{49, 49};
    double u, v;
    m->WorldToGrid(1000, 1000, u, v);
    // Makes sure that the plain map really overshoots here; without that the snapping below would
    // go untested.
    ASSERT_GT(u, 49.0);
    ASSERT_TRUE(m->WorldToWindow(1000, 1000, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_EQ(u, 49.0);
    EXPECT_EQ(v, 49.0);
    // Inside: untouched. Both sides of the slack (1e-12 of 49 cells, so
    // 1e-12 of the 1000 in world units) at both ends.
    double u0, v0;
    m->WorldToGrid(300, 700, u0, v0);
    ASSERT_TRUE(m->WorldToWindow(300, 700, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_EQ(u, u0);
    EXPECT_EQ(v, v0);
    EXPECT_TRUE(m->WorldToWindow(1000 + 0.5e-9, 500, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_EQ(u, 49.0);
    // The slack is 49e-12 cells, or 1e-9 in world units at about 20.4 per cell, so 0.5e-9 passes
    // and 2e-9 does not.
    EXPECT_FALSE(m->WorldToWindow(1000 + 2e-9, 500, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_TRUE(m->WorldToWindow(500, -0.5e-9, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(m->WorldToWindow(500, -2e-9, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_FALSE(m->WorldToWindow(1000 + 1e-3, 500, lo, hi, kEdgeSlack<double>, u, v));
    EXPECT_FALSE(m->WorldToWindow(kNaN, 500, lo, hi, kEdgeSlack<double>, u, v));
    // Float inputs round far more: four float units of the 1000.
    EXPECT_TRUE(m->WorldToWindow(1000 + 4e-4, 500, lo, hi, kEdgeSlack<float>, u, v));
    // Four float units are about 4.8e-7, or 4.8e-4 on a coordinate of 1000, which lies between the
    // accepted 4e-4 and this 6e-4.
    EXPECT_FALSE(m->WorldToWindow(1000 + 6e-4, 500, lo, hi, kEdgeSlack<float>, u, v));

    // A window far from the world's origin, turned by 45 degrees: u is the
    // difference of two terms of 3.5e6 cells, whose rounding dwarfs u's own
    // size; the slack follows the terms.
    const double c = std::sqrt(0.5);
    // The shift is chosen so that v = (x + y) * c - y0 comes to 5 when x + y = 1e7, well inside
    // the window; only u is then in question.
    MetricHolder far(GridMetric2D::CreateD({0, 1e7 * c - 5}, 1, 45));
    const CellPair lo2{0, 0}, hi2{10, 10};
    // u = (x - y) cos 45: 0 up to the rounding of 7e6; v about 5.
    const double x = 5e6, y = 5e6;
    far->WorldToGrid(x, y + 1e-7, u0, v0);
    // Moving y by 1e-7 makes u about -7e-8. A slack from the bounds alone would be 1e-11 and
    // refuse it; terms of 3.5e6 raise it to 3.5e-6.
    EXPECT_LT(u0, -5e-8);
    EXPECT_TRUE(far->WorldToWindow(x, y + 1e-7, lo2, hi2, kEdgeSlack<double>, u, v));
    EXPECT_EQ(u, 0.0);
    EXPECT_NEAR(v, 5.0, 1e-6);
    // 1e-4 cells outside is outside even there.
    EXPECT_FALSE(far->WorldToWindow(x - 1e-4 * c, y + 1e-4 * c, lo2, hi2, kEdgeSlack<double>, u, v));
}

TEST(GridMetric2DTest, FineTrianglesComeOutClockwise)
{
    MetricHolder m(GridMetric2D::CreateD({0, 0}, 1, 0));
    const double ccw[6] = {0, 0, 1, 0, 0, 1};
    const double cw[6] = {0, 0, 0, 1, 1, 0};
    const double flat[6] = {0, 0, 1, 1, 2, 2};
    const FineTriangle a = FineTriangleFromWorld(WorldTriangleListD{m.get(), ccw, 1}, 0);
    const FineTriangle b = FineTriangleFromWorld(WorldTriangleListD{m.get(), cw, 1}, 0);
    // Both orders give the same triangle: the first point stays, and the other two are swapped
    // when the input runs counterclockwise.
    EXPECT_EQ(a.p0, b.p0);
    EXPECT_EQ(a.p1, b.p1);
    EXPECT_EQ(a.p2, b.p2);
    EXPECT_EQ(a.p1, (FinePoint{0, 15360}));
    EXPECT_EQ(a.p2, (FinePoint{15360, 0}));
    const FineTriangle d = FineTriangleFromWorld(WorldTriangleListD{m.get(), flat, 1}, 0);
    // A triangle of zero area is swapped as well, so its second and third points trade places: (2,
    // 2) comes before (1, 1).
    EXPECT_EQ(d.p1, (FinePoint{30720, 30720}));
    EXPECT_EQ(d.p2, (FinePoint{15360, 15360}));
    const float twoF[12] = {0, 0, 1, 0, 0, 1, 5, 5, 5, 6, 6, 5};
    // Index 1 reads the second group of six floats. It already runs clockwise, so (5, 6) stays the
    // second point.
    const FineTriangle f = FineTriangleFromWorld(WorldTriangleListF{m.get(), twoF, 2}, 1);
    EXPECT_EQ(f.p1, (FinePoint{5 * 15360, 6 * 15360}));
    // Indexes start at 0, so the triangle count itself is the first one out of range.
    EXPECT_THROW(FineTriangleFromWorld(WorldTriangleListF{m.get(), twoF, 2}, 2), KVS::ERange);
    const double far[6] = {0, 0, 1e9, 0, 0, 1};
    EXPECT_THROW(FineTriangleFromWorld(WorldTriangleListD{m.get(), far, 1}, 0), KVS::EOverflow);
}

TEST(GridMetric3DTest, BoxGivesStepsAndVerticalMap)
{
    const GridBox3D box{10, 4, 8, {0, 0, 0}, {8, 8, 5}, 0};
    GridMetric3D* m = GridMetric3DFromBoxD(box);
    // The horizontal step equals the mean of 8 / 4 = 2 and 8 / 8 = 1; the vertical one is the
    // height 5 over 10.
    EXPECT_DOUBLE_EQ(m->horizontalStep, 1.5);
    EXPECT_DOUBLE_EQ(m->verticalStep, 0.5);
    EXPECT_DOUBLE_EQ(m->toGrid[4], 2);
    EXPECT_DOUBLE_EQ(m->toGrid[0], 1 / 1.5);
    GridMetric3D::Release(m);
    const GridBox3F boxF{10, 4, 8, {0, 0, 1}, {8, 8, 6}, 30};
    m = GridMetric3DFromBoxF(boxF);
    EXPECT_DOUBLE_EQ(m->verticalStep, 0.5);
    EXPECT_DOUBLE_EQ(m->toWorld[5], 1);
    // The vertical map is w = (z - 1) / 0.5, so its shift is -1 / 0.5 = -2.
    EXPECT_DOUBLE_EQ(m->toGrid[5], -2);
    GridMetric3D::Release(m);
    // The three boxes have a zero vertical count, a negative horizontal count and no height; each
    // would give an unusable step.
    for (GridBox3D bad : {GridBox3D{0, 4, 8, {0, 0, 0}, {8, 8, 5}, 0}, GridBox3D{1, -1, 8, {0, 0, 0}, {8, 8, 5}, 0},
                          GridBox3D{1, 4, 8, {0, 0, 5}, {8, 8, 5}, 0}})
        EXPECT_THROW(GridMetric3DFromBoxD(bad), EInvalidMetric);
}

} // namespace
