#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "workspaces/views/GridUtilities.h"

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
    EXPECT_THROW(MakeCellWindowPlus1({-139811, 0}, {1, 1}), KVS::EOverflow);
    // Vertex count: (cells + 1) or (cells + 2) per axis, multiplied.
    EXPECT_NO_THROW(MakeCellWindowPlus1({0, 0}, {46339, 46339})); // 46340^2 < 2^31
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
    const FramePoint corner = skew.Map(6, 4);
    EXPECT_DOUBLE_EQ(corner.x, 13);
    EXPECT_DOUBLE_EQ(corner.y, 11);
}

} // namespace

namespace {

struct OwnedPolygons {
    std::vector<std::vector<Point2F>> points;
    std::vector<AreaPolygon> polygons;
    explicit OwnedPolygons(std::vector<std::vector<Point2F>> p) : points(std::move(p))
    {
        for (auto& ring : points)
            polygons.push_back(AreaPolygon{ring.data(), int32_t(ring.size())});
    }
    KVS::ArraySlice<const AreaPolygon> All() const
    {
        return {0, int32_t(polygons.size()), polygons.data()};
    }
};

double SignedArea(const AreaTriangle& t)
{
    return 0.5 * ((double(t.x1) - t.x0) * (double(t.y2) - t.y0) - (double(t.x2) - t.x0) * (double(t.y1) - t.y0));
}

} // namespace

TEST(AreaPolygonsToGridTriangles, CoversTheOutlineLessItsHoles)
{
    // Step 2, rotated 30 degrees: a square of grid side 1.5 (world side 3).
    GridMetric2DRef metric(GridMetric2DFromOriginD(WorldPointD{0.0, 0.0}, 2.0, 30.0));
    auto corner = [&](double u, double v) {
        double x, y;
        metric->GridToWorld(u, v, x, y);
        return Point2F{float(x), float(y)};
    };
    // A ring with one hole: the hole's area is taken off.
    OwnedPolygons area({{corner(0.5, 0.5), corner(2, 0.5), corner(2, 2), corner(0.5, 2)},
                        {corner(1.25, 1.25), corner(1.5, 1.25), corner(1.5, 1.5), corner(1.25, 1.5)}});
    KVS::Array<AreaTriangle> t = AreaPolygonsToGridTriangles(*metric.get(), area.All());
    double total = 0.0;
    for (int32_t i = 0; i < t.count; ++i) {
        total += std::fabs(SignedArea(t.items[i]));
        // Every vertex lies on the outline, in the grid's frame.
        const float* p = &t.items[i].x0;
        for (int k = 0; k < 3; ++k) {
            const FinePoint f = GridMetric2D::WorldToFineD(metric.get(), WorldPointD{p[2 * k], p[2 * k + 1]});
            const double u = f.U / double(kFinePerCell), v = f.V / double(kFinePerCell);
            EXPECT_TRUE(u > 0.499 && u < 2.001 && v > 0.499 && v < 2.001) << u << ", " << v;
        }
    }
    // Grid area (1.5^2 - 0.25^2) cells of 4 world units each.
    EXPECT_NEAR(total, (2.25 - 0.0625) * 4.0, 1e-4);
    EXPECT_GE(t.count, 8); // a square with a square hole needs eight
    KVS::DynArrayFree(t);
}

TEST(AreaPolygonsToGridTriangles, DegenerateAndOversizedInput)
{
    GridMetric2DRef metric(GridMetric2DFromOriginD(WorldPointD{0.0, 0.0}, 1.0, 0.0));
    OwnedPolygons degenerate({{{1, 1}}, {{1, 1}, {3, 2}}, {}});
    KVS::Array<AreaTriangle> t = AreaPolygonsToGridTriangles(*metric.get(), degenerate.All());
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(AreaPolygonsToGridTriangles(*metric.get(), {}).count, 0);
    // Only the range counts: the second polygon is a real triangle.
    OwnedPolygons mixed({{{1, 1}}, {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}}});
    t = AreaPolygonsToGridTriangles(*metric.get(), KVS::ArraySlice<const AreaPolygon>{0, 1, mixed.polygons.data()});
    EXPECT_EQ(t.count, 0);
    t = AreaPolygonsToGridTriangles(*metric.get(), mixed.All());
    ASSERT_EQ(t.count, 1);
    EXPECT_NEAR(std::fabs(SignedArea(t.items[0])), 0.125, 1e-6);
    KVS::DynArrayFree(t);

    OwnedPolygons far({{{0, 0}, {1e6f, 0}, {0, 1}}});
    EXPECT_THROW(AreaPolygonsToGridTriangles(*metric.get(), far.All()), KVS::EFatal);
    OwnedPolygons nan({{{0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0, 1}}});
    EXPECT_THROW(AreaPolygonsToGridTriangles(*metric.get(), nan.All()), KVS::EFatal);
}
