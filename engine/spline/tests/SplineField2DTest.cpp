/*
 * Checks how a spline field sizes its coefficient table and handles shared ownership through init,
 * re-init, failure and destroy. The metric's reference count shows whether the field holds exactly
 * one reference, and the live block count, taken after the metric is created, shows whether memory
 * was returned.
 */
#include "engine/spline/SplineField2D.h"

#include <gtest/gtest.h>

namespace {

// Owns the first reference to the metric, so a count of 1 means that no field holds it. Being
// declared first in a test, it outlives the fields there.
struct MetricHolder {
    GridMetric2D* metric = GridMetric2D::CreateD(WorldPointD{10.0, -4.0}, 2.0, 30.0);
    ~MetricHolder() { GridMetric2DRef::Release(metric); }
};

TEST(SplineField2D, InitSizesTheTableByOrderAndHoldsOneMetricReference)
{
    MetricHolder m;
    const int64_t blocks = KVS::TestHooks::LiveBlocks();
    struct Case {
        bool cubic;
        CellPair lo, hi;
        int32_t rows, cols;
    };
    // The table has cells + 2 entries per axis for a quadratic field and cells + 3 for a cubic
    // one. Rows -3 to 1 are 4 cells and columns 2 to 7 are 5, giving 6 by 7 and 7 by 8.
    const Case cases[] = {
        {false, {0, 0}, {1, 1}, 3, 3},
        {true, {0, 0}, {1, 1}, 4, 4},
        {false, {-3, 2}, {1, 7}, 6, 7},
        {true, {-3, 2}, {1, 7}, 7, 8},
    };
    for (const Case& c : cases) {
        SplineField2DD field;
        if (c.cubic)
            SplineField2DD::InitCubic(field, m.metric, c.lo, c.hi, 2.5);
        else
            SplineField2DD::InitQuad(field, m.metric, c.lo, c.hi, 2.5);
        EXPECT_EQ(m.metric->refCount, 2);
        EXPECT_EQ(field.metric, m.metric);
        EXPECT_TRUE(field.cellLo == c.lo && field.cellHi == c.hi);
        ASSERT_EQ(field.coefficients.rowCount, c.rows);
        ASSERT_EQ(field.coefficients.colCount, c.cols);
        EXPECT_EQ(*field.coefficients.refCount, 1);
        for (int32_t i = 0; i < c.rows; ++i)
            for (int32_t j = 0; j < c.cols; ++j)
                ASSERT_EQ(field.coefficients.At(i, j), 2.5);
        SplineField2DD::Destroy(field);
        EXPECT_EQ(m.metric->refCount, 1);
        EXPECT_TRUE(field.IsEmpty());
        EXPECT_EQ(field.coefficients.rows, nullptr);
        // A second Destroy must do nothing; another release would take the holder's own reference.
        SplineField2DD::Destroy(field);
        EXPECT_EQ(m.metric->refCount, 1);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks);
}

TEST(SplineField2D, ReinitReleasesTheOldContentsAndSharedTablesOutliveTheField)
{
    MetricHolder m;
    const int64_t blocks = KVS::TestHooks::LiveBlocks();
    SplineField2DF field;
    SplineField2DF::InitQuad(field, m.metric, {0, 0}, {4, 4}, 1.0f);
    SharedTable2DF copy = field.coefficients.Share();
    // The old table was 6 by 6 and the new one is 5 by 5. Reading 1 at (5, 5) below therefore
    // shows that the copy still has the old table, now as its only owner.
    SplineField2DF::InitCubic(field, m.metric, {0, 0}, {2, 2}, 0.0f);
    EXPECT_EQ(m.metric->refCount, 2);
    EXPECT_EQ(*copy.refCount, 1);
    EXPECT_EQ(copy.At(5, 5), 1.0f);
    copy.Release();
    SplineField2DF::Destroy(field);
    EXPECT_EQ(m.metric->refCount, 1);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks);
}

TEST(SplineField2D, FailedInitLeavesTheRecordEmptyAndTheMetricUntouched)
{
    MetricHolder m;
    const int64_t blocks = KVS::TestHooks::LiveBlocks();
    SplineField2DD field;
    // The field is filled first, so that the failure below must also release what it already held.
    SplineField2DD::InitQuad(field, m.metric, {0, 0}, {3, 3}, 0.0);
    // Row 2 to row 2 is an empty range.
    EXPECT_THROW(SplineField2DD::InitQuad(field, m.metric, {2, 0}, {2, 3}, 0.0), GTSR::GRID::EInvalidMetric);
    EXPECT_TRUE(field.IsEmpty());
    EXPECT_EQ(m.metric->refCount, 1);
    EXPECT_THROW(SplineField2DD::InitCubic(field, m.metric, {0, 0}, {3, 2147483647}, 0.0), KVS::EOverflow);
    EXPECT_EQ(m.metric->refCount, 1);
    // Lets the given number of allocations succeed before one fails, so that Init is interrupted
    // at different stages and has to undo each.
    for (int successes : {0, 1, 3}) {
        KVS::TestHooks::FailAllocationAfter(successes);
        EXPECT_THROW(SplineField2DD::InitCubic(field, m.metric, {0, 0}, {5, 5}, 0.0), KVS::EOutOfMemory);
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_TRUE(field.IsEmpty());
        EXPECT_EQ(field.coefficients.rows, nullptr);
        EXPECT_EQ(m.metric->refCount, 1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks);
    }
}

} // namespace
