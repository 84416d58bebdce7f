/*
 * Checks the map between world coordinates and the fine grid, in which a cell side is 15360 units
 * and the full depth range 15728640. The first tests compare hand-computed points with both
 * directions of the map; the rest cover refused settings, the int32 limits of counts, boxes and
 * truncation, and the reference count that holders share. Counts of live blocks taken before and
 * after show that refused or released metrics leave no memory behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "base/Array.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "geometry/ConvexPieces.h"

using namespace KVG;

namespace {

// Two units in the last place of v: the map's few single-precision steps.
float Ulps2(float v)
{
    // The step grows with the size of v: 15360 lies between 2^13 and 2^14, so its step is 2^-10
    // and the result about 0.00195; at 15728640 the step is 1 and the result 2.
    return 2.0f * (std::nextafter(std::fabs(v), INFINITY) - std::fabs(v));
}

} // namespace

TEST(TsroGridMetric, MapsWorldToFineAndBack)
{
    // One world unit is 15360 / 10 = 1536 fine units here, so (35, 15, 50) lies 60 and 40 units
    // from the origin and maps to 92160, 61440 and half the depth range.
    TsroGridMetricHolder m = TsroGridMetricHolder::Create({4, 6}, 10.0f, {-25.0f, -25.0f, 0.0f}, 100.0f, nullptr);
    EXPECT_EQ(m->refCount.load(), 1);
    EXPECT_EQ(m->rowCount, 4);
    EXPECT_EQ(m->colCount, 6);
    EXPECT_EQ(m->toFineTurn, 0.0f);
    EXPECT_EQ(m->toWorldTurn, 0.0f);

    struct Case {
        WorldPoint3F world;
        FinePoint3F fine;
    } cases[] = {
        {{-25.0f, -25.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        {{-15.0f, -25.0f, 0.0f}, {15360.0f, 0.0f, 0.0f}},
        {{-25.0f, -15.0f, 100.0f}, {0.0f, 15360.0f, 15728640.0f}},
        {{35.0f, 15.0f, 50.0f}, {92160.0f, 61440.0f, 7864320.0f}},
    };
    for (const Case& c : cases) {
        const FinePoint3F f = m->ToFine(c.world);
        // At 92160 neighbouring floats are 2^-7 apart, more than this tolerance, so the largest
        // case has to match exactly.
        EXPECT_NEAR(f.X, c.fine.X, Ulps2(15360.0f));
        EXPECT_NEAR(f.Y, c.fine.Y, Ulps2(15360.0f));
        EXPECT_NEAR(f.Z, c.fine.Z, Ulps2(15728640.0f));
        const WorldPoint3F w = m->ToWorld(f);
        EXPECT_NEAR(w.x, c.world.x, Ulps2(35.0f));
        EXPECT_NEAR(w.y, c.world.y, Ulps2(35.0f));
        EXPECT_NEAR(w.z, c.world.z, Ulps2(100.0f));
    }
    // One hundredth of a world unit is 15.36 fine units: far outside the
    // tolerance, so a map off by a small amount would show.
    EXPECT_GT(std::fabs(m->ToFineX(-14.99f, 0.0f) - 15360.0f), 10.0f);
    const IntBox3 box = m->FineBox();
    EXPECT_EQ(box.maxX, 6 * 15360);
    EXPECT_EQ(box.maxY, 4 * 15360);
    EXPECT_EQ(box.maxZ, 15728640);
    EXPECT_EQ(box.minX | box.minY | box.minZ, 0);
}

TEST(TsroGridMetric, EachFineOffsetComesFromItsOwnOriginCoordinate)
{
    // Origins whose coordinates differ, so that an offset taken from the
    // other coordinate (or the other depth) shows by whole cells.
    struct Case {
        float step;
        WorldPoint3F origin;
        WorldPoint3F world;
        FinePoint3F fine;
    } cases[] = {
        {1.0f, {0.0f, 10.0f, 0.0f}, {0.5f, 10.5f, 0.0f}, {7680.0f, 7680.0f, 0.0f}},
        {2.0f, {-6.0f, 4.0f, 3.0f}, {-5.0f, 5.0f, 53.0f}, {7680.0f, 7680.0f, 15728640.0f / 2}},
        {0.5f, {3.0f, -1.0f, -50.0f}, {3.25f, -1.5f, 0.0f}, {7680.0f, -15360.0f, 15728640.0f / 2}},
    };
    for (const Case& c : cases) {
        // Points need not lie inside the grid: with step 0.5 and origin y -1, world y -1.5 is one
        // cell below the origin and maps to -15360.
        const TsroGridMetricHolder m = TsroGridMetricHolder::Create({8, 8}, c.step, c.origin, 100.0f, nullptr);
        const FinePoint3F f = m->ToFine(c.world);
        EXPECT_NEAR(f.X, c.fine.X, Ulps2(30720.0f)) << c.step;
        EXPECT_NEAR(f.Y, c.fine.Y, Ulps2(30720.0f)) << c.step;
        EXPECT_NEAR(f.Z, c.fine.Z, Ulps2(15728640.0f)) << c.step;
        const WorldPoint3F w = m->ToWorld(f);
        EXPECT_NEAR(w.x, c.world.x, 1e-5f) << c.step;
        EXPECT_NEAR(w.y, c.world.y, 1e-5f) << c.step;
    }
}

TEST(TsroGridMetric, RefusesInvalidSettings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int64_t before = KVS::TestHooks::LiveBlocks();
    struct Case {
        GridCounts counts;
        float step;
        float zStep;
    } invalid[] = {
        {{4, 4}, 0.0f, 1.0f}, {{4, 4}, -1.0f, 1.0f}, {{4, 4}, nan, 1.0f}, {{4, 4}, 1.0f, 0.0f},
        {{4, 4}, 1.0f, nan},  {{-1, 5}, 1.0f, 1.0f}, {{5, -1}, 1.0f, 1.0f},
    };
    // NaN makes every ordered comparison false, so a check of the form step <= 0 alone would let
    // it pass.
    for (const Case& c : invalid)
        EXPECT_THROW(TsroGridMetric::Create(c.counts, c.step, {0, 0, 0}, c.zStep, nullptr), TSRO::GRID::EInvalidMetric);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);

    // Zero counts are an empty grid; the product of the counts must fit int32.
    TsroGridMetricHolder empty = TsroGridMetricHolder::Create({0, 0}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
    EXPECT_EQ(empty->rowCount, 0);
    // 46340 · 46341 = 2147441940 still fits, while 46341 squared is 2147488281 and does not; 65536
    // squared is 2^32, which wraps to 0 in 32 bits and would look like an empty grid.
    TsroGridMetricHolder widest = TsroGridMetricHolder::Create({46340, 46341}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
    EXPECT_EQ(widest->colCount, 46341);
    // The baseline is taken again because two more holders are alive by now.
    const int64_t held = KVS::TestHooks::LiveBlocks();
    EXPECT_THROW(TsroGridMetric::Create({65536, 65536}, 10.0f, {0, 0, 0}, 1.0f, nullptr), KVS::EOverflow);
    EXPECT_THROW(TsroGridMetric::Create({46341, 46341}, 10.0f, {0, 0, 0}, 1.0f, nullptr), KVS::EOverflow);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), held);
}

TEST(TsroGridMetric, CellBoxesAreCheckedInInt32)
{
    const IntBox3 box = MakeScaledCellBox({1, 2}, {3, 139810});
    EXPECT_EQ(box.minX, 2 * 15360);
    EXPECT_EQ(box.minY, 15360);
    // 139810 · 15360 = 2147481600 is the last cell edge within int32; one cell more gives
    // 2147496960.
    EXPECT_EQ(box.maxX, 139810 * 15360);
    EXPECT_EQ(box.maxY, 3 * 15360);
    EXPECT_THROW(MakeScaledCellBox({0, 0}, {0, 139811}), KVS::EOverflow);
    EXPECT_THROW(MakeScaledCellBox({-139811, 0}, {0, 0}), KVS::EOverflow);
    // One row of 139811 columns passes the count check, so the overflow first shows when the box
    // is asked for.
    TsroGridMetricHolder wide = TsroGridMetricHolder::Create({1, 139811}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
    EXPECT_THROW(wide->FineBox(), KVS::EOverflow);
}

TEST(TsroGridMetric, HoldersShareOneCountAcrossThreads)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        TsroGridMetricHolder m = TsroGridMetricHolder::Create({2, 2}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
        TsroGridMetricHolder copy = m;
        EXPECT_EQ(m->refCount.load(), 2);
        std::vector<std::thread> threads;
        // The threads wait on go so that their copying overlaps. Together they make 4 · 20000 · 2
        // copies, and a single lost update would leave the count off 2 after the joins.
        std::atomic<bool> go{false};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&m, &go] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 20000; ++i) {
                    TsroGridMetricHolder h = m;
                    TsroGridMetricHolder h2 = h;
                }
            });
        }
        go = true;
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(m->refCount.load(), 2);
        copy = TsroGridMetricHolder();
        EXPECT_EQ(m->refCount.load(), 1);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(TsroGridMetric, TruncationRefusesWhatInt32CannotHold)
{
    EXPECT_EQ(TruncateToInt32<KVS::EOverflow>(-2.9f), -2);
    // 2147483520 is 2^31 - 128, the largest float below 2^31; -2^31 itself is a float and fits,
    // and the next float below it is -2147483904.
    EXPECT_EQ(TruncateToInt32<KVS::EOverflow>(2147483520.0f), 2147483520);
    EXPECT_EQ(TruncateToInt32<KVS::EOverflow>(-2147483648.0f), INT32_MIN);
    EXPECT_THROW(TruncateToInt32<KVS::EOverflow>(2147483648.0f), KVS::EOverflow);
    EXPECT_THROW(TruncateToInt32<KVS::EOverflow>(-2147483904.0f), KVS::EOverflow);
    EXPECT_THROW(TruncateToInt32<KVS::EOverflow>(std::numeric_limits<float>::quiet_NaN()), KVS::EOverflow);
    EXPECT_THROW(TruncateToInt32<KVS::EOverflow>(INFINITY), KVS::EOverflow);
}
