/*
 * Checks the exact-arithmetic fault records and the containers built on them, using small
 * hand-worked values. Points are built as homogeneous numerators over a weight, then truncated to
 * integers, boxed, or made into triangles and edges that are rotated, appended, toggled and
 * copied. The container tests compare a count of live memory blocks before and after, so a block
 * leaked on a normal or failing path shows up as a difference. Failures are provoked by arming an
 * allocation hook just before the call under test, and refused calls are checked for the state
 * they leave behind as well as for the exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FacetCutting.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "engine_gen1/faults/tests/FaultOracle.h"

using namespace KVG;
using faultoracle::Mpz;
using faultoracle::ToFine;

namespace {

ExactPoint3 P(int32_t x, int32_t y, int32_t z)
{
    return ToExactPoint3(IntPoint3{x, y, z});
}

ExactPoint3 Homogeneous(int64_t x, int64_t y, int64_t z, int64_t w)
{
    // The weight goes in as given, neither reduced nor checked, so callers can build unreduced
    // points such as 7/2 and points with weight zero that have no position.
    return ExactPoint3{Fine224::FromInt64(x), Fine224::FromInt64(y), Fine224::FromInt64(z), Fine192::FromInt64(w)};
}

bool Same(const ExactPoint3& a, const ExactPoint3& b)
{
    return ExactPoint3::Equals(a, b);
}

} // namespace

// Division truncates toward zero: -7/2 gives -3 and -9/2 gives -4, where flooring would give -4
// and -5. The third case scales both int32 limits by 3 over a weight of 3, so the numerators leave
// int32 while the results land exactly on its ends.
TEST(FaultRecords, ToIntPointTruncatesAndRefuses)
{
    struct Case {
        ExactPoint3 p;
        IntPoint3 want;
    } cases[] = {
        {Homogeneous(-7, 0, 0, 2), {-3, 0, 0}},
        {Homogeneous(7, -9, 11, 2), {3, -4, 5}},
        {Homogeneous(int64_t(INT32_MAX) * 3, int64_t(INT32_MIN) * 3, 0, 3), {INT32_MAX, INT32_MIN, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToIntPoint(c.p), c.want);
    EXPECT_THROW(ToIntPoint(Homogeneous(1, 1, 1, 0)), KVS::EDivisionByZero);
    EXPECT_THROW(ToIntPoint(Homogeneous(int64_t(INT32_MAX) + 1, 0, 0, 1)), EFineOverflow);
    // Twice INT32_MIN less 2, over 2, is INT32_MIN - 1: the first value below the range, placed in
    // z so that the last coordinate is range-checked too.
    EXPECT_THROW(ToIntPoint(Homogeneous(0, 0, int64_t(INT32_MIN) * 2 - 2, 2)), EFineOverflow);
    // A numerator far beyond 64 bits over a weight that brings it back in range.
    Mpz big;
    mpz_ui_pow_ui(big.get(), 10, 50);
    Mpz num;
    mpz_mul_si(num.get(), big.get(), -12345);
    // The x numerator is -12345 times 10^50 over a weight of 10^50, so the quotient is exact only
    // if the full width takes part in the division.
    const ExactPoint3 wide{ToFine<7>(num), ToFine<7>(big), ToFine<7>(big), ToFine<6>(big)};
    EXPECT_EQ(ToIntPoint(wide), (IntPoint3{-12345, 1, 1}));

    // The negative numerator matters here: widening from 128 bits must extend the sign, or -5
    // would turn into a huge positive value.
    const RationalPoint3N128 r{Fine128::FromInt64(-5), Fine128::FromInt64(6), Fine128::FromInt64(7),
                               Fine96::FromInt64(3)};
    EXPECT_TRUE(Same(ToExactPoint3(r), Homogeneous(-5, 6, 7, 3)));
}

// A point's box holds it one unit each way of its truncated coordinates; a
// point outside int32, or with no place at all, rules nothing out.
TEST(FaultRecords, CutBoxOfAPoint)
{
    struct Bounds {
        int64_t lo[3], hi[3];
    };
    static constexpr Bounds kAll{{INT64_MIN, INT64_MIN, INT64_MIN}, {INT64_MAX, INT64_MAX, INT64_MAX}};
    // The bounds are 64-bit because a box around INT32_MAX reaches one past it. In that same case
    // z is -1/3, which truncates to 0 and gets the box -1 to 1; truncation pulls values toward
    // zero from both sides, so the margin is needed in both directions.
    struct Case {
        ExactPoint3 p;
        Bounds want;
    } cases[] = {
        {Homogeneous(7, -9, 11, 2), {{2, -5, 4}, {4, -3, 6}}},
        {Homogeneous(int64_t(INT32_MAX) * 3, 0, -1, 3),
         {{int64_t(INT32_MAX) - 1, -1, -1}, {int64_t(INT32_MAX) + 1, 1, 1}}},
        {Homogeneous(int64_t(INT32_MAX) + 1, 0, 0, 1), kAll},
        {Homogeneous(0, 0, int64_t(INT32_MIN) * 2 - 2, 2), kAll},
        {Homogeneous(1, 1, 1, 0), kAll},
    };
    for (const Case& c : cases) {
        const CutBox b = CutBox::Of(c.p);
        EXPECT_EQ((std::vector<int64_t>{b.minX, b.minY, b.minZ}), (std::vector<int64_t>(c.want.lo, c.want.lo + 3)));
        EXPECT_EQ((std::vector<int64_t>{b.maxX, b.maxY, b.maxZ}), (std::vector<int64_t>(c.want.hi, c.want.hi + 3)));
    }
}

// The rotated triangle has the given edge, reversed, as its V1 to V2 side. For edge A to C the
// result is B, C, A, whose V1 to V2 side runs C to A. The edge flags turn with the vertices: B
// carried flag 2, so 2 comes first.
TEST(FaultRecords, RotateToEdge)
{
    const ExactPoint3 A = P(0, 0, 0), B = P(5, 0, 0), C = P(0, 5, 0);
    const ExactTriangle t(A, B, C, 1, 2, 3);
    const ExactTriangle same = ExactTriangle::RotateToEdge(t, ExactEdge{C, B});
    EXPECT_TRUE(Same(same.V0, A) && Same(same.V1, B) && Same(same.V2, C));
    EXPECT_EQ(same.edgeFlag[0], 1);
    EXPECT_EQ(same.edgeFlag[2], 3);
    const ExactTriangle turned = ExactTriangle::RotateToEdge(t, ExactEdge{A, C});
    EXPECT_TRUE(Same(turned.V0, B) && Same(turned.V1, C) && Same(turned.V2, A));
    EXPECT_EQ(turned.edgeFlag[0], 2);
    EXPECT_EQ(turned.edgeFlag[1], 3);
    EXPECT_EQ(turned.edgeFlag[2], 1);
    const ExactTriangle third = ExactTriangle::RotateToEdge(t, ExactEdge{B, A});
    EXPECT_TRUE(Same(third.V0, C) && Same(third.V1, A));
    EXPECT_EQ(third.edgeFlag[0], 3);
    // B to C is the triangle's own direction, not the reverse of a side, so no rotation fits and
    // the call throws.
    EXPECT_THROW(ExactTriangle::RotateToEdge(t, ExactEdge{B, C}), KVS::EInternal);
    // The same point with another weight is another stored point.
    EXPECT_THROW(ExactTriangle::RotateToEdge(t, ExactEdge{Homogeneous(0, 10, 0, 2), B}), KVS::EInternal);
    EXPECT_TRUE(t.HasReverseEdge(ExactEdge{B, A}));
    EXPECT_FALSE(t.HasReverseEdge(ExactEdge{A, B}));
}

// The expected capacities fit one growth rule: the needed count times one and a half, rounded up.
// From empty, that gives 2, 5, 9, 15 and 24 as elements 1, 3, 6, 10 and 16 arrive.
TEST(FaultContainers, AppendInsertEraseFollowTheCommonRules)
{
    FlaggedExactEdgeArray edges;
    EXPECT_EQ(edges.AppendPoints(P(0, 0, 0), P(1, 0, 0), 1), 0);
    EXPECT_EQ(edges.capacity, 2);
    for (int i = 1; i < 10; ++i)
        edges.AppendPoints(P(i, 0, 0), P(i + 1, 0, 0), 0);
    ASSERT_EQ(edges.capacity, 15);
    edges.AppendEdge(ExactEdge{P(20, 0, 0), P(21, 0, 0)}, 0);
    edges.AppendEdge(ExactEdge{P(21, 0, 0), P(22, 0, 0)}, 0);
    edges.AppendEdge(ExactEdge{P(22, 0, 0), P(23, 0, 0)}, 0);
    edges.AppendEdge(ExactEdge{P(23, 0, 0), P(24, 0, 0)}, 0);
    edges.AppendEdge(ExactEdge{P(24, 0, 0), P(25, 0, 0)}, 0);
    EXPECT_EQ(edges.count, 15);
    // The array is full here, 15 of 15, and the appended element lives in the block being
    // outgrown, so its value must survive the reallocation.
    edges.Append(edges.items[0]);
    EXPECT_EQ(edges.capacity, 24);

    // Inserting at count appends; one beyond is refused and changes nothing.
    EXPECT_EQ(edges.Insert(edges.count, ExactEdge{P(9, 9, 9), P(8, 8, 8)}, 1), 16);
    EXPECT_THROW(edges.Insert(edges.count + 1, ExactEdge{P(9, 9, 9), P(8, 8, 8)}, 1), KVS::ERange);
    EXPECT_EQ(edges.count, 17);
    // An element of the array itself inserted before its own place.
    edges.Insert(0, edges.items[16].Edge(), 1);
    EXPECT_TRUE(Same(edges.items[0].start, P(9, 9, 9)));
    EXPECT_EQ(edges.Erase(0), 0);
    EXPECT_THROW(edges.Erase(edges.count), KVS::ERange);
    EXPECT_THROW(edges.Erase(-1), KVS::ERange);
    // Erasing index 0 removed the inserted copy and brought the edge from the origin back to the
    // front; the swap then puts the edge starting at (1, 0, 0) first.
    EXPECT_EQ(edges.Swap(0, 1), 0);
    EXPECT_TRUE(Same(edges.items[0].start, P(1, 0, 0)));
    edges.Clear();

    ExactEdgeArray plain;
    // The capacity is set by hand because growth from empty steps from 9 to 15 and never stops at
    // 10. The eleventh element then needs 11 times one and a half, rounded up to 17.
    plain.capacity = 10;
    plain.items = static_cast<ExactEdge*>(KVS::MemAllocArray(10, sizeof(ExactEdge)));
    for (int i = 0; i < 10; ++i)
        plain.AppendPoints(P(i, 0, 0), P(i, 1, 0));
    plain.AppendPoints(P(10, 0, 0), P(10, 1, 0));
    EXPECT_EQ(plain.capacity, 17);
    plain.Clear();

    // At INT_MAX elements an append is refused before anything is touched.
    FlaggedExactEdgeArray full;
    // The header claims a full array with no block behind it, so the refusal has to come from the
    // count alone, before any element is read or written.
    full.count = INT32_MAX;
    full.capacity = INT32_MAX;
    EXPECT_THROW(full.AppendPoints(P(0, 0, 0), P(1, 0, 0), 0), KVS::EOverflow);
    EXPECT_EQ(full.count, INT32_MAX);
    EXPECT_EQ(full.items, nullptr);
}

// Toggle returns true when it appends the edge and false when it removes a stored reverse instead.
// The flags, 0 and 1 here, play no part in the match. Two edges in the same direction do not
// cancel, so toggling e twice keeps both and the count ends at 3.
TEST(FaultContainers, ToggleCancelsReversedEdges)
{
    FlaggedExactEdgeArray edges;
    const FlaggedExactEdge e{P(0, 0, 0), P(3, 0, 0), 0};
    const FlaggedExactEdge r{P(3, 0, 0), P(0, 0, 0), 1};
    edges.AppendPoints(P(7, 7, 7), P(8, 8, 8), 0);
    EXPECT_TRUE(edges.Toggle(e));
    EXPECT_FALSE(edges.Toggle(r));
    ASSERT_EQ(edges.count, 1);
    EXPECT_TRUE(Same(edges.items[0].start, P(7, 7, 7)));
    EXPECT_TRUE(edges.Toggle(e));
    EXPECT_TRUE(edges.Toggle(e));
    EXPECT_EQ(edges.count, 3);
    edges.Clear();
}

TEST(FaultContainers, IntRangeSortOrdersOnlyItsRange)
{
    // Short ranges take the exchange path, longer ones the partitions; the
    // sentinels either side must not move.
    const std::vector<std::vector<int32_t>> cases = {
        {},
        {4},
        {3, -1, 2, -1},
        {5, 4, 3, 2, 1},
        {2, 2, 2, 2, 2, 2, 2},
        {INT32_MAX, INT32_MIN, 0, -7, 7, INT32_MAX, 1, 1, -7},
    };
    std::mt19937 rng(11);
    std::vector<int32_t> big(300);
    // Three hundred values drawn from only 41, -20 to 20, force many duplicates through the
    // partitioning; the fixed seed repeats the same input on each run.
    for (int32_t& v : big)
        v = int32_t(rng() % 41) - 20;
    auto all = cases;
    all.push_back(big);
    for (const auto& c : all) {
        SCOPED_TRACE(c.size());
        std::vector<int32_t> items = {-99, -98};
        items.insert(items.end(), c.begin(), c.end());
        // This sentinel is lower than nearly all the test values, so a sort that treated its end
        // bound as inclusive would pull it forward.
        items.push_back(-100);
        // The range is half-open, from index 2 up to but not including size + 2; the empty case
        // therefore passes 2 and 2 and must do nothing.
        IntRange::Sort(2, int32_t(c.size()) + 2, items.data());
        std::vector<int32_t> want = c;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(std::vector<int32_t>(items.begin() + 2, items.end() - 1), want);
        EXPECT_EQ(items[0], -99);
        EXPECT_EQ(items[1], -98);
        EXPECT_EQ(items.back(), -100);
    }
}

TEST(FaultContainers, SortedIntSetAndBlocks)
{
    KVS::OwnedArray<int32_t> set;
    for (int32_t v : {5, 1, 9, 5, 3, 9, -4})
        SortedIntSet::Insert(set, v);
    ASSERT_EQ(set.count, 5);
    const int32_t want[] = {-4, 1, 3, 5, 9};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(set.items[i], want[i]);
    // INT32_MAX reports a value already present; otherwise the result is the index of the new
    // element, here 3, as 4 goes between 3 and 5.
    EXPECT_EQ(SortedIntSet::Insert(set, 3), INT32_MAX);
    EXPECT_EQ(SortedIntSet::Insert(set, 4), 3);

    const auto zeros = KVS::OwnedBlock<int32_t>::Adopt(IntArrayAllocZeroed(3));
    EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0);
    const auto bytes = KVS::OwnedBlock<uint8_t>::Adopt(ByteArrayAllocFilled(4, 7));
    EXPECT_EQ(bytes[3], 7);
    // A zero count yields null rather than an empty block, while a negative count throws.
    EXPECT_EQ(DoubleArrayAllocZeroed(0), nullptr);
    EXPECT_THROW(IntArrayAllocZeroed(-1), KVS::ERange);

    // A row table whose third row cannot be allocated frees the two before it.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    // Three allocations succeed: the table of rows and the first two rows. The fourth, for the
    // third row, fails.
    KVS::TestHooks::FailAllocationAfter(3);
    EXPECT_THROW(AllocArrayTable2D<int32_t>(4, 5), KVS::EOutOfMemory);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    RowTable<KVS::Array<int32_t>> t = AllocArrayTable2D<int32_t>(2, 3);
    // Gives one cell a block of its own, so freeing the table must release the cells' contents as
    // well as the rows; the final count would otherwise be one too high.
    KVS::AssignRepeated(t.rows[1][2], 4, 9);
    ArrayTable2D::Free(t);
    RowTable<double> d = AllocDoubleTable2DZeroed(2, 2);
    EXPECT_EQ(d.rows[1][1], 0.0);
    FreeTable2D(d);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(FaultContainers, AssignWithNegativeCountFreesFirst)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    KVS::Array<ExactTriangle> triangles;
    const ExactTriangle t = ExactTriangle::FromPoints(P(0, 0, 0), P(1, 0, 0), P(0, 1, 0));
    KVS::AssignRepeated(triangles, 3, t);
    // Unlike a refused Insert, this call does not leave the array as it was: the three old
    // elements are gone by the time it throws, so a caller that catches the exception holds an
    // empty array.
    EXPECT_THROW(KVS::AssignRepeated(triangles, -1, t), KVS::ERange);
    EXPECT_EQ(triangles.count, 0);
    EXPECT_EQ(triangles.items, nullptr);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

TEST(FacetLoops, CopiesDeeplyAndFreesEverything)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        FacetLoops loops;
        for (int l = 0; l < 3; ++l) {
            FacetLoop loop{};
            for (int e = 0; e <= l; ++e)
                AsEdgeArray(loop).AppendPoints(P(l, e, 0), P(l, e + 1, 0), uint8_t(e));
            KVS::AppendMove(loops.loops, loop);
        }
        KVS::Append(loops.facetLoopRanges, KVS::IntPair{0, 3});
        FacetLoops copy(loops);
        // Emptying the source after the copy shows that the copy owns its edges; a shared block
        // would leave loop 2 of the copy damaged.
        AsEdgeArray(loops.loops[2]).Clear();
        ASSERT_EQ(copy.loops.count, 3);
        EXPECT_EQ(copy.loops[2].count, 3);
        EXPECT_EQ(copy.loops[2].items[2].flag, 2);
        EXPECT_TRUE(Same(copy.loops[1].items[1].end, P(1, 2, 0)));
        EXPECT_EQ(copy.facetLoopRanges[0].second, 3);

        // A copy that runs out of memory part-way frees what it had built.
        const int64_t live = KVS::TestHooks::LiveBlocks();
        // The copy needs a block for the loop list, one for the ranges and one for each of the
        // three loops, so failing after two stops it midway. A constructor that throws never has
        // its object's destructor run, so the cleanup has to happen during construction.
        KVS::TestHooks::FailAllocationAfter(2);
        EXPECT_THROW(FacetLoops failed(copy), KVS::EOutOfMemory);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

        KVS::DynArray<FacetLoops> array;
        // The element is built directly in the array's slot, as a further deep copy, and
        // FacetLoopsArray::Free has to release its contents along with the array's own block.
        KVS::AppendWith(array, [&copy](FacetLoops* slot) { ::new (static_cast<void*>(slot)) FacetLoops(copy); });
        FacetLoopsArray::Free(array);
    }
    // Counted after the inner scope closes, so the destructors of both loop sets have already run.
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

// Row 0 holds the first point of each pair and row 1 the second, with one column per pair. So
// rows[0][1].x is 7, from the second pair's first point, and rows[1][0].z is 6, from the first
// pair's second point.
TEST(FaultRows, FromInputSplitsThePairs)
{
    const FaultPointPair pairs[] = {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}};
    FaultRows rows;
    FaultRows::FromInput(rows, FaultInput{pairs, 2, 1});
    EXPECT_EQ(rows.rows.rowCount, 2);
    EXPECT_EQ(rows.rows.colCount, 2);
    EXPECT_EQ(rows.rows.rows[0][1].x, 7.0f);
    EXPECT_EQ(rows.rows.rows[1][0].z, 6.0f);
    EXPECT_EQ(rows.flag, 1);
    // The rows still hold the table from the first call. The refused call leaves a null table, not
    // the old one, and Release is still called on that state.
    EXPECT_THROW(FaultRows::FromInput(rows, FaultInput{pairs, -1, 0}), KVS::ERange);
    EXPECT_EQ(rows.rows.rows, nullptr);
    rows.Release();
}
