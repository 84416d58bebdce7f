// The two deformation fits: refused settings, the shape of the result, the
// singular fit without data, an inclined planar fault fitted exactly, the
// held border, the symmetry of the two depths, cancellation and failures
// that leave nothing allocated.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <cmath>
#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_inproc/deformation/FitResult.h"

using namespace InProcess;

namespace {

// Settings over the box with the test's own fault storage.
struct FitCase {
    std::vector<std::vector<FaultQuad>> quads;
    std::vector<FaultLine> lines;
    FitSettings settings{};

    FitCase(int32_t rows, int32_t cols, std::initializer_list<float> box, std::vector<std::vector<FaultQuad>> q = {})
        : quads(std::move(q))
    {
        for (auto& line : quads)
            lines.push_back(FaultLine{line.data(), int32_t(line.size())});
        settings.rows = rows;
        settings.cols = cols;
        std::copy(box.begin(), box.end(), settings.box);
        const float w[4] = {0.0f, 1.0f, 0.5f, 0.25f};
        std::copy(w, w + 4, settings.fitWeights);
        settings.dataWeight = 2.0f;
        settings.curlDivFactor = 0.5f;
        settings.faultLines = KVS::DynArray<FaultLine>{lines.data(), int32_t(lines.size()), int32_t(lines.size())};
    }
};

using FitFn = FitResult* (*)(const FitSettings&);
FitResult* Fit3(const FitSettings& s) { return FitSurface3(s); }
FitResult* Fit2(const FitSettings& s) { return FitSurface2(s); }
struct Order {
    const char* name;
    FitFn fit;
    int32_t extra; // coefficients beyond the cells per axis
};
const Order kOrders[] = {{"order 3", Fit3, 2}, {"order 2", Fit2, 1}};

// An inclined planar fault across the 10 x 10 cells of a box from (100,
// 200): the mid-line x = 105, the z0 line one cell to the left and half a
// cell up along the fault, the z1 line the mirror image.
FitCase PlanarFault()
{
    const FaultQuad quad{{104, 199.5f}, {106, 198.5f}, {106, 210.5f}, {104, 211.5f}};
    return FitCase(10, 10, {100, 200, -50, 110, 210, 50}, {{quad}});
}

double MaxAbs(const DisplacementGrid& g)
{
    double m = 0;
    for (int32_t r = 0; r < g.rowCount; ++r)
        for (int32_t c = 0; c < g.colCount; ++c)
            m = std::max({m, std::abs(double(g.rows[r][c].u)), std::abs(double(g.rows[r][c].v))});
    return m;
}

} // namespace

TEST(DeformationFit, RefusesCountsAndBoxesItCannotGrid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t rows, cols;
        std::initializer_list<float> box;
    };
    const Case cases[] = {
        {0, 3, {0, 0, 0, 1, 1, 1}},   {2, 0, {0, 0, 0, 1, 1, 1}},   {2, 3, {1, 0, 0, 1, 1, 1}},
        {2, 3, {0, 1, 0, 1, 1, 1}},   {2, 3, {0, 0, 1, 1, 1, 1}},   {2, 3, {0, 0, 2, 1, 1, 1}},
        {2, 3, {nan, 0, 0, 1, 1, 1}}, {2, 3, {0, 0, 0, 1, nan, 1}}, {2, 3, {0, 0, 0, 1, 1, nan}},
    };
    for (const Order& o : kOrders)
        for (const Case& c : cases) {
            FitCase s(c.rows, c.cols, c.box);
            EXPECT_THROW(o.fit(s.settings), GTSR::GRID::EInvalidMetric) << o.name;
        }
    FitCase s(2, 3, {0, 0, 0, 1, 1, 1});
    s.settings.faultLines.count = -1;
    EXPECT_THROW(FitSurface2(s.settings), KVS::ERange);
    s.settings.faultLines = KVS::DynArray<FaultLine>{nullptr, 1, 1};
    EXPECT_THROW(FitSurface3(s.settings), KVS::ERange);
    // A window whose fine coordinates int32 cannot hold.
    FitCase huge(2, 139811, {0, 0, 0, 1, 1, 1});
    EXPECT_THROW(FitSurface2(huge.settings), KVS::EOverflow);
}

