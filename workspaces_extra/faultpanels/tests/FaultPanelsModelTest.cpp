/*
 * Checks the rules beneath the fault panels without opening a window: the region a grid covers,
 * the cell counts and step, the metric built from them, Z layers as a point source, and the
 * template list. The grid tests follow the panels' own path, from a box to its widened region,
 * then to the counts and finally to the metric. Each test builds its own data, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Exceptions.h"
#include "engine_gen1/faults/GridLayers.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"

namespace {

using namespace FaultPanels;

TEST(GridExtent, MarginWidensXAndYByTheirOwnExtentsAndLeavesZ)
{
    // The percentage is taken of each axis's own length and added at both ends: for y from 0 to
    // 50, 25 percent is 12.5, giving -12.5 to 62.5. At 100 percent a length of 20 grows to 60.
    struct Case {
        Extent box;
        int32_t p;
        Extent expected;
    } cases[] = {
        {{0, 100, 0, 50, 3, 7}, 25, {-25, 125, -12.5f, 62.5f, 3, 7}},
        {{0, 100, 0, 100, 0, 100}, 25, {-25, 125, -25, 125, 0, 100}},
        {{10, 20, -4, 6, -1, 1}, 0, {10, 20, -4, 6, -1, 1}},
        {{-10, 10, 0, 4, 0, 1}, 100, {-30, 30, -4, 8, 0, 1}},
    };
    for (const Case& c : cases) {
        const Extent e = ExtentWithMargin(c.box, c.p);
        EXPECT_FLOAT_EQ(e.x0, c.expected.x0);
        EXPECT_FLOAT_EQ(e.x1, c.expected.x1);
        EXPECT_FLOAT_EQ(e.y0, c.expected.y0);
        EXPECT_FLOAT_EQ(e.y1, c.expected.y1);
        // Z is compared exactly, because it has to pass through without any arithmetic.
        EXPECT_EQ(e.z0, c.expected.z0);
        EXPECT_EQ(e.z1, c.expected.z1);
    }
}

TEST(GridExtent, PointsOfTheLayersGiveTheBoxAndNoPointGivesNone)
{
    ZValueLayer a, b, empty;
    a.points = {ZPoint{1, 5, 7, 100, 0, 0.0f}, ZPoint{2, -3, 9, 40, 0, 0.0f}};
    b.points = {ZPoint{1, 2, -1, 60, 0, 0.0f}};
    Extent e{1, 2, 3, 4, 5, 6};
    // The empty layer stands between the two others to show that it neither ends the scan nor adds
    // a point. The old contents of e must not count as a point either.
    ASSERT_TRUE(PointExtent({&a, &empty, &b}, &e));
    EXPECT_EQ(e.x0, -3);
    EXPECT_EQ(e.x1, 5);
    EXPECT_EQ(e.y0, -1);
    EXPECT_EQ(e.y1, 9);
    EXPECT_EQ(e.z0, 40);
    EXPECT_EQ(e.z1, 100);

    // The box is reset to known values, so a call that finds no point can be seen to leave it
    // untouched.
    const Extent before{1, 2, 3, 4, 5, 6};
    e = before;
    EXPECT_FALSE(PointExtent({&empty}, &e));
    EXPECT_FALSE(PointExtent({}, &e));
    EXPECT_EQ(e.x0, before.x0);
    EXPECT_EQ(e.z1, before.z1);

    // One point: every minimum equals its maximum.
    ASSERT_TRUE(PointExtent({&b}, &e));
    EXPECT_EQ(e.x0, e.x1);
    EXPECT_EQ(e.z0, e.z1);
}

TEST(GridCellsRules, ASetCountMakesTheOtherFollowAndTheStepCoverTheSetAxis)
{
    const Extent region = ExtentWithMargin({0, 100, 0, 100, 0, 100}, 25); // -25 .. 125
    GridCells cells;
    EXPECT_FLOAT_EQ(cells.shownStep, 10.0f);
    // A cell is 150 / 15 = 10 wide, so 150 / 10 = 15 rows follow. The shown step is the cell
    // divided by the multiplier, 2 by default.
    ASSERT_TRUE(SetColumns(cells, region, 15));
    EXPECT_EQ(cells.rows, 15);
    EXPECT_FLOAT_EQ(cells.shownStep, 5.0f); // 150 / (15 · 2)

    const Extent wide{0, 100, 0, 72, 0, 10};
    // Cells of 100 / 10 = 10 need 7.2 rows for a height of 72. Rounding up to 8 lets the grid
    // reach past the region rather than stop short of it.
    ASSERT_TRUE(SetColumns(cells, wide, 10));
    EXPECT_EQ(cells.rows, 8); // ceil(7.2)
    // Now y is the set axis: the cell is 72 / 9 = 8, and half of that is shown.
    ASSERT_TRUE(SetRows(cells, wide, 9));
    EXPECT_EQ(cells.columns, 13); // ceil(100 · 9 / 72 = 12.5)
    EXPECT_FLOAT_EQ(cells.shownStep, 4.0f);

    cells.multiplier = 4;
    // The cell is 10 again, but the multiplier of 4 makes the shown step 2.5.
    ASSERT_TRUE(SetColumns(cells, wide, 10));
    EXPECT_FLOAT_EQ(cells.shownStep, 2.5f);

    // 0 is stored and nothing else changes.
    GridCells kept = cells;
    EXPECT_FALSE(SetColumns(kept, wide, 0));
    EXPECT_EQ(kept.columns, 0);
    EXPECT_EQ(kept.rows, cells.rows);
    EXPECT_EQ(kept.shownStep, cells.shownStep);
    kept = cells;
    EXPECT_FALSE(SetRows(kept, Extent{0, 1e30f, 0, 1, 0, 1}, 10)); // columns leave int32
    EXPECT_EQ(kept.columns, cells.columns);
}

TEST(GridCellsRules, TheMetricTakesMultiplierTimesShownStepAndTheRegionsCorner)
{
    GridCells cells;
    cells.columns = 12;
    cells.rows = 7;
    cells.multiplier = 3;
    cells.shownStep = 2.5f;
    int context = 0;
    // The counts are used as given and not fitted to the region: 7 rows of 3 · 2.5 = 7.5 end at y
    // = 57.5, short of the region's 60.
    const KVG::TsroGridMetricHolder m = GridMetricOf(cells, Extent{-10, 80, 5, 60, -4, 16}, &context);
    EXPECT_EQ(m->colCount, 12);
    EXPECT_EQ(m->rowCount, 7);
    EXPECT_FLOAT_EQ(m->step, 7.5f);
    EXPECT_FLOAT_EQ(m->originX, -10.0f);
    EXPECT_FLOAT_EQ(m->originY, 5.0f);
    EXPECT_FLOAT_EQ(m->originZ, -4.0f);
    EXPECT_EQ(m->context, &context);

    const WorldBox box = WorldBoxOf(*m);
    EXPECT_FLOAT_EQ(box.x0, -10.0f);
    EXPECT_FLOAT_EQ(box.y0, 5.0f);
    EXPECT_FLOAT_EQ(box.x1, -10.0f + 12 * 7.5f);
    EXPECT_FLOAT_EQ(box.y1, 5.0f + 7 * 7.5f);
    EXPECT_FLOAT_EQ(box.z0, -4.0f);
    // The upper Z allows a small error, because it is worked out again from the origin and the Z
    // step.
    EXPECT_NEAR(box.z1, 16.0f, 1e-4);

    // A Z range that is not a range is refused by the metric.
    EXPECT_ANY_THROW(GridMetricOf(cells, Extent{0, 1, 0, 1, 5, 5}, nullptr));
}

TEST(GridCellsRules, WorldBoxRefusesACountWhoseFineCornerLeavesInt32)
{
    // This is the largest count whose product with the fine cell side still fits in int32; one
    // more row overflows it.
    const int32_t most = INT32_MAX / KVG::kFineCellSide;
    KVG::TsroGridMetricHolder ok = KVG::TsroGridMetricHolder::Create({1, most}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
    EXPECT_NO_THROW(WorldBoxOf(*ok));
    // Creating the metric is expected to succeed even with this count; the refusal must come from
    // WorldBoxOf.
    KVG::TsroGridMetricHolder bad = KVG::TsroGridMetricHolder::Create({1, most + 1}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
    EXPECT_THROW(WorldBoxOf(*bad), KVS::EOverflow);
}

TEST(ZValueLayers, PointSourceGivesOwnWeightsOnlyWhereFlaggedAndTheExactFlag)
{
    ZValueLayer layer;
    layer.weight = 2.5f;
    layer.exact = 1;
    // The first point carries a weight of 9 but its flag is 0, so the layer's 2.5 applies. The
    // second has its flag set and keeps its own 0.5.
    layer.points = {ZPoint{1, 1, 2, 3, 0, 9.0f}, ZPoint{2, 4, 5, 6, 1, 0.5f}};
    const ZValueLayerSource source(layer);
    ASSERT_EQ(source.Count(), 2);
    EXPECT_EQ(source.Weight(0), 2.5f);
    EXPECT_EQ(source.Weight(1), 0.5f);
    EXPECT_EQ(source.Value(1), 6.0f);
    EXPECT_EQ(source.Point(1).x, 4.0f);
    EXPECT_EQ(source.Point(1).y, 5.0f);
    EXPECT_EQ(source.InterpolateFlag(), 1);
    EXPECT_THROW(source.Value(2), KVS::ERange);
    EXPECT_THROW(source.Weight(-1), KVS::ERange);

    // Through the engine's conversion: the points inside the grid only.
    const KVG::TsroGridMetricHolder metric =
        KVG::TsroGridMetricHolder::Create({2, 2}, 2.0f, {0, 0, 0}, 10.0f, nullptr); // 0 .. 4 both ways
    KVG::GridValueLayer grid;
    // The grid spans 0 to 4, so (1, 2) is kept and (4, 5) is dropped. With cells 2 wide, x = 1
    // lies half a cell in, hence half the fine cell side.
    KVG::PointLayerToGrid2(grid, metric, source);
    ASSERT_EQ(grid.points.count, 1);
    EXPECT_EQ(grid.points.items[0].X, KVG::kFineCellSide / 2);
    EXPECT_EQ(grid.points.items[0].weight, 2.5f);
    EXPECT_EQ(grid.interpolate, 1);
    grid.Release();
}

TEST(SurfaceTemplates, NamesAreExactAndAnUnknownNameGivesTheDefaultWeights)
{
    SurfaceTemplateList list;
    EXPECT_EQ(list.WeightsFor(u"").curvature, 0.0f);
    EXPECT_EQ(list.WeightsFor(u"нет").values, 12.0f);
    // All seven weights differ, so a mix-up of two fields would show: the seventh, 8, must come
    // back as the fault amplitude.
    const SurfaceTemplateWeights w{2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(list.Append({u"Гладкий", w}), 0);
    ASSERT_EQ(list.Append({u"второй", SurfaceTemplateList::NewTemplateWeights}), 1);
    EXPECT_EQ(list.IndexOf(u"второй"), 1);
    EXPECT_EQ(list.IndexOf(u"гладкий"), SurfaceTemplateList::kNotFound); // case counts
    EXPECT_FALSE(list.Contains(u"Гладкий "));
    EXPECT_EQ(list.WeightsFor(u"Гладкий").faultAmplitude, 8.0f);
    EXPECT_EQ(list.WeightsFor(u"второй").curvature, 1.0f);
    // Removal moves the later entries down, here from index 1 to 0, so an index kept from before
    // no longer fits.
    list.Remove(0);
    EXPECT_EQ(list.IndexOf(u"второй"), 0);
    EXPECT_EQ(list.WeightsFor(u"Гладкий").trend, SurfaceTemplateList::DefaultWeights.trend);
    // One entry is left, so index 1 is the first one out of range.
    EXPECT_THROW(list.Remove(1), KVS::ERange);
    // The limit itself is still allowed: one character more throws, and exactly kMaxTemplateName
    // characters are accepted.
    EXPECT_THROW(list.Append({std::u16string(kMaxTemplateName + 1, u'ш'), w}), KVS::EOverflow);
    EXPECT_NO_THROW(list.Append({std::u16string(kMaxTemplateName, u'ш'), w}));
}

} // namespace
