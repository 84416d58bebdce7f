/*
 * Checks that sample indices and world points convert both ways on a metrics grid, and that fill
 * levels split a value range evenly with blended colours. The sample positions are compared with
 * GridToWorld of the same metric, so an error in the scaling or the window offset shows at once.
 */
#include <gtest/gtest.h>

#include "engine/spline/EngineExceptions.h"
#include "workspaces/field2d/SampleGrid.h"

TEST(SampleGrid, SamplesLieOnTheMetricsGridAndMapBack)
{
    GridMetric2DRef metric(GridMetric2DFromOriginD(WorldPointD{3.0, -2.0}, 2.5, 25.0));
    const SampleGrid grid(metric, CellPair{2, -1}, CellPair{6, 4}, 4);
    // The pairs hold row then column, and both ends count: columns -1 to 4 at 4 samples a cell
    // give 5 * 4 + 1 = 21, rows 2 to 6 give 4 * 4 + 1 = 17.
    EXPECT_EQ(grid.SamplesX(), 21);
    EXPECT_EQ(grid.SamplesY(), 17);
    struct Case {
        double s, t;
    } cases[] = {{0, 0}, {4, 0}, {0, 4}, {7, 13}, {20, 16}, {-2.5, 1.25}};
    for (const Case& c : cases) {
        double x, y, wx, wy;
        grid.SampleToWorld(c.s, c.t, x, y);
        metric->GridToWorld(-1 + c.s / 4, 2 + c.t / 4, wx, wy);
        EXPECT_NEAR(x, wx, 1e-12);
        EXPECT_NEAR(y, wy, 1e-12);
        double s, t;
        grid.WorldToSample(x, y, s, t);
        EXPECT_NEAR(s, c.s, 1e-9);
        EXPECT_NEAR(t, c.t, 1e-9);
    }

    const SampleGrid empty;
    EXPECT_EQ(empty.SamplesX(), 0);
    double x, y;
    // A default grid has no metric and passes coordinates through unchanged.
    empty.SampleToWorld(3, 4, x, y);
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 4.0);

    EXPECT_THROW(SampleGrid(metric, CellPair{0, 0}, CellPair{1, 1}, 0), GTSR::Exeptions::EInvalidParam);
    // 2^20 cells times 4096 is 2^32, beyond int32_t; times 2047, plus one, still fits.
    EXPECT_THROW(SampleGrid(metric, CellPair{0, 0}, CellPair{1, 1 << 20}, 4096), KVS::EOverflow);
    EXPECT_NO_THROW(SampleGrid(metric, CellPair{0, 0}, CellPair{1, 1 << 20}, 2047));
}

TEST(FillLevels, SpanTheRangeAndBlendTheColours)
{
    FieldDecoration d;
    d.levelStartColor = 0x002080; // blue 0x00, green 0x20, red 0x80
    d.levelEndColor = 0x00C0FF;
    InitFillLevels(d, 0, 100, 10);
    ASSERT_EQ(d.fillLevels.count, 10);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(d.fillLevels.items[i].from, 10.0f * i, 1e-4) << i;
        EXPECT_NEAR(d.fillLevels.items[i].to, 10.0f * (i + 1), 1e-4) << i;
    }
    EXPECT_EQ(d.fillLevels.items[0].colour, 0x002080u);
    // Level 3: red (128*7 + 255*3)/10 = 166, green (32*7 + 192*3)/10 = 80.
    EXPECT_EQ(d.fillLevels.items[3].colour, 0x0050A6u);
    EXPECT_EQ(d.fillLevels.items[9].colour, 0x00B0F2u); // (128 + 255*9)/10 = 242, (32 + 192*9)/10 = 176

    // The whole array is replaced; reversed ranges are kept as given.
    InitFillLevels(d, 5, -1, 3);
    ASSERT_EQ(d.fillLevels.count, 3);
    EXPECT_NEAR(d.fillLevels.items[0].from, 5.0f, 1e-6);
    EXPECT_NEAR(d.fillLevels.items[2].to, -1.0f, 1e-6);
}
