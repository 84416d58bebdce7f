#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "workspaces/views/GridUtilities.h"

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

// A ring whose own edges cross, or that crosses itself at a point it passes
// twice, bounds no area and is refused as the calculation's internal error;
// rings that cross one another, and a ring that only touches itself, are not.
TEST(AreaPolygonsToGridTriangles, RingsThatCrossThemselvesAreRefused)
{
    GridMetric2DRef metric(GridMetric2DFromOriginD(WorldPointD{0.0, 0.0}, 0.5, 0.0));
    struct Case {
        const char* name;
        std::vector<std::vector<Point2F>> rings;
        bool refused;
        double area; // of the accepted ones
    };
    const std::vector<Case> cases = {
        {"bow tie", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, true, 0},
        {"a square, then a bow tie", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{3, 0}, {4, 1}, {4, 0}, {3, 1}}}, true, 0},
        {"figure eight through one vertex", {{{0, 0}, {1, 1}, {2, 2}, {2, 0}, {1, 1}, {0, 2}}}, true, 0},
        {"two squares that overlap", {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}}, false, 6},
        {"two triangles touching at a vertex", {{{0, 0}, {1, 1}, {0, 2}, {2, 2}, {1, 1}, {2, 0}}}, false, 2},
        {"concave", {{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}}, false, 7},
    };
    for (const Case& c : cases) {
        OwnedPolygons area(c.rings);
        if (c.refused) {
            EXPECT_THROW(AreaPolygonsToGridTriangles(*metric.get(), area.All()), KVS::EInternal) << c.name;
            continue;
        }
        KVS::Array<AreaTriangle> t = AreaPolygonsToGridTriangles(*metric.get(), area.All());
        double total = 0.0;
        for (int32_t i = 0; i < t.count; ++i)
            total += std::fabs(SignedArea(t.items[i]));
        EXPECT_NEAR(total, c.area, 1e-4) << c.name;
        KVS::DynArrayFree(t);
    }
}

} // namespace