TEST(DeformationFit, RefusesGeometryAndWeightsThatAreNotFinite)
{
    // One bad number in any corner of the second piece of a good fault, or
    // in a weight, is refused before the chains are walked; nothing stays
    // allocated. A box bound or a cell size past the floats has no grid.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int64_t live = KVS::TestHooks::LiveBlocks();
    for (const Order& o : kOrders) {
        for (int corner = 0; corner < 8; ++corner)
            for (float bad : {nan, inf, -inf}) {
                FitCase s = PlanarFault();
                s.quads[0].push_back(FaultQuad{{104, 211.5f}, {106, 210.5f}, {106, 220}, {104, 220}});
                s.lines[0] = FaultLine{s.quads[0].data(), 2};
                reinterpret_cast<float*>(&s.quads[0][1])[corner] = bad;
                EXPECT_THROW(o.fit(s.settings), KVS::EParam) << o.name << " corner " << corner;
            }
        for (int w = 0; w < 6; ++w) {
            FitCase s = PlanarFault();
            float& weight = w < 4 ? s.settings.fitWeights[w] : w == 4 ? s.settings.dataWeight : s.settings.curlDivFactor;
            weight = w % 2 ? inf : nan;
            if (w == 5 && o.extra == 2)
                EXPECT_NO_THROW(FitResult::Release(o.fit(s.settings))) << "the order-3 fit has its own factor";
            else
                EXPECT_THROW(o.fit(s.settings), KVS::EParam) << o.name << " weight " << w;
        }
        for (std::initializer_list<float> box : {std::initializer_list<float>{100, 200, -50, inf, 210, 50},
                                                 std::initializer_list<float>{-inf, 200, -50, 110, 210, 50},
                                                 std::initializer_list<float>{100, 200, -inf, 110, 210, 50},
                                                 std::initializer_list<float>{100, 200, -50, 110, 210, inf},
                                                 std::initializer_list<float>{-3e38f, 200, -50, 3e38f, 210, 50}}) {
            FitCase s(10, 10, box);
            EXPECT_THROW(o.fit(s.settings), GTSR::GRID::EInvalidMetric) << o.name;
        }
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST(DeformationFit, ShapeMapAndZeroGridsWithoutTracePairs)
{
    // Cells 4.5 x 3 high: h is the mean side, 3.75. The one fault lies
    // outside the box, so no trace pair holds the fit anywhere.
    const FaultQuad outside{{-40, -40}, {-40, -40}, {-30, -20}, {-30, -20}};
    for (const Order& o : kOrders) {
        FitCase s(2, 3, {10, 20, 1, 23.5f, 26, 4}, {{outside}});
        FitResultRef fit(o.fit(s.settings));
        EXPECT_EQ(fit->refCount, 1);
        FitResult::AddRef(fit.Get());
        EXPECT_EQ(fit->refCount, 2);
        FitResult::Release(fit.Get());
        EXPECT_EQ(fit->refCount, 1);
        FitResult::AddRef(nullptr);
        FitResult::Release(nullptr);
        // Shared by members that other threads copy and drop.
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    for (int k = 0; k < 20000; ++k) {
                        FitResult::AddRef(fit.Get());
                        FitResult::Release(fit.Get());
                    }
                });
            for (std::thread& t : threads)
                t.join();
        }
        EXPECT_EQ(fit->refCount, 1);
        EXPECT_EQ(fit->cellSize, 3.75f);
        EXPECT_EQ(fit->z0, 1.0f);
        EXPECT_EQ(fit->z1, 4.0f);
        EXPECT_EQ(fit->map.step, 3.75);
        EXPECT_EQ(fit->map.stepSin, 0.0);
        EXPECT_EQ(fit->map.originX, 10.0);
        EXPECT_EQ(fit->map.originY, 20.0);
        EXPECT_NEAR(fit->map.invStep, 1 / 3.75, 1e-16);
        EXPECT_NEAR(fit->map.offsetX, -10 / 3.75, 1e-15);
        EXPECT_NEAR(fit->map.offsetY, -20 / 3.75, 1e-15);
        EXPECT_EQ(fit->window.lower, (CellPair{0, 0}));
        EXPECT_EQ(fit->window.upper, (CellPair{2, 3}));
        ASSERT_EQ(fit->faultCount, 1);
        EXPECT_EQ(fit->faultChains[0].groupCount, 0);
        for (const DisplacementGrid& g : fit->grids) {
            EXPECT_EQ(g.rowCount, 2 + o.extra) << o.name;
            EXPECT_EQ(g.colCount, 3 + o.extra) << o.name;
            EXPECT_EQ(MaxAbs(g), 0.0) << o.name;
        }
        EXPECT_EQ(fit->spareGrids[0].rows, nullptr);
        EXPECT_EQ(fit->spareGrids[1].rows, nullptr);
    }
}

