/*
 * Exercises the allocators, shared tables, resizable holders and growing arrays that own raw
 * blocks. The fixture compares the count of live blocks before and after a test, so a leaked block
 * fails the test even where its body asserts nothing about it. The allocation hook makes a chosen
 * allocation fail, which drives the clean-up paths. Ownership is manual here: a test has to free
 * or release what it still holds at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/spline/Containers.h"

namespace {

using KVS::TestHooks::FailAllocationAfter;
using KVS::TestHooks::LiveBlocks;

// Every test leaves the heap as it found it.
class ContainersTest : public ::testing::Test {
protected:
    // The hook is disarmed first, so that a countdown a test did not use up cannot fail an
    // allocation in a later test.
    void TearDown() override
    {
        FailAllocationAfter(-1);
        EXPECT_EQ(LiveBlocks(), before_);
    }
    // Read while the fixture object is constructed, which gtest does anew for each test, so blocks
    // alive earlier do not count against it.
    int64_t before_ = LiveBlocks();
};

TEST_F(ContainersTest, RowTablesFillAndUndoAFailedRow)
{
    int32_t** t = AllocTable2DFilledInts(3, 4, -7);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(t[i][j], -7);
    FreeRows(t, 3);
    double** d = AllocTable2DFilledDoublesFromFloat(2, 2, 0.1f);
    // The fill value is widened from float, so the cell holds double(0.1f), which differs from the
    // double 0.1.
    EXPECT_EQ(d[1][1], double(0.1f));
    FreeRows(d, 2);
    // Zero rows: a row array with no rows.
    int32_t** empty = AllocTable2DFilledInts(0, 5, 1);
    EXPECT_NE(empty, nullptr);
    FreeRows(empty, 0);
    // The row array, two rows, then a failure: all of it is given back.
    FailAllocationAfter(3);
    // Three allocations succeed and the fourth throws; the caller gets no pointer to free, so the
    // allocator has to undo its own work.
    EXPECT_THROW(AllocJaggedZeroed(5, 5), KVS::EOutOfMemory);
}

TEST_F(ContainersTest, SizesBeyondMemoryAreRefusedBeforeAllocating)
{
    EXPECT_THROW(AllocTable2D8<double>(INT32_MAX, INT32_MAX), KVS::EOutOfMemory);
    EXPECT_THROW(AllocTable2D48<>(1 << 20, 1 << 20), KVS::EOutOfMemory);
    EXPECT_THROW(AllocTable3D8<double>(1 << 16, 1 << 14, 1 << 14), KVS::EOutOfMemory);
    // The allocators report a negative size as out of memory, whereas Init and Resize below report
    // it as a range error.
    EXPECT_THROW(DoubleArrayAllocZeroed(-1), KVS::EOutOfMemory);
    EXPECT_THROW(AllocJaggedBytes(-2, 3), KVS::EOutOfMemory);
    // 2^62 elements of 8 bytes are 2^65 bytes, beyond 64 bits, so the product has to be checked
    // before it is formed.
    EXPECT_THROW(CheckedBlockBytes(int64_t(1) << 62, 8), KVS::EOutOfMemory);
    EXPECT_EQ(CheckedBlockBytes(1000, 8), 8000u);
}

TEST_F(ContainersTest, ThreeLevelTablesFreeWhatTheyMadeOnFailure)
{
    double*** t = AllocTable3D8<double>(3, 2, 4);
    t[2][1][3] = 5;
    FreeTable3D(t, 3, 2);
    // Outer block, first table (3 blocks), second table's row array, then fail.
    FailAllocationAfter(5);
    EXPECT_THROW(AllocTable3DChecked<float>(3, 2, 4), KVS::EOutOfMemory);
    EXPECT_EQ(FreeTable3D(nullptr, 3, 2), nullptr);
}

TEST_F(ContainersTest, SharedTablesCountTheirHolders)
{
    SharedTable2DD a;
    // Zero rows still allocate the holder count, and the column count is stored as 0 although 5
    // was asked for. Release is needed even for this empty table.
    a.Init(0, 5, 1.0);
    ASSERT_NE(a.refCount, nullptr);
    EXPECT_EQ(*a.refCount, 1);
    EXPECT_EQ(a.rows, nullptr);
    EXPECT_EQ(a.rowCount, 0);
    EXPECT_EQ(a.colCount, 0);
    a.Release();

    SharedTable2DF f;
    f.Init(2, 3, 2.5f);
    SharedTable2DF g = f.Share();
    EXPECT_EQ(*f.refCount, 2);
    EXPECT_EQ(g.At(1, 2), 2.5f);
    // Releasing one holder clears its own pointers and lowers the common count; the cells stay
    // readable through g until the last release.
    f.Release();
    EXPECT_EQ(f.rows, nullptr);
    EXPECT_EQ(*g.refCount, 1);
    EXPECT_EQ(g.At(0, 0), 2.5f);
    g.Release();

    SharedTable2DD bad;
    EXPECT_THROW(bad.Init(-1, 3, 0), KVS::ERange);
    // Count block, row array, then the first row fails: the count block goes too.
    FailAllocationAfter(2);
    EXPECT_THROW(bad.Init(2, 2, 0), KVS::EOutOfMemory);
}

TEST_F(ContainersTest, ResizesEmptyFirstThenRefuseNegativeSizes)
{
    ByteArray bytes;
    bytes.Resize(5);
    EXPECT_EQ(bytes.count, 5);
    EXPECT_EQ(bytes.bytes[4], 0);
    // The old block is given up before the size is checked, so a refused resize leaves the array
    // empty and not with its five bytes.
    EXPECT_THROW(bytes.Resize(-1), KVS::ERange);
    EXPECT_EQ(bytes.bytes, nullptr);
    EXPECT_EQ(bytes.count, 0);

    ByteTable2D table;
    table.Resize(2, 3);
    EXPECT_EQ(table.rows[1][2], 0);
    table.Resize(4, 0);
    // No columns means no row array either, unlike the zero-row table of AllocTable2DFilledInts,
    // which is not null.
    EXPECT_EQ(table.rows, nullptr);
    EXPECT_THROW(table.Resize(-1, 2), KVS::ERange);

    ArrayOfArrays arrays;
    arrays.Resize(3);
    arrays.items[1].items = KVS::MemAlloc(16);
    arrays.items[1].count = 2;
    arrays.Resize(1); // the inner block goes with the old contents
    EXPECT_EQ(arrays.items[0].items, nullptr);
    arrays.Free();
}

TEST_F(ContainersTest, IndexedTableAssignsTogetherOrNotAtAll)
{
    IndexedTable t;
    bool called = false;
    // With zero rows the seven items are not allocated either, and the callback is skipped, so a
    // filler never sees an empty half.
    t.AssignFromSource<int32_t, int64_t>(7, 0, 4, [&](int32_t*, int64_t**) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(t.items, nullptr);
    EXPECT_EQ(t.rows, nullptr);

    t.AssignFromSource<int32_t, int64_t>(3, 2, 2, [](int32_t* items, int64_t** rows) {
        for (int k = 0; k < 3; ++k)
            items[k] = 10 + k;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                rows[i][j] = i * 2 + j;
    });
    EXPECT_EQ(t.itemCount, 3);
    EXPECT_EQ(static_cast<int32_t*>(t.items)[2], 12);
    EXPECT_EQ(static_cast<int64_t**>(static_cast<void*>(t.rows))[1][1], 3);

    auto failing = [](int32_t*, int64_t**) { throw KVS::EParam(); };
    // The table held three items and two rows from the call above. A filler that throws leaves it
    // empty: the old contents are not restored.
    EXPECT_THROW((t.AssignFromSource<int32_t, int64_t>(3, 2, 2, failing)), KVS::EParam);
    EXPECT_EQ(t.items, nullptr);
    EXPECT_EQ(t.rowCount, 0);

    // An array of such records is destroyed whole.
    auto* records = static_cast<IndexedTable*>(AllocZeroedBytes(2 * sizeof(IndexedTable)));
    // Only the second record is filled; the first stays zeroed and has to pass through destruction
    // as an empty one.
    records[1].AssignFromSource<double, double>(2, 1, 3, [](double*, double**) {});
    IndexedTableArray holder{records, 2};
    // The holder itself is on the stack, so what gets freed is the record array and the blocks its
    // records own.
    DestroyBufferTableArrayHeld(&holder);
}

TEST_F(ContainersTest, PointerAndGridArraysFreeEveryBlock)
{
    auto* entries = static_cast<PointerTableEntry*>(AllocZeroedBytes(2 * sizeof(PointerTableEntry)));
    void*** table = AllocTable2D8<void*>(2, 2);
    // Cells (0, 1) and (1, 0) own a block and the other two are null, so destruction meets both
    // kinds.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            table[i][j] = (i + j) % 2 ? KVS::MemAlloc(8) : nullptr;
    entries[0] = {table, 2, 2, 0};
    PointerTableArray tables{entries, 2};
    PointerTableArray::Destroy(&tables);

    auto* grids = static_cast<GridArrayEntry*>(AllocZeroedBytes(2 * sizeof(GridArrayEntry)));
    grids[0] = {reinterpret_cast<void**>(AllocTable2D8<double>(3, 2)), 3};
    GridArray held{grids, 2};
    DestroyGridArrayHeld(&held);
    GridArray none;
    DestroyGridArrayHeld(&none);
}

TEST_F(ContainersTest, AppendsGrowByTheArrayRule)
{
    // The capacities asserted here fit the rule old * 3 / 2 + 2 in integers: 0, 2, 5, 9, 15, 24.
    KVS::DynArray<double> values;
    DoubleArray::Append(values, 1);
    EXPECT_EQ(values.capacity, 2);
    while (values.count < 10)
        DoubleArray::Append(values, values.count);
    ASSERT_EQ(values.capacity, 15);
    while (values.count < 15)
        DoubleArray::Append(values, values.count);
    // Append returns the index of the new element, here 15, the sixteenth.
    EXPECT_EQ(DoubleArray::Append(values, 99), 15);
    EXPECT_EQ(values.capacity, 24);
    EXPECT_EQ(values[15], 99);
    // A failed growth keeps the array as it was.
    while (values.count < values.capacity)
        DoubleArray::Append(values, 0);
    const double* block = values.items;
    // The array is full at 24 of 24, so the next append has to allocate and meets the failure.
    FailAllocationAfter(0);
    EXPECT_THROW(DoubleArray::Append(values, 1), KVS::EOutOfMemory);
    EXPECT_EQ(values.items, block);
    EXPECT_EQ(values.count, 24);
    FreeDynArray(values);

    KVS::DynArray<CellPoint> points;
    CellPointArrayF::Append(points, {2, -1}, 0.5, 1.5, 0.1f, 1);
    EXPECT_EQ(points[0].value, double(0.1f));
    EXPECT_EQ(points[0].cell, (CellPair{2, -1}));
    FreeDynArray(points);

    KVS::DynArray<DataItem104> items;
    DataItemArray104::Append(items, {1, 2}, 7, 3.5, 0.25f, 1);
    EXPECT_EQ(items[0].index, 7);
    EXPECT_EQ(items[0].weight, 0.25);
    EXPECT_EQ(items[0].payload[63], 0);
    FreeDynArray(items);
}

TEST_F(ContainersTest, PairOfArraysCopiesBothOrNeither)
{
    struct Sixteen {
        double a, b;
    };
    Sixteen first[3] = {{1, 2}, {3, 4}, {5, 6}};
    int64_t second[3] = {7, 8, 9};
    PairOfArrays p;
    // The slice starts at element 1, so the two copied items are {3, 4} and {5, 6}.
    p.Resize(KVS::ArraySlice<Sixteen>{1, 3, first}, 2, KVS::ArraySlice<int64_t>{0, 3, second}, 3);
    EXPECT_EQ(static_cast<Sixteen*>(p.first)[0].a, 3);
    EXPECT_EQ(static_cast<int64_t*>(p.second)[2], 9);
    // A zero count for one array empties both, so the earlier copies are freed and the test needs
    // no further clean-up.
    p.Resize(KVS::ArraySlice<Sixteen>{0, 3, first}, 3, KVS::ArraySlice<int64_t>{0, 0, second}, 0);
    EXPECT_EQ(p.first, nullptr);
    EXPECT_EQ(p.count1, 0);
    EXPECT_THROW(p.Resize(KVS::ArraySlice<Sixteen>{}, -1, KVS::ArraySlice<int64_t>{0, 3, second}, 1), KVS::ERange);
}

TEST_F(ContainersTest, LimitPresenceMask)
{
    const double inf = std::numeric_limits<double>::infinity();
    double firstBounds[2] = {-inf, 1};
    double secondBounds[2] = {3, std::numeric_limits<double>::quiet_NaN()};
    const KVS::Array<double> a{firstBounds, 2}, b{secondBounds, 2}, none{};
    // Bit 1 marks a limit in the first array, bit 2 one in the second, and 4 comes with either.
    // Index 0 has -inf, which counts as no limit, and 3, giving 2 + 4. At index 1 the NaN does
    // count as a limit.
    EXPECT_EQ(LimitPresenceMask(a, b, 0), 2 + 4);
    EXPECT_EQ(LimitPresenceMask(a, b, 1), 1 + 2 + 4);
    EXPECT_EQ(LimitPresenceMask(none, none, 0), 0);
    EXPECT_EQ(LimitPresenceMask(a, none, 1), 1 + 4);
}

} // namespace
