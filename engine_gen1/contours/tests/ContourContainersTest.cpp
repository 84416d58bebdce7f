/*
 * Checks what appending to the polyline and point pair arrays copies, which index it returns, how
 * capacity grows and what a failed append leaves behind. Failures are injected through
 * KVS::TestHooks, whose count of live blocks then shows whether anything leaked. The polyline
 * lists are plain arrays that each test empties with PolylineList::Clear, while the pair array
 * owns its block.
 */
#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/contours/ContourContainers.h"

namespace {

TEST(PolylineList, AppendCopiesPointsAndKeepsEmptyViewsEmpty)
{
    KVS::DynArray<Polyline> list{};
    Point2F source[3] = {{1, 2}, {3, 4}, {5, 6}};
    EXPECT_EQ(PolylineList::AppendFromDeque(list, {source, 3}), 0);
    EXPECT_EQ(PolylineList::AppendFromDeque(list, {nullptr, 0}), 1);
    source[0].x = 99; // the list holds its own copy
    ASSERT_EQ(list.count, 2);
    ASSERT_EQ(list[0].count, 3);
    EXPECT_NE(list[0].items, source);
    EXPECT_EQ(list[0][0].x, 1);
    EXPECT_EQ(list[0][2].y, 6);
    EXPECT_EQ(list[1].items, nullptr);
    EXPECT_EQ(list[1].count, 0);
    // A negative count must be refused before the list changes, so the count is still 2
    // afterwards.
    EXPECT_THROW(PolylineList::AppendFromDeque(list, {source, -1}), KVS::ERange);
    EXPECT_EQ(list.count, 2);
    PolylineList::Clear(list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
}

TEST(PolylineList, FailedAllocationLeavesListUnchanged)
{
    // Taken before the first append, so the final comparison also covers the third append's point
    // copy, which must be freed when the list cannot grow.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    KVS::DynArray<Polyline> list{};
    Point2F p[1] = {{1, 1}};
    PolylineList::AppendFromDeque(list, {p, 1});
    PolylineList::AppendFromDeque(list, {p, 1}); // capacity 2 is now full
    // The copy succeeds, the grown list does not.
    KVS::TestHooks::FailAllocationAfter(1);
    EXPECT_THROW(PolylineList::AppendFromDeque(list, {p, 1}), KVS::EOutOfMemory);
    EXPECT_EQ(list.count, 2);
    PolylineList::Clear(list);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST(PointPairArray, AppendGrowsAsEveryArray)
{
    KVS::OwnedArray<PointPair> pairs;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PointPairArray::Append(pairs, {float(i), 0}, {0, float(i)}), i);
    // The third pair outgrows a capacity of 2; the next size is 5.
    EXPECT_EQ(pairs.capacity, 5);
    EXPECT_EQ(pairs[2].first.x, 2);
    EXPECT_EQ(pairs[2].second.y, 2);
}

} // namespace
