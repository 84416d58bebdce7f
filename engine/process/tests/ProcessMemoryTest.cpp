// The memory estimate of a stochastic run: each part from the window, the
// realisations, the conditioning points and the output ratio, the peak as
// the larger of the fit and the outputs, saturation, the points counted as
// the fit counts them, and the sizes the workspace meets (a dense block of
// 100000 points cannot fit; a grid of 500 x 500 cells with 100
// realisations is its outputs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "engine/field2d/MemoryEstimate.h"
#include "engine/process/ProcessMemory.h"

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

TEST(ProcessMemory, EachPartGrowsWithWhatItHolds)
{
    struct Case {
        const char* name;
        int32_t order;
        CellPair lo, hi;
        int32_t realisations;
        int64_t points;
        int32_t ratio;
        uint32_t realBytes;
        uint64_t realisationBytes, conditioningBytes, outputBytes;
    };
    // 4 x 6 cells, quadratic: 6 x 8 = 48 coefficients; nodes 9 x 13 at ratio 2.
    // 5 x 4 cells, cubic: 8 x 7 = 56 coefficients.
    const Case cases[] = {
        // grids 5·48·4 + noise, tree rows and solved 4·5·48·8; rows 4·7·48·8,
        // block 28·8, multipliers 5·7·8; tables 5·(9·8 + 9·13·24) + grids.
        {"quadratic, odd point count", 3, {0, 0}, {4, 6}, 5, 7, 2, 4, 960 + 7680, 10752 + 224 + 280, 14400 + 960},
        // An even count halves the other factor of the pair count: 8·9/2.
        {"one realisation, even point count", 3, {0, 0}, {4, 6}, 1, 8, 2, 4, 192 + 1536, 12288 + 288 + 64,
         2880 + 192},
        {"cubic in double without points or outputs", 4, {-2, 1}, {3, 5}, 3, 0, 0, 8, 1344 + 5376, 0, 0},
        {"points without realisations", 3, {0, 0}, {4, 6}, 0, 3, 2, 4, 0, 4608 + 48, 0},
        {"negative counts are nothing", 3, {0, 0}, {4, 6}, -4, -9, 2, 4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessMemoryEstimate e =
            EstimateProcessRun(c.order, c.lo, c.hi, c.realisations, c.points, c.ratio, c.realBytes);
        EXPECT_EQ(e.realisations, c.realisationBytes);
        EXPECT_EQ(e.conditioning, c.conditioningBytes);
        EXPECT_EQ(e.outputs, c.outputBytes);
        // The trend system is the flat fit's in double, with a second tree of its fronts.
        const FitMemoryEstimate fit = EstimateFlatFieldFit(c.order, c.lo, c.hi, 0, sizeof(double));
        EXPECT_GT(fit.solver, 0u);
        EXPECT_EQ(e.trend, fit.coefficients + fit.band + 2 * fit.solver);
        EXPECT_FALSE(e.partial);
        EXPECT_EQ(e.Fit(), e.trend + e.realisations + e.conditioning);
        EXPECT_EQ(e.Peak(), std::max(e.Fit(), e.outputs));
    }
}

TEST(ProcessMemory, NothingToFitCountsNothingAndTooMuchSaturates)
{
    for (const auto& [order, lo, hi] : std::vector<std::tuple<int32_t, CellPair, CellPair>>{
             {3, {4, 0}, {4, 6}}, {3, {0, 6}, {4, 6}}, {3, {5, 0}, {4, 6}}, {1, {0, 0}, {4, 6}}}) {
        const ProcessMemoryEstimate e = EstimateProcessRun(order, lo, hi, 100, 1000, 4, 4);
        EXPECT_EQ(e.Peak(), 0u) << order << " " << lo.row << " " << lo.col;
    }
    const ProcessMemoryEstimate huge = EstimateProcessRun(3, {0, 0}, {4, 6}, 1, int64_t(1) << 40, 2, 4);
    EXPECT_EQ(huge.conditioning, UINT64_MAX);
    EXPECT_EQ(huge.Peak(), UINT64_MAX);
    const ProcessMemoryEstimate wide = EstimateProcessRun(3, {0, 0}, {INT32_MAX, INT32_MAX}, INT32_MAX, 0, INT32_MAX, 4);
    EXPECT_EQ(wide.Peak(), UINT64_MAX);
}

// The sizes of the workspace's defaults (50 x 50 cells, quadratic, ratio 4,
// 100 realisations): the block of 100000 model points alone is 40 GB, 1000
// points stay far under a gigabyte; 500 x 500 cells carry 100 tables of
// 2001 x 2001 nodes of 24 bytes, held once between the two processes (the
// server frees each row as the program reads it), about 9 GiB.
TEST(ProcessMemory, TheWorkspacesSizesOnEitherSideOfAMachine)
{
    const ProcessMemoryEstimate many = EstimateProcessRun(3, {0, 0}, {50, 50}, 100, 100000, 4, 4);
    EXPECT_GT(many.conditioning, 40 * kGiB);
    EXPECT_GT(many.conditioning, many.outputs);
    const ProcessMemoryEstimate few = EstimateProcessRun(3, {0, 0}, {50, 50}, 100, 1000, 4, 4);
    EXPECT_LT(few.Peak(), kGiB / 2);

    const ProcessMemoryEstimate fine = EstimateProcessRun(3, {0, 0}, {500, 500}, 100, 20, 4, 4);
    const uint64_t table = 2001 * sizeof(void*) + uint64_t(2001) * 2001 * 24;
    EXPECT_EQ(fine.outputs, 100 * table + uint64_t(100) * 502 * 502 * 4);
    EXPECT_EQ(fine.Peak(), fine.outputs);
    EXPECT_GT(fine.Peak(), 9 * kGiB);
    EXPECT_LT(fine.Peak(), 9 * kGiB + kGiB / 10);
}

// A stop below the other parts leaves the trees unwalked and says so.
TEST(ProcessMemory, AStopBelowTheOtherPartsMarksTheEstimatePartial)
{
    const ProcessMemoryEstimate full = EstimateProcessRun(3, {0, 0}, {40, 40}, 10, 50, 2, 4);
    ASSERT_FALSE(full.partial);
    const ProcessMemoryEstimate stopped = EstimateProcessRun(3, {0, 0}, {40, 40}, 10, 50, 2, 4, full.outputs / 2);
    EXPECT_TRUE(stopped.partial);
    EXPECT_LT(stopped.trend, full.trend);
    EXPECT_EQ(stopped.conditioning, full.conditioning);
    const ProcessMemoryEstimate enough = EstimateProcessRun(3, {0, 0}, {40, 40}, 10, 50, 2, 4, full.Peak());
    EXPECT_FALSE(enough.partial);
    EXPECT_EQ(enough.Peak(), full.Peak());
}

// Points on a rotated grid, at grid positions inside and outside the window
// rows [-2, 6), columns [1, 9): only those inside are conditioning points.
TEST(ProcessMemory, OnlyConditioningPointsInsideTheWindowCount)
{
    StochasticPropertyInputF in{};
    in.origin = {10.0f, -4.0f};
    in.cellStep = 2.5f;
    in.angle = 30.0f;
    in.windowLow = {-2, 1};
    in.windowHigh = {6, 9};
    in.realisationCount = 3;
    GridMetric2DRef metric(GridMetric2D::CreateD({10.0, -4.0}, 2.5, 30.0));
    auto at = [&](double u, double v) {
        double x, y;
        metric->GridToWorld(u, v, x, y);
        return ValuePointF{float(x), float(y), 1.0f, 1.0f, 0};
    };
    std::vector<ValuePointF> first{at(2, 0), at(0.5, 0), at(8.5, 5.5)};
    std::vector<ValuePointF> second{at(5, 6.5), at(9.5, 3), at(4, -1.5)};
    std::vector<ValuePointF> trend{at(3, 3), at(4, 4)};
    std::vector<KVS::Array<ValuePointF>> layers{{first.data(), 3}, {second.data(), 3}};
    std::vector<KVS::Array<ValuePointF>> trendLayers{{trend.data(), 2}};
    in.conditionLayers = {layers.data(), 2, 2};
    in.trendLayers = {trendLayers.data(), 1, 1};
    EXPECT_EQ(ConditioningPointsInWindow<float>(in), 3);
    const ProcessMemoryEstimate e = EstimateProcessRun<float>(in, 3, 2);
    const ProcessMemoryEstimate direct = EstimateProcessRun(3, {-2, 1}, {6, 9}, 3, 3, 2, 4);
    EXPECT_EQ(e.conditioning, direct.conditioning);
    EXPECT_EQ(e.Peak(), direct.Peak());

    in.cellStep = 0.0f; // a metric the fit refuses
    EXPECT_EQ(ConditioningPointsInWindow<float>(in), 0);
    in.cellStep = 2.5f;
    in.conditionLayers = {nullptr, 2, 2};
    EXPECT_EQ(ConditioningPointsInWindow<float>(in), 0);
}

} // namespace
