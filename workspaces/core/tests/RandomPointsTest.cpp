/*
 * Checks the random filling of layers against the exact draws of the C runtime. An expected field
 * is rebuilt as (to - from) * (draw * K) + from, so both the order of the draws and the float
 * rounding matter. The exact tests run on new threads, where the sequence starts afresh; the last
 * test draws on the test's own thread and checks only counts, buffers and ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/win/Crt.h"
#include "workspaces/core/RandomPoints.h"

namespace {

using RandomPoints::Box;
using RandomPoints::Range;

constexpr float K = RandomPoints::kDrawScale;

// The runtime's first draws on a fresh thread: 41, 18467, 6334, 26500, ...
template <class F>
void OnFreshThread(F f)
{
    // The runtime keeps the generator's state per thread, so a new thread starts from the default
    // seed whatever earlier tests drew. The join keeps the checks within the calling test.
    std::thread t(f);
    t.join();
}

TEST(RandomPoints, ScaleIsTheFloatNearestOneOver32767)
{
    // 1/32767 is 2^-15 + 2^-30 + 2^-45 + …, and the first two terms make 32769 / 2^30, which a
    // float holds exactly.
    EXPECT_EQ(K, 32769.0f / 1073741824.0f);
    // The exact product is 1 - 2^-30, which rounds to 1, so the largest draw reaches the upper end
    // of a range.
    EXPECT_EQ(32767.0f * K, 1.0f);
    EXPECT_LT(std::fabs(static_cast<double>(K) - 1.0 / 32767), 1e-12);
}

TEST(RandomPoints, FirstValueFillOfARunTakesTheRuntimesFirstDraws)
{
    OnFreshThread([] {
        ValuesLayer layer;
        // The corners give x from -10 to 30 and y from 5 to 25, hence the widths 40 and 20 below.
        const Box box{-10.0f, 5.0f, 30.0f, 25.0f};
        RandomPoints::Fill(layer, 2, box, Range{100.0f, 180.0f});
        ASSERT_EQ(layer.points.count, 2);
        const ValuePoint& p = layer.points[0];
        EXPECT_EQ(p.id, 1);
        // The value is drawn first, then y, then x: 80 * 41 / 32767 + 100 is about 100.1.
        EXPECT_EQ(p.value, 80.0f * (41.0f * K) + 100.0f);
        EXPECT_EQ(p.y, 20.0f * (18467.0f * K) + 5.0f);
        EXPECT_EQ(p.x, 40.0f * (6334.0f * K) + -10.0f);
        EXPECT_TRUE(std::isnan(p.fit));
        EXPECT_EQ(layer.points[1].id, 2);
        // A point uses three draws, so the second one starts with the fourth, 26500.
        EXPECT_EQ(layer.points[1].value, 80.0f * (26500.0f * K) + 100.0f);
    });
}

TEST(RandomPoints, EachKindDrawsItsFieldsFromTheLastToX)
{
    OnFreshThread([] {
        IntervalsLayer intervals;
        const Box box{0.0f, 0.0f, 10.0f, 20.0f};
        RandomPoints::Fill(intervals, 1, box, Range{1.0f, 2.0f}, Range{5.0f, 9.0f});
        const IntervalPoint& i = intervals.points[0];
        // The upper end is drawn before the lower one, although its range is passed last.
        EXPECT_EQ(i.upper, 4.0f * (41.0f * K) + 5.0f);
        EXPECT_EQ(i.lower, 1.0f * (18467.0f * K) + 1.0f);
        EXPECT_EQ(i.y, 20.0f * (6334.0f * K));
        EXPECT_EQ(i.x, 10.0f * (26500.0f * K));
    });
    OnFreshThread([] {
        NormalsLayer normals;
        // Both arrays run nx, ny, nz, value; the draws go through them backwards, so value gets
        // 41.
        const float low[4] = {-1.0f, -2.0f, 0.5f, 10.0f};
        const float high[4] = {1.0f, 2.0f, 1.5f, 20.0f};
        RandomPoints::Fill(normals, 1, Box{0.0f, 0.0f, 1.0f, 1.0f}, low, high);
        const NormalPoint& n = normals.points[0];
        EXPECT_EQ(n.value, 10.0f * (41.0f * K) + 10.0f);
        EXPECT_EQ(n.nz, 1.0f * (18467.0f * K) + 0.5f);
        EXPECT_EQ(n.ny, 4.0f * (6334.0f * K) + -2.0f);
        EXPECT_EQ(n.nx, 2.0f * (26500.0f * K) + -1.0f);
        EXPECT_EQ(n.fitNx, 0.0f);
        EXPECT_TRUE(std::isnan(n.fitValue));
    });
    OnFreshThread([] {
        ApproxValuesLayer variations;
        RandomPoints::Fill(variations, 1, Box{0.0f, 0.0f, 1.0f, 1.0f}, Range{3.0f, 3.0f});
        EXPECT_EQ(variations.points[0].value, 3.0f); // from = to: every value is from
        EXPECT_EQ(variations.points[0].variations.count, 0);
    });
}

TEST(RandomPoints, CountsAndBuffers)
{
    ValuesLayer layer;
    const Box box{0.0f, 0.0f, 1.0f, 1.0f};
    RandomPoints::Fill(layer, 5, box, Range{0.0f, 1.0f});
    const ValuePoint* buffer = layer.points.items;
    RandomPoints::Fill(layer, 5, box, Range{0.0f, 1.0f}); // the same count reuses the buffer
    EXPECT_EQ(layer.points.items, buffer);
    EXPECT_EQ(layer.points.count, 5);
    RandomPoints::Fill(layer, 0, box, Range{0.0f, 1.0f});
    EXPECT_EQ(layer.points.count, 0);
    // Puts three points back, so that the empty layer after the refused count below is seen to
    // come from that call.
    RandomPoints::Fill(layer, 3, box, Range{0.0f, 1.0f});
    EXPECT_THROW(RandomPoints::Fill(layer, -1, box, Range{0.0f, 1.0f}), KVS::ERange);
    EXPECT_EQ(layer.points.count, 0);
    for (int32_t i = 0; i < 3; ++i) {
        RandomPoints::Fill(layer, 200, box, Range{4.0f, 6.0f});
        for (const ValuePoint& p : layer.points) {
            // Both ends are inclusive, since a draw of 32767 scales to exactly 1.
            EXPECT_GE(p.value, 4.0f);
            EXPECT_LE(p.value, 6.0f);
            EXPECT_GE(p.x, 0.0f);
            EXPECT_LE(p.x, 1.0f);
        }
    }
}

} // namespace
