/*
 * Exercises the growable arrays of point records: appending, inserting, erasing, resetting and
 * taking bounds, with capacities and live heap blocks checked beside the values. Each test starts
 * from its own zero-initialised array and hands it to the functions under test as an argument.
 * Tests that end with records still in the array release them explicitly. The allocation hooks are
 * state shared with the library: one counts live blocks, the other makes a coming allocation fail.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "workspaces/core/PointRecords.h"

namespace {

TEST(PointRecords, TableAppendsFillTheirFieldsAndGrowByTheRule)
{
    KVS::DynArray<TableNormalPoint> normals{};
    int32_t seen[6];
    for (int k = 0; k < 6; ++k) {
        // The capacities checked below follow appends 1, 3 and 6, the ones that find the buffer
        // full: 0 grows to 2, 2 to 5 and 5 to 9.
        TablePoints::AppendNormal(normals, k + 1, 1.0f, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f);
        seen[k] = normals.capacity;
    }
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[2], 5);
    EXPECT_EQ(seen[5], 9);
    // Item 3 was appended with k = 3, hence id 4. An append takes no fitted values, so the fitted
    // normal starts at zero and the fitted value at NaN.
    const TableNormalPoint& n = normals.items[3];
    EXPECT_EQ(n.id, 4);
    EXPECT_EQ(n.nz, 1.0f);
    EXPECT_EQ(n.value, 5.0f);
    EXPECT_EQ(n.fitNx, 0.0f);
    EXPECT_TRUE(std::isnan(n.fitValue));

    const float rest[8] = {0.1f, 0.2f, 0.3f, 4.0f, 0.5f, 0.6f, 0.7f, 8.0f};
    EXPECT_EQ(TablePoints::InsertNormal(normals, 6, 9, 0, 0, rest), 6) << "insert at count appends";
    EXPECT_EQ(normals.items[6].fitValue, 8.0f);
    // The insertion at 6 made the count 7, so 8 would leave a gap. The count checked next shows
    // that a refused insertion adds nothing.
    EXPECT_THROW(TablePoints::InsertNormal(normals, 8, 9, 0, 0, rest), KVS::ERange);
    EXPECT_EQ(normals.count, 7);
    KVS::DynArrayClear(normals);
}

TEST(PointRecords, TableVariationsAreCopiedAndFreedWithTheirRecord)
{
    // Taken before the first allocation, so the last check covers the array's buffer and the lists
    // inside its records.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    KVS::DynArray<TableVariationPoint> points{};
    const float list[3] = {1.0f, 2.0f, 3.0f};
    TablePoints::AppendVariation(points, 1, 0, 0, 7.0f, list, 3);
    // The source list belongs to a record of the same array. It has to be copied: a shared list
    // would be freed twice, once with each record.
    TablePoints::AppendVariation(points, 2, 0, 0, 8.0f, points.items[0].variations.items, 3);
    ASSERT_EQ(points.items[1].variations.count, 3);
    EXPECT_NE(points.items[1].variations.items, points.items[0].variations.items) << "separate lists";
    EXPECT_EQ(points.items[1].variations.items[2], 3.0f);

    // A list copy that fails on insertion leaves the array as it was.
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(TablePoints::InsertVariation(points, 0, 3, 0, 0, 9.0f, list, 3), KVS::EOutOfMemory);
    ASSERT_EQ(points.count, 2);
    // Insertion at 0 would have moved both records, so ids still in their places show that nothing
    // was shifted.
    EXPECT_EQ(points.items[0].id, 1);
    EXPECT_EQ(points.items[1].id, 2);

    TablePoints::EraseVariation(points, 0);
    EXPECT_EQ(points.items[0].id, 2);
    TablePoints::ResetVariations(points, 4);
    EXPECT_EQ(points.count, 0);
    EXPECT_EQ(points.capacity, 4);
    TablePoints::ClearVariations(points);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST(PointRecords, ResetKeepsABufferOfTheRightSizeOnly)
{
    KVS::DynArray<ValuePoint> points{};
    PointArrays::ResetTo(points, 3);
    ValuePoint* buffer = points.items;
    for (int k = 0; k < 3; ++k)
        KVS::Append(points, ValuePoint{k, 0, 0, NotComputed(), 1});
    EXPECT_EQ(points.items, buffer) << "three appends after a reset to 3 never grow";
    // The capacity is already 3, so only the count drops to zero; a reset to 0 then gives the
    // buffer up.
    PointArrays::ResetTo(points, 3);
    EXPECT_EQ(points.items, buffer);
    EXPECT_EQ(points.count, 0);
    PointArrays::ResetTo(points, 0);
    EXPECT_EQ(points.items, nullptr);
    EXPECT_THROW(PointArrays::ResetTo(points, -1), KVS::ERange);
    EXPECT_THROW(PointArrays::EraseAt(points, 0), KVS::ERange);
}

TEST(PointRecords, BoundsOfTableValues)
{
    KVS::DynArray<TableValuePoint> points{};
    // With no points the minima are +infinity and the maxima -infinity, so a first point replaces
    // them all without a special case.
    const LayerBounds none = TablePoints::Bounds(points);
    EXPECT_TRUE(std::isinf(none.minX) && none.minX > 0);
    EXPECT_TRUE(std::isinf(none.maxValue) && none.maxValue < 0);
    TablePoints::AppendValue(points, 1, 1.0f, 2.0f, 3.0f, NotComputed());
    LayerBounds one = TablePoints::Bounds(points);
    EXPECT_EQ(one.minX, 1.0f);
    EXPECT_EQ(one.maxY, 2.0f);
    EXPECT_EQ(one.minValue, 3.0f);
    // The second point lowers minX and minValue and raises maxY, while maxValue stays at the first
    // point's 3.
    TablePoints::AppendValue(points, 2, -4.0f, 9.0f, -1.0f, 0.0f);
    one = TablePoints::Bounds(points);
    EXPECT_EQ(one.minX, -4.0f);
    EXPECT_EQ(one.maxY, 9.0f);
    EXPECT_EQ(one.minValue, -1.0f);
    EXPECT_EQ(one.maxValue, 3.0f);
    KVS::DynArrayClear(points);
}

} // namespace
