// The segment rules of the pick tools, in model coordinates.
#include <gtest/gtest.h>

#include "workspaces/scene/PickSegments.h"

namespace {

void ExpectSegments(const std::vector<PickSegment>& got, std::vector<PickSegment> want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].x0, want[i].x0) << i;
        EXPECT_EQ(got[i].y0, want[i].y0) << i;
        EXPECT_EQ(got[i].x1, want[i].x1) << i;
        EXPECT_EQ(got[i].y1, want[i].y1) << i;
    }
}

const PickPoint A{1, 2}, B{7, 3}, C{5, 9}, D{2.5f, 6};

TEST(AreaPicks, ADoubleClickClosesTheChainOntoItsStartAndAClosedPolygonIsNotUndone)
{
    AreaPicks picks;
    picks.Add(A);
    picks.Add(B);
    picks.Add(C);
    picks.Add(D); // the double click's first button-down
    EXPECT_FALSE(picks.LastChainClosed());
    picks.Close();
    ExpectSegments(picks.Segments(), {{1, 2, 7, 3}, {7, 3, 5, 9}, {5, 9, 1, 2}});
    EXPECT_TRUE(picks.LastChainClosed());
    picks.RemoveLast();
    EXPECT_EQ(picks.Segments().size(), 3u) << "a closed polygon stays";
    // A second polygon starts apart; its open chain loses its last segment.
    picks.Add({20, 20});
    picks.Add({30, 20});
    picks.Add({30, 30});
    EXPECT_EQ(picks.ChainStart(), 3);
    picks.RemoveLast();
    ExpectSegments(picks.Segments(), {{1, 2, 7, 3}, {7, 3, 5, 9}, {5, 9, 1, 2}, {20, 20, 30, 20}});
}

TEST(PolylinePicks, AnEndMarkFinishesWithoutAZeroLengthSegmentAndSnapsConnectTheNetwork)
{
    PolylinePicks picks;
    const PickPoint square[4] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
    picks.Add(A, false);
    picks.Add(B, false);
    picks.Add(C, true); // a double click at a new point
    EXPECT_FALSE(picks.Open());
    ExpectSegments(picks.Segments(), {{1, 2, 7, 3}, {7, 3, 5, 9}});
    // A new polyline starting near B snaps onto it exactly; a click near A
    // snaps and finishes it.
    PickPoint p{7.4f, 2.7f};
    ASSERT_TRUE(picks.Snap(p, square));
    EXPECT_EQ(p.x, 7.0f);
    EXPECT_EQ(p.y, 3.0f);
    picks.Add(p, false);
    EXPECT_TRUE(picks.Open());
    PickPoint q{1.45f, 2.0f};
    ASSERT_TRUE(picks.Snap(q, square));
    picks.Add(q, true);
    ExpectSegments(picks.Segments(), {{1, 2, 7, 3}, {7, 3, 5, 9}, {7, 3, 1, 2}});
    PickPoint far{1.55f, 2.0f};
    EXPECT_FALSE(picks.Snap(far, square)) << "just outside the square";
    // A right click only undoes an open polyline.
    picks.RemoveLast();
    EXPECT_EQ(picks.Segments().size(), 3u);
}

} // namespace

namespace {

// The point tool's pick: the ray through the two un-projections of a click
// met with the floor of the box, and its unit direction.
TEST(PickRays, TheRayMeetsTheFloorOrIsRefusedWhenParallel)
{
    struct Case {
        const char* what;
        double p[3], q[3];
        float floor;
        bool hit;
        float x, y, dx, dy, dz;
    } const cases[] = {
        {"straight down", {1, 2, 10}, {1, 2, 5}, 0, true, 1, 2, 0, 0, -1},
        {"oblique", {0, 0, 10}, {3, 0, 6}, 2, true, 6, 0, 0.6f, 0, -0.8f},
        {"floor above the points", {4, -1, 0}, {4, -3, -2}, 1, true, 4, 0, 0, -0.70710677f, -0.70710677f},
        {"parallel to the floor", {0, 0, 3}, {5, 1, 3}, 0, false, 0, 0, 0, 0, 0},
        {"one point twice", {2, 2, 2}, {2, 2, 2}, 0, false, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        PickRay ray{};
        ASSERT_EQ(RayOnFloor(k.p, k.q, k.floor, ray), k.hit) << k.what;
        if (!k.hit)
            continue;
        EXPECT_FLOAT_EQ(ray.x, k.x) << k.what;
        EXPECT_FLOAT_EQ(ray.y, k.y) << k.what;
        EXPECT_FLOAT_EQ(ray.dx, k.dx) << k.what;
        EXPECT_FLOAT_EQ(ray.dy, k.dy) << k.what;
        EXPECT_FLOAT_EQ(ray.dz, k.dz) << k.what;
    }
}

} // namespace