TEST(DeformationFit, AnInclinedPlanarFaultIsFittedExactly)
{
    // A constant shift has no energy and meets every pair, so both fits find
    // it: (-1, 0.5) cells at z0 and (1, -0.5) at z1.
    for (const Order& o : kOrders) {
        FitCase s = PlanarFault();
        FitResultRef fit(o.fit(s.settings));
        ASSERT_EQ(fit->faultChains[0].groupCount, 1) << o.name;
        EXPECT_EQ(fit->faultChains[0].itemCount, 11) << o.name; // y = 0..10 on x = 5
        for (int k = 0; k < 2; ++k) {
            const double su = k == 0 ? -1.0 : 1.0, sv = k == 0 ? 0.5 : -0.5;
            const DisplacementGrid& g = fit->grids[k];
            for (int32_t r = 0; r < g.rowCount; ++r)
                for (int32_t c = 0; c < g.colCount; ++c) {
                    EXPECT_NEAR(g.rows[r][c].u, su, 1e-4) << o.name << " grid " << k << " " << r << "," << c;
                    EXPECT_NEAR(g.rows[r][c].v, sv, 1e-4) << o.name << " grid " << k << " " << r << "," << c;
                }
        }
        if (o.extra != 1)
            continue;
        // The mid-line trace lands on the z0 line at z0, on the z1 line at
        // z1 and stays at mid depth.
        for (double y : {200.0, 203.25, 207.5, 210.0}) {
            const MappedPoint at0 = FitResult::MapPoint(*fit, 105.0, y, -50.0);
            EXPECT_NEAR(at0.x, 104.0, 1e-4);
            EXPECT_NEAR(at0.y, y + 0.5, 1e-4);
            EXPECT_EQ(at0.z, -50.0);
            const MappedPoint at1 = FitResult::MapPoint(*fit, 105.0, y, 50.0);
            EXPECT_NEAR(at1.x, 106.0, 1e-4);
            EXPECT_NEAR(at1.y, y - 0.5, 1e-4);
            const MappedPoint mid = FitResult::MapPoint(*fit, 105.0, y, 0.0);
            EXPECT_NEAR(mid.x, 105.0, 1e-4);
            EXPECT_NEAR(mid.y, y, 1e-4);
        }
    }
}

TEST(DeformationFit, BothDepthsShareTheMatrixAndDifferOnlyInTheRightHandSides)
{
    // A bent fault whose z0 and z1 lines lie mirrored about the mid-line:
    // the second system's right-hand side is the first's negated, so its
    // solution is exactly the negated one. A second fit repeats every bit.
    const std::vector<FaultQuad> bent = {{{2, 1}, {4, 1}, {6.5f, 4}, {4.5f, 4}}, {{4.5f, 4}, {6.5f, 4}, {6, 8}, {4, 8}}};
    for (const Order& o : kOrders) {
        FitCase s(10, 10, {0, 0, 0, 10, 10, 1}, {bent});
        FitResultRef a(o.fit(s.settings));
        FitResultRef b(o.fit(s.settings));
        const DisplacementGrid& g0 = a->grids[0];
        const DisplacementGrid& g1 = a->grids[1];
        EXPECT_GT(MaxAbs(g0), 0.5) << o.name;
        for (int32_t r = 0; r < g0.rowCount; ++r)
            for (int32_t c = 0; c < g0.colCount; ++c) {
                EXPECT_EQ(g1.rows[r][c].u, -g0.rows[r][c].u);
                EXPECT_EQ(g1.rows[r][c].v, -g0.rows[r][c].v);
                for (int k = 0; k < 2; ++k) {
                    EXPECT_EQ(a->grids[k].rows[r][c].u, b->grids[k].rows[r][c].u);
                    EXPECT_EQ(a->grids[k].rows[r][c].v, b->grids[k].rows[r][c].v);
                }
            }
    }
}

