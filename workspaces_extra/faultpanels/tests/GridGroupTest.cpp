// The grid group of the fault workspaces without windows: the metric it
// keeps, its rebuilds with their listeners and the extent from data.
#include <gtest/gtest.h>

#include "workspaces_extra/faultpanels/GridCellsPanel.h"

namespace {

using namespace FaultPanels;

struct Heard {
    int calls = 0;
    const KVG::TsroGridMetricHolder* holder = nullptr;
    void OnGrid(const KVG::TsroGridMetricHolder* h)
    {
        ++calls;
        holder = h;
    }
};

TEST(FaultGridGroup, StartsOnTheDefaultBoxWithItsMarginAndRebuildsOnEveryCountChange)
{
    FaultGridGroup group(u"Параметры сетки с 3D разломами");
    const KVG::TsroGridMetric* m = group.MetricRef().get();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->colCount, 15);
    EXPECT_EQ(m->rowCount, 15);
    EXPECT_FLOAT_EQ(m->originX, -25.0f);
    EXPECT_FLOAT_EQ(m->originY, -25.0f);
    // The grid covers the default region, -25 to 125, and no more.
    EXPECT_FLOAT_EQ(m->step, 10.0f);
    EXPECT_FLOAT_EQ(group.Cells().shownStep, 5.0f);
    // A new Z range keeps the counts and the step.
    group.RebuildFromExtent(Extent{-25, 125, -25, 125, 10, 60});
    EXPECT_FLOAT_EQ(group.MetricRef()->step, 10.0f);
    EXPECT_EQ(group.MetricRef()->colCount, 15);

    Heard heard;
    group.Listeners().Add(KVS::Closure::CreateMember(&heard, &Heard::OnGrid));
    group.SetColumns(15);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.holder, &group.MetricRef());
    EXPECT_FLOAT_EQ(group.Cells().shownStep, 5.0f); // 150 / (15 · 2)
    EXPECT_FLOAT_EQ(group.MetricRef()->step, 10.0f);

    group.SetRows(30);
    EXPECT_EQ(group.MetricRef()->colCount, 30);
    EXPECT_EQ(heard.calls, 2);

    // 0 is kept as the count but builds nothing and tells nobody.
    const KVG::TsroGridMetric* before = group.MetricRef().get();
    group.SetColumns(0);
    EXPECT_EQ(group.Cells().columns, 0);
    EXPECT_EQ(group.MetricRef().get(), before);
    EXPECT_EQ(heard.calls, 2);

    // The margins follow the grid: their limits are its counts.
    group.SetColumns(12);
    EXPECT_EQ(group.Working().columnEnd, 12);
    EXPECT_EQ(group.Working().rowEnd, 12);
    EXPECT_EQ(heard.calls, 3);

    // A following count beyond what the spins allow is refused like 0.
    before = group.MetricRef().get();
    group.ExtentPage().SetExtent(Extent{0, 1, 0, 1000, 0, 1}); // rows = ceil(1500 · 12 / 1.5)
    EXPECT_EQ(group.MetricRef().get(), before);
    EXPECT_EQ(heard.calls, 3);
}

TEST(FaultGridGroup, ExtentFromDataTakesThePointsBoxOnlyWhileItsBoxIsSet)
{
    FaultGridGroup group(u"g");
    ZValueLayer layer;
    layer.points = {ZPoint{1, 10, 20, 5, 0, 0.0f}, ZPoint{2, 50, 60, 9, 0, 0.0f}};
    group.ExtentFromData({&layer});
    const Extent box = group.ExtentPage().Box();
    EXPECT_EQ(box.x0, 10);
    EXPECT_EQ(box.x1, 50);
    EXPECT_EQ(box.y1, 60);
    EXPECT_EQ(box.z0, 5);
    EXPECT_EQ(box.z1, 9);
    // The grid covers the box with its 25 % margin and its Z range.
    EXPECT_FLOAT_EQ(group.MetricRef()->originX, 0.0f);
    EXPECT_FLOAT_EQ(group.MetricRef()->originY, 10.0f);
    EXPECT_FLOAT_EQ(group.MetricRef()->originZ, 5.0f);

    // One point: an empty range on every axis leaves the extent.
    ZValueLayer one;
    one.points = {ZPoint{1, 70, 70, 70, 0, 0.0f}};
    group.ExtentFromData({&one});
    EXPECT_EQ(group.ExtentPage().Box().x1, 50);
    EXPECT_EQ(group.ExtentPage().Box().z1, 9);

    // With "определить по данным с" cleared the data change nothing.
    group.ExtentPage().FromDataBox().SetState(false);
    ZValueLayer far;
    far.points = {ZPoint{1, 100, 100, 0, 0, 0.0f}, ZPoint{2, 300, 300, 1, 0, 0.0f}};
    group.ExtentFromData({&far});
    EXPECT_EQ(group.ExtentPage().Box().x1, 50);
}

TEST(FaultGridGroup, AZRangeMovesOnlyTheZOriginAndStep)
{
    FaultGridGroup group(u"g");
    group.SetColumns(20);
    const GridCells cells = group.Cells();
    const float step = group.MetricRef()->step;
    group.RebuildFromExtent(Extent{-25, 125, -25, 125, 40, 90});
    EXPECT_EQ(group.MetricRef()->colCount, cells.columns);
    EXPECT_EQ(group.MetricRef()->rowCount, cells.rows);
    EXPECT_EQ(group.MetricRef()->step, step);
    EXPECT_FLOAT_EQ(group.MetricRef()->originZ, 40.0f);
    EXPECT_NEAR(WorldBoxOf(*group.MetricRef()).z1, 90.0f, 1e-4);
}

} // namespace
