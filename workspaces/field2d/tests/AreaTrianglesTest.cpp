// Area triangles take their orientation from their float corners: the
// triangulation rounds to float, and a thin triangle may turn over.
#include <gtest/gtest.h>

#include <memory>

#include "workspaces/field2d/AreaTriangles.h"
#include "workspaces/scene/ViewGrid.h"
#include "workspaces/scene/SceneCamera.h"

namespace {

TEST(AreaTriangles, ClockwiseCornersAreExchangedAndFlatOnesKept)
{
    struct Case {
        const char* what;
        AreaTriangle in, out;
    } const cases[] = {
        {"counter-clockwise", {0, 0, 4, 0, 0, 3}, {0, 0, 4, 0, 0, 3}},
        {"clockwise", {0, 0, 0, 3, 4, 0}, {0, 0, 4, 0, 0, 3}},
        {"no area", {1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3}},
        // Corners a double triangulation would see as counter-clockwise
        // (the third at y = 1e-9 above the base) but that float rounding
        // puts just below it: the float triangle decides.
        {"thin after rounding", {0, 0, 1, 1, 0.5f, 0.49999997f}, {0, 0, 0.5f, 0.49999997f, 1, 1}},
    };
    KVS::Array<AreaTriangle> list{};
    KVS::AssignGenerated(list, 4, [&](AreaTriangle* t, int32_t i) { *t = cases[i].in; });
    OrientCounterClockwise(list);
    for (int32_t i = 0; i < 4; ++i) {
        const AreaTriangle& got = list[i];
        const AreaTriangle& want = cases[i].out;
        EXPECT_EQ(got.x1, want.x1) << cases[i].what;
        EXPECT_EQ(got.y1, want.y1) << cases[i].what;
        EXPECT_EQ(got.x2, want.x2) << cases[i].what;
        EXPECT_EQ(got.y2, want.y2) << cases[i].what;
        EXPECT_GE(TwiceSignedArea(got), 0.0) << cases[i].what;
    }
    EXPECT_LT(TwiceSignedArea(cases[3].in), 0.0);
    KVS::MemFree(list.items);
}

// A ring given clockwise is triangulated into counter-clockwise triangles
// that cover its area once.
TEST(AreaTriangles, ALayersRingBecomesCounterClockwiseTriangles)
{
    const Segment ring[] = {{10, 10, 10, 30}, {10, 30, 40, 30}, {40, 30, 40, 10}, {40, 10, 10, 10}};
    std::unique_ptr<AreaLimitLayer> layer(AreaLimitLayer::FromEdges("кольцо", ring, 4, 50.0f, true, false));
    GridMetric2DRef metric(GridMetric2DFromRect(PackSceneCells(10, 10), ViewRect{0, 0, 100, 100}, 0.0f));
    KVS::Array<AreaTriangle> triangles = OrientedAreaTriangles(*metric.get(), *layer);
    ASSERT_GT(triangles.count, 0);
    double area = 0;
    for (const AreaTriangle& t : triangles) {
        EXPECT_GT(TwiceSignedArea(t), 0.0);
        area += TwiceSignedArea(t) * 0.5;
    }
    EXPECT_NEAR(area, 600.0, 1e-3);
    KVS::MemFree(triangles.items);
}

} // namespace
