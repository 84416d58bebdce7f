// Where the data of a surface lands: the cell, local coordinates and part
// of a point, the nodes a limit area covers, the split of limit points and
// the group of a relative layer.
#include <gtest/gtest.h>

#include <vector>

#include "base/Exceptions.h"
#include "engine_gen1/problems/SurfacePointData.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

// A point on a grid line belongs to the cell below or left of it, except on
// the window's low edges; cut cells give each side its own part.
TEST(SurfacePointData, PointsFindTheirCellAndPart)
{
    SurfaceFixture f({4, 4}, {1, 1}, {4, 4}, {netfix::PlaneX(2 * S + S / 2, 0, 4 * S)});
    struct Case {
        int32_t x, y;
        CellPair cell;
        double tx, ty;
    };
    const Case cases[] = {
        {2 * S, 3 * S, {2, 1}, 1.0, 1.0},          // an inner node
        {S, S, {1, 1}, 0.0, 0.0},                  // the window's low corner
        {4 * S, 4 * S, {3, 3}, 1.0, 1.0},          // its high corner
        {S + S / 4, 2 * S + S / 2, {2, 1}, 0.25, 0.5},
    };
    for (const Case& c : cases) {
        const SurfacePointLocation at = LocateSurfacePoint(*f.surface, KVG::IntPoint3{c.x, c.y, Z / 2});
        EXPECT_EQ(at.cell.row, c.cell.row) << c.x << " " << c.y;
        EXPECT_EQ(at.cell.col, c.cell.col) << c.x << " " << c.y;
        EXPECT_EQ(at.tx, c.tx);
        EXPECT_EQ(at.ty, c.ty);
        double sum = 0.0;
        for (const double w : at.phi)
            sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    // Along an axis: (0, 1/2, 1/2) at t = 1 and (1/2, 1/2, 0) at t = 0.
    const SurfacePointLocation inner = LocateSurfacePoint(*f.surface, KVG::IntPoint3{2 * S, 3 * S, Z / 2});
    EXPECT_EQ(inner.phi[0], 0.0);
    EXPECT_EQ(inner.phi[4], 0.25);
    EXPECT_EQ(inner.phi[8], 0.25);
    const SurfacePointLocation low = LocateSurfacePoint(*f.surface, KVG::IntPoint3{S, S, Z / 2});
    EXPECT_EQ(low.phi[0], 0.25);
    EXPECT_EQ(low.phi[8], 0.0);
    // The cut cell (2, 2) of the grid: each side of x = 2.5 cells in its own
    // part, with its own sheets.
    const SurfacePointLocation west = LocateSurfacePoint(*f.surface, KVG::IntPoint3{2 * S + S / 4, 2 * S + 100, Z / 2});
    const SurfacePointLocation east = LocateSurfacePoint(*f.surface, KVG::IntPoint3{2 * S + 3 * S / 4, 2 * S + 100, Z / 2});
    EXPECT_EQ(west.cell.col, 2);
    EXPECT_EQ(east.cell.col, 2);
    EXPECT_NE(west.part, east.part);
    EXPECT_NE(west.sheets[4], east.sheets[4]);
    EXPECT_THROW(LocateSurfacePoint(*f.surface, KVG::IntPoint3{S - 1, 2 * S, Z / 2}), KVS::ERange);
}

// An area marks the nine nodes of every cell whose centre it holds; one
// that holds no centre marks nothing.
TEST(SurfacePointData, AreasMarkTheNodesOfCoveredCells)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    f.AddArea(12, 2, 18, 8, 2.0f, true);    // holds the centre of cell (0, 1) only
    f.AddArea(31, 31, 34, 34, 1.0f, false); // inside cell (3, 3), away from its centre
    AreaLimitRegion region;
    BuildAreaLimitRegion(region, *f.surface, f.surface->limitAreas[0]);
    ASSERT_EQ(region.mask.count, 36);
    EXPECT_EQ(region.value, 2.0f);
    std::vector<int32_t> marked;
    for (int32_t n = 0; n < 36; ++n)
        if (region.mask.items[n])
            marked.push_back(n);
    // Cell (0, 1) alone: nodes rows 0..2, columns 1..3 of the 6 x 6.
    EXPECT_EQ(marked, (std::vector<int32_t>{1, 2, 3, 7, 8, 9, 13, 14, 15}));
    const AreaCellRange range = AreaLimitCells(*f.surface, f.surface->limitAreas[1]);
    EXPECT_FALSE(range.Empty());
    BuildAreaLimitRegion(region, *f.surface, f.surface->limitAreas[1]);
    for (int32_t n = 0; n < 36; ++n)
        EXPECT_EQ(region.mask.items[n], 0) << n;
    region.Release();
    KVG::GridAreaLayer empty;
    EXPECT_THROW(AreaLimitCells(*f.surface, empty), KVS::ERange);
}

// Limit points split by their flag, points outside the window dropped; a
// relative layer of weight 0 still makes its group, without a block entry.
TEST(SurfacePointData, LimitPointsAndRelativeGroups)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    KVG::GridPointLayer layer;
    const KVG::GridFlagPoint points[] = {{S, S, Z / 2, 3.0f, 1}, {2 * S, S, Z / 2, 1.0f, 0},
                                         {5 * S, S, Z / 2, 9.0f, 1}, {S, S / 2, Z / 2, 7.0f, 2}};
    KVS::AssignCopy(layer.points, 4, points);
    KVS::OwnedArray<LimitPointRecord> upper, lower;
    CollectLimitPoints(*f.surface, layer, upper, lower);
    layer.Release();
    ASSERT_EQ(upper.count, 2);
    ASSERT_EQ(lower.count, 1);
    EXPECT_EQ(upper.items[0].value, 3.0f);
    EXPECT_EQ(upper.items[1].value, 7.0f);
    EXPECT_EQ(upper.items[1].ty, 0.5);
    EXPECT_EQ(lower.items[0].cell.col, 1);

    f.AddRelative({{12, 12}, {25, 31}}, [](double, double) { return 1.0; }, u"flat");
    f.surface->relativeLayers[0].points[0].weight = 0.0f;
    f.surface->relativeLayers[0].points[1].weight = 0.0f;
    const std::vector<float> coefs(36, 0.0f);
    SurfaceProblem p(*f.surface, coefs.data(), f.surface->NodeLow(), f.surface->NodeHigh(), {});
    KVS::DynArray<RelativeLayerGroup> groups{};
    SurfaceDataContext context{*f.surface, f.surface->weights, p, groups};
    AddRelativePointLayer(context, f.surface->relativeLayers[0]);
    ASSERT_EQ(groups.count, 1);
    EXPECT_EQ(p.GroupRowCount(groups.items[0].group), 1);
    EXPECT_EQ(p.GroupEntryCount(groups.items[0].group), 0);
    KVS::FreeEach(groups, [](RelativeLayerGroup& g) noexcept { g.~RelativeLayerGroup(); });
}