TEST(DeformationFit, WithoutTheGradientTheBorderIsHeld)
{
    FitCase s = PlanarFault();
    s.settings.noGradient = 1;
    FitResultRef fit(FitSurface2(s.settings));
    for (const DisplacementGrid& g : fit->grids) {
        ASSERT_EQ(g.rowCount, 11);
        ASSERT_EQ(g.colCount, 11);
        for (int32_t r = 0; r < 11; ++r)
            for (int32_t c = 0; c < 11; ++c) {
                if (c == 0 || c == 1 || c == 10) {
                    EXPECT_EQ(g.rows[r][c].u, 0.0f) << r << "," << c;
                }
                if (r == 0 || r == 1 || r == 10) {
                    EXPECT_EQ(g.rows[r][c].v, 0.0f) << r << "," << c;
                }
            }
        // On the fault the pairs still hold the shift; away from it, the
        // shift dies out toward the held border.
        const float su = &g == &fit->grids[0] ? -1.0f : 1.0f;
        EXPECT_NEAR(g.rows[5][5].u, su, 1e-3);
        EXPECT_NEAR(g.rows[5][5].v, -su / 2, 1e-3);
        EXPECT_GT(g.rows[5][3].u * su, 0.1f);
        EXPECT_LT(g.rows[5][3].u * su, 0.9f);
        EXPECT_GT(g.rows[5][8].u * su, 0.1f);
        EXPECT_LT(g.rows[5][8].u * su, 0.9f);
    }
}

TEST(DeformationFit, AProgressItemThatAsksToStopEndsTheFit)
{
    class Stopping final : public StageProgress {
    public:
        bool IsDue() override { return true; }
        bool Report(double) override { return true; }
        uint32_t Interval() override { return 0; }
    };
    class Counting final : public StageProgress {
    public:
        bool IsDue() override { return true; }
        bool Report(double p) override
        {
            last = p;
            ++reports;
            return false;
        }
        uint32_t Interval() override { return 0; }
        double last = -1;
        int reports = 0;
    };
    FitCase s = PlanarFault();
    const int64_t live = KVS::TestHooks::LiveBlocks();
    Stopping stop;
    EXPECT_THROW(FitSurface3(s.settings, stop), GTSR::Exeptions::EAborted);
    EXPECT_THROW(FitSurface2(s.settings, stop), GTSR::Exeptions::EAborted);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    Counting count;
    FitResult::Release(FitSurface2(s.settings, count));
    EXPECT_GT(count.reports, 1);
    EXPECT_LE(count.last, 1.0);
    EXPECT_GT(count.last, 0.5);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST(DeformationFit, AFailedAllocationLeavesNothingBehind)
{
    const FaultQuad quad{{1, 0}, {3, 0}, {3, 4}, {1, 4}};
    for (const Order& o : kOrders) {
        FitCase s(4, 4, {0, 0, 0, 4, 4, 1}, {{quad}});
        const int64_t live = KVS::TestHooks::LiveBlocks();
        int failures = 0;
        for (int n = 0;; ++n) {
            KVS::TestHooks::FailAllocationAfter(n);
            FitResult* fit = nullptr;
            try {
                fit = o.fit(s.settings);
            } catch (const KVS::EOutOfMemory&) {
                ++failures;
                EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live) << o.name << " failing after " << n;
                continue;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
            FitResult::Release(fit);
            break;
        }
        EXPECT_GT(failures, 10) << o.name;
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live) << o.name;
    }
}
