/*
 * Checks the arrays, grouped lists, pointer tables and raw block helpers of base/Array.h, both for
 * their results and for what a failure leaves behind. The ArrayTest fixture compares the number of
 * live heap blocks before and after a test, so its tests must free what they build, and a missed
 * or doubled free shows up without a check of its own. FailingAllocation makes a chosen allocation
 * fail within a scope. Tests of pure arithmetic or limits, and those that count blocks themselves,
 * use plain TEST.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>
#include <vector>

#include "base/Array.h"

namespace {

using namespace KVS;

// Makes the allocation after `successes` more ones fail, for one scope.
struct FailingAllocation {
    explicit FailingAllocation(int successes) { TestHooks::FailAllocationAfter(successes); }
    // -1 switches the hook off. Doing it in the destructor keeps the failure inside its braces
    // even when an assertion leaves the test early.
    ~FailingAllocation() { TestHooks::FailAllocationAfter(-1); }
};

// Every test ends with the heap blocks it made given back.
class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override { live_ = TestHooks::LiveBlocks(); }
    void TearDown() override
    {
        // Off first, so that a setting left behind by this test cannot reach the next one.
        TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(TestHooks::LiveBlocks(), live_) << "heap blocks leaked or freed twice";
    }
    int64_t live_ = 0;
};

struct Rec {
    int64_t a;
    int32_t b;
    int32_t c;
};

// An element that owns a heap block but has no destructor, so the tests decide when the buffer is
// freed and plain copies of it are harmless. The tag tells the elements apart.
struct Owner {
    int64_t tag;
    int32_t* buffer;
};

template <class A>
std::vector<int> Contents(const A& a)
{
    return std::vector<int>(a.items, a.items + a.count);
}

// Built by Append, so the capacity follows the growth rule: two values leave it full at 2, three
// leave it at 5 with room to spare. Several tests depend on this. The caller frees the array.
DynArray<int> Filled(std::initializer_list<int> values)
{
    DynArray<int> a;
    for (int v : values)
        Append(a, v);
    return a;
}

TEST(GrowCapacity, OrdinaryStepsAndTheTop)
{
    // The ordinary results fit c + c/2 + 2 in whole numbers: 5 gives 5 + 2 + 2 = 9. For 1431655764
    // the sum would be 2147483648, one above INT32_MAX, so the result stops at INT32_MAX.
    struct Case { int32_t capacity, needed, want; };
    const Case cases[] = {
        {0, 1, 2}, {2, 3, 5}, {5, 6, 9}, {9, 10, 15}, {15, 16, 24},
        {2, 100, 100},                          // raised to the count needed
        {1431655763, 1431655764, 2147483646},   // largest ordinary result
        {1431655764, 1431655765, INT32_MAX},    // c + c/2 reaches 2147483645
        {INT32_MAX - 1, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrowCapacity(c.capacity, c.needed), c.want) << "capacity " << c.capacity;
}

TEST_F(ArrayTest, AppendGrowsByTheRuleAndReturnsTheIndex)
{
    DynArray<int> a;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Append(a, i * 3), i);
        // Records a capacity only when it changes, which leaves one entry for each growth; 24 is
        // enough for all 20 elements.
        if (capacities.empty() || capacities.back() != a.capacity)
            capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{2, 5, 9, 15, 24}));
    ASSERT_EQ(a.count, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(a.items[i], i * 3);
    DynArrayFree(a);
}

TEST_F(ArrayTest, AppendOfAnElementOfTheArrayWhileItGrows)
{
    DynArray<Rec> a;
    Append(a, Rec{7, 8, 9});
    Append(a, Rec{1, 2, 3});
    // Makes sure that the next append has to grow; with room to spare the test would miss the case
    // it is for.
    ASSERT_EQ(a.count, a.capacity);
    // The source lies in the buffer that the append replaces.
    Append(a, a.items[0]);
    // The capacity is now 5, so this append copies within the same buffer. It copies the copy of
    // the first record, hence 9 in its last field.
    Append(a, a.items[2]);
    ASSERT_EQ(a.count, 4);
    EXPECT_EQ(a.items[2].a, 7);
    EXPECT_EQ(a.items[3].c, 9);
    DynArrayFree(a);
}

TEST_F(ArrayTest, FailuresLeaveAnAppendedArrayUnchanged)
{
    DynArray<int> a = Filled({1, 2});
    int* before = a.items;
    {
        // The array is full at 2 elements, so the append needs a new buffer and meets the failure.
        FailingAllocation fail(0);
        EXPECT_THROW(Append(a, 3), EOutOfMemory);
    }
    // The hook is off again and the array still full, so here the callback throws during an append
    // that grows. The unchanged items pointer below shows that the old buffer stayed.
    EXPECT_THROW(AppendWith(a, [](int*) { throw EParam(); }), EParam);
    EXPECT_EQ(a.items, before);
    EXPECT_EQ(a.capacity, 2);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2}));
    DynArrayFree(a);
}

TEST(ArrayLimits, AppendAndInsertStopAtIntMax)
{
    int cell = 0;
    // Claims INT32_MAX elements but has room for one, so the calls must refuse before they touch
    // any element. It points at a local variable and must not be freed.
    DynArray<int> full{&cell, INT32_MAX, INT32_MAX};
    EXPECT_THROW(Append(full, 1), EOverflow);
    EXPECT_THROW(InsertAt(full, INT32_MAX, 1), EOverflow);
    EXPECT_THROW(PushFront(full, 1), EOverflow);
    EXPECT_THROW(InsertAt(full, -1, 1), ERange) << "the index test comes first";
    EXPECT_EQ(full.count, INT32_MAX);
    EXPECT_EQ(full.items, &cell);
}

TEST_F(ArrayTest, InsertAtIndexRules)
{
    DynArray<int> a = Filled({1, 2, 3});
    EXPECT_EQ(InsertAt(a, 3, 4), 3) << "at count it appends";
    // The count is 4 by now, so 4 would still append and 5 is the first index out of range.
    EXPECT_THROW(InsertAt(a, 5, 9), ERange);
    EXPECT_THROW(InsertAt(a, -1, 9), ERange);
    EXPECT_EQ(InsertAt(a, 1, 10), 1);
    EXPECT_EQ(PushFront(a, 0), 0);
    EXPECT_EQ(Contents(a), (std::vector<int>{0, 1, 10, 2, 3, 4}));
    DynArrayFree(a);
}

TEST_F(ArrayTest, InsertOfAnElementOfTheArray)
{
    // In place: the element copied has moved up one place by then.
    DynArray<int> a = Filled({10, 20, 30});
    ASSERT_GT(a.capacity, a.count);
    // Opening slot 0 moves the 20 from index 1 to index 2. A copy that read the old place
    // afterwards would insert 10.
    InsertAt(a, 0, a.items[1]);
    EXPECT_EQ(Contents(a), (std::vector<int>{20, 10, 20, 30}));
    // Growing: the old buffer is still there while the element is copied.
    ASSERT_EQ(a.count, 4);
    // Fills the array to its capacity of 5, so that the PushFront below has to grow.
    Append(a, 40);
    ASSERT_EQ(a.count, a.capacity);
    PushFront(a, a.items[4]);
    // Now there is room again, and the source at index 0 lies before the insertion point, so it
    // does not move. Together with the case above, both sides of the gap are covered.
    InsertAt(a, 3, a.items[0]);
    EXPECT_EQ(Contents(a), (std::vector<int>{40, 20, 10, 40, 20, 30, 40}));
    DynArrayFree(a);
}

TEST_F(ArrayTest, FailedInsertionMovesTheTailBack)
{
    DynArray<int> a = Filled({1, 2, 3});
    ASSERT_GT(a.capacity, a.count);
    // The callback writes 99 before it throws, so the check below fails unless the shifted tail is
    // moved back over the slot.
    EXPECT_THROW(InsertWith(a, 1, [](int* slot) { *slot = 99; throw EParam(); }), EParam);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));
    Append(a, 4);
    Append(a, 5);
    ASSERT_EQ(a.count, a.capacity);
    {
        // At 5 of 5 elements the insertion needs a new buffer, and failing to get one must leave
        // the order as it was.
        FailingAllocation fail(0);
        EXPECT_THROW(PushFront(a, 0), EOutOfMemory);
    }
    // Still full but with the hook off, so this time the callback throws in an insertion that
    // grows.
    EXPECT_THROW(InsertWith(a, 2, [](int*) { throw ERange(); }), ERange);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3, 4, 5}));
    DynArrayFree(a);
}

TEST_F(ArrayTest, MovedElementsLeaveTheirSourceEmptyOnlyOnSuccess)
{
    DynArray<Owner> a;
    Owner first{1, static_cast<int32_t*>(MemAlloc(4))};
    AppendMove(a, first);
    EXPECT_EQ(first.tag, 0);
    EXPECT_EQ(first.buffer, nullptr);

    Owner second{2, static_cast<int32_t*>(MemAlloc(4))};
    // A plain copy that remembers the buffer's address after AppendMove has emptied second. It
    // owns nothing and is not freed.
    Owner kept = second;
    AppendMove(a, second);
    // Full at 2, so the InsertMove below has to allocate and can be made to fail.
    ASSERT_EQ(a.count, a.capacity);
    Owner third{3, static_cast<int32_t*>(MemAlloc(4))};
    {
        FailingAllocation fail(0);
        EXPECT_THROW(InsertMove(a, 0, third), EOutOfMemory);
    }
    EXPECT_EQ(third.tag, 3) << "a failed move takes nothing";
    // Goes in at index 0, which pushes second from index 1 to index 2, where its buffer is looked
    // for.
    InsertMove(a, 0, third);
    EXPECT_EQ(third.buffer, nullptr);
    ASSERT_EQ(a.count, 3);
    EXPECT_EQ(a.items[0].tag, 3);
    EXPECT_EQ(a.items[2].buffer, kept.buffer);
    // Frees the three buffers through the callback and the array's own block as well; the
    // fixture's count would show either one left over.
    FreeEach(a, [](Owner& o) { MemFree(o.buffer); });
}

TEST_F(ArrayTest, AssignmentFreesFirstAndLeavesEmptyOnEveryFailure)
{
    const int source[] = {5, 6, 7, 8};
    struct Case {
        const char* what;
        std::function<void(DynArray<int>&)> assign;
    };
    // Each entry breaks an assignment in another way; the loop gives each a fresh array of three,
    // so old contents are there to be lost. The slice from 3 to 1 has a count of -2.
    const Case failures[] = {
        {"negative count", [&](DynArray<int>& a) { AssignCopy(a, -1, source); }},
        {"negative slice", [&](DynArray<int>& a) { AssignSlice(a, ArraySlice<const int>{3, 1, source}); }},
        {"negative reset", [](DynArray<int>& a) { Reset(a, -1); }},
        {"throwing source", [](DynArray<int>& a) { AssignFilled(a, 3, [](int*, int32_t) { throw EParam(); }); }},
        {"allocation", [&](DynArray<int>& a) {
             FailingAllocation fail(0);
             AssignRepeated(a, 3, 1);
         }},
    };
    for (const Case& c : failures) {
        // Not freed at the end of the loop body: the assignment must have emptied it, and the
        // fixture notices if it did not.
        DynArray<int> a = Filled({1, 2, 3});
        EXPECT_ANY_THROW(c.assign(a)) << c.what;
        EXPECT_EQ(a.items, nullptr) << c.what;
        EXPECT_EQ(a.count, 0) << c.what;
        EXPECT_EQ(a.capacity, 0) << c.what;
    }
    DynArray<int> a = Filled({1, 2, 3});
    EXPECT_THROW(AssignCopy(a, -1, source), ERange);
    EXPECT_EQ(AssignCopy(a, 0, source), 0);
    EXPECT_EQ(a.items, nullptr) << "an empty assignment allocates nothing";
}

TEST_F(ArrayTest, AssignmentFromEachSource)
{
    const int source[] = {5, 6, 7, 8};
    Array<int> a;
    EXPECT_EQ(AssignCopy(a, 3, source), 3);
    EXPECT_EQ(Contents(a), (std::vector<int>{5, 6, 7}));
    // The end of a slice is exclusive: 1 to 4 takes indices 1, 2 and 3. Each assignment here also
    // replaces the block of the one before, so a single clear at the end is enough.
    EXPECT_EQ(AssignSlice(a, ArraySlice<const int>{1, 4, source}), 3);
    EXPECT_EQ(Contents(a), (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(AssignGenerated(a, 4, [](int* slot, int32_t i) { *slot = i * i; }), 4);
    EXPECT_EQ(Contents(a), (std::vector<int>{0, 1, 4, 9}));
    EXPECT_EQ(AssignFilled(a, 2, [&source](int* items, int32_t n) { CopyRange(items, 0, n, source + 2); }), 2);
    EXPECT_EQ(Contents(a), (std::vector<int>{7, 8}));
    EXPECT_EQ(AssignRepeated(a, 3, 4), 3);
    EXPECT_EQ(Contents(a), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(Reset(a, 5), 5);
    EXPECT_EQ(a.count, 5);
    DynArrayClear(a);
    EXPECT_EQ(a.items, nullptr);

    DynArray<int> d = Filled({1, 2, 3, 4, 5});
    AssignCopy(d, 2, source);
    // Five appended values had a capacity of 5; the assignment does not keep that room.
    EXPECT_EQ(d.capacity, 2) << "a DynArray is assigned at its exact size";
    DynArrayFree(d);
}

TEST_F(ArrayTest, AssignmentFromTheArrayItself)
{
    DynArray<int> a = Filled({1, 2, 3, 4});
    // All three sources lie in the buffer being replaced, so their values must survive its
    // release. The slice gives {2, 3}, then items[1] = 3 is repeated three times, then two of
    // those are copied from index 1 on.
    AssignSlice(a, ArraySlice<int>{1, 3, a.items});
    EXPECT_EQ(Contents(a), (std::vector<int>{2, 3}));
    AssignRepeated(a, 3, a.items[1]);
    EXPECT_EQ(Contents(a), (std::vector<int>{3, 3, 3}));
    AssignCopy(a, 2, a.items + 1);
    EXPECT_EQ(Contents(a), (std::vector<int>{3, 3}));
    DynArrayFree(a);
}

TEST_F(ArrayTest, ThrowingGeneratorUndoesTheElementsBuiltLastFirst)
{
    Array<Owner> a;
    std::vector<int64_t> undone;
    auto build = [](Owner* slot, int32_t i) {
        // Elements 0, 1 and 2 exist when this throws. The undo callback must get just those, in
        // the order 2, 1, 0, and not the unbuilt slot 3.
        if (i == 3)
            throw EInternal();
        *slot = Owner{i, static_cast<int32_t*>(MemAlloc(8))};
    };
    auto undo = [&undone](Owner& o) {
        undone.push_back(o.tag);
        MemFree(o.buffer);
    };
    EXPECT_THROW(AssignGenerated(a, 5, build, undo), EInternal);
    EXPECT_EQ(undone, (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.count, 0);
}

TEST_F(ArrayTest, RawBlocksAndOwnedPointers)
{
    EXPECT_EQ(AllocBlock<int>(0), nullptr);
    EXPECT_THROW(AllocBlock<int>(-1), ERange);
    {
        FailingAllocation fail(0);
        EXPECT_THROW(AllocPointerBlock(4), EOutOfMemory);
    }
    Rec* repeated = AllocRepeated(3, Rec{1, 2, 3});
    EXPECT_EQ(repeated[2].c, 3);
    // Frees the block and returns null, so a holder can be cleared in the same statement.
    EXPECT_EQ(MemFreeZero(repeated), nullptr);

    Array<void*> blocks;
    AssignGenerated(blocks, 3, [](void** slot, int32_t) { *slot = MemAlloc(16); });
    // Frees the three blocks and the array that held their addresses.
    PtrArray::Free(blocks);
}

TEST(ArraySizes, ByteCountsThatDoNotFitFailAsAllocations)
{
    // With a 64-bit size_t the count is 2^61, and times 8 it wraps to 0. Without a check, a tiny
    // block would pass for a huge one.
    EXPECT_THROW(MemAllocArray(SIZE_MAX / 8 + 1, 8), EOutOfMemory);
    EXPECT_THROW(MemAllocArray(SIZE_MAX, 2), EOutOfMemory);
    EXPECT_THROW(MemAllocZeroed(SIZE_MAX / 8 + 1, 8), EOutOfMemory);
}

TEST(ArraySizes, ZeroedBlocksAreZeroCountedAndRefusedLikeAnyOther)
{
    const int64_t live = TestHooks::LiveBlocks();
    // Large enough to come fresh from the system, and a small one from the heap.
    for (size_t count : {size_t(3), size_t(1) << 20}) {
        auto* block = static_cast<double*>(MemAllocZeroed(count, sizeof(double)));
        EXPECT_EQ(TestHooks::LiveBlocks(), live + 1);
        EXPECT_EQ(block[0], 0.0);
        // The first and last elements stand for the whole block, which for the larger count is 8
        // MiB.
        EXPECT_EQ(block[count - 1], 0.0);
        MemFree(block);
    }
    // A count of 0 still gives a real block, which has to be freed like the others.
    void* empty = MemAllocZeroed(0, 8);
    EXPECT_NE(empty, nullptr);
    MemFree(empty);
    {
        FailingAllocation failing(0);
        EXPECT_THROW(MemAllocZeroed(4, 8), EOutOfMemory);
    }
    EXPECT_EQ(TestHooks::LiveBlocks(), live);
}

struct Tri {
    int32_t v[9];
};
using TriList = GroupedList<Tri>;

void FillTris(Tri* items, IntPair* groups, int32_t nItems, int32_t nGroups)
{
    // Item i carries i in its first number and zeros in the rest, and group g is the pair (g, 1),
    // so a misplaced entry can be recognised.
    for (int32_t i = 0; i < nItems; ++i)
        items[i] = Tri{{i}};
    for (int32_t g = 0; g < nGroups; ++g)
        groups[g] = IntPair{g, 1};
}

TEST_F(ArrayTest, GroupedListAssignment)
{
    // Pins the size of the list object, so a member added or widened fails at compile time.
    static_assert(sizeof(TriList) == 40);
    TriList list;
    list.Assign(5, 2, [](Tri* items, IntPair* groups) { FillTris(items, groups, 5, 2); });
    EXPECT_EQ(list.itemCount, 5);
    EXPECT_EQ(list.groups[1].first, 1);

    list.Assign(5, 0, [](Tri*, IntPair*) { ADD_FAILURE() << "no source call without groups"; });
    EXPECT_EQ(list.items, nullptr) << "5 items and 0 groups end empty";
    EXPECT_EQ(list.itemCount, 0);
    EXPECT_EQ(list.groups, nullptr);

    // Filled again, so that the negative count has old contents to release.
    list.Assign(2, 1, [](Tri* items, IntPair* groups) { FillTris(items, groups, 2, 1); });
    EXPECT_THROW(list.Assign(-1, 1, [](Tri*, IntPair*) {}), ERange);
    EXPECT_EQ(list.itemCount, 0);

    // Either allocation failing, or the source throwing, frees both new buffers.
    for (int successes : {0, 1}) {
        // 0 makes the first of the two allocations fail; 1 lets the first succeed and fails the
        // second, when a buffer already exists.
        FailingAllocation fail(successes);
        EXPECT_THROW(list.Assign(3, 1, [](Tri*, IntPair*) {}), EOutOfMemory);
    }
    EXPECT_THROW(list.Assign(3, 1, [](Tri*, IntPair*) { throw EParam(); }), EParam);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.groupCount, 0);

    auto* heapList = static_cast<TriList*>(MemAlloc(sizeof(TriList)));
    *heapList = TriList{};
    heapList->Assign(1, 1, [](Tri* items, IntPair* groups) { FillTris(items, groups, 1, 1); });
    // Releases the list's two buffers and, with 1, the block of the list itself, so no MemFree
    // follows.
    TriList::DeletingDtor(heapList, 1);
}

TEST_F(ArrayTest, GroupedListArrayReleasesWhatItMadeOnFailure)
{
    DynArray<TriList> lists;
    // List i gets i + 1 items, and the callback throws at index 2. An assignment of 2 never
    // reaches that; one of 4 fails with two lists already built.
    auto make = [](TriList* slot, int32_t i) {
        if (i == 2)
            throw EOverflow();
        ::new (slot) TriList{};
        slot->Assign(i + 1, 1, [i](Tri* items, IntPair* groups) { FillTris(items, groups, i + 1, 1); });
    };
    GroupedListArray::Assign(lists, 2, make);
    EXPECT_EQ(lists.count, 2);
    EXPECT_EQ(lists.items[1].itemCount, 2);
    // A failed assignment frees the old lists and those made before the throw.
    EXPECT_THROW(GroupedListArray::Assign(lists, 4, make), EOverflow);
    EXPECT_EQ(lists.items, nullptr);
    // Assigned once more to show that the array is usable after the failure, and to give Clear
    // something to free.
    GroupedListArray::Assign(lists, 2, make);
    GroupedListArray::Clear(lists);
    EXPECT_EQ(lists.count, 0);
}

TEST_F(ArrayTest, PointerTableFreesEveryCellAndRow)
{
    {
        PointerTable2D table;
        table.rowCount = 3;
        table.colCount = 2;
        table.rows = static_cast<void***>(MemAlloc(3 * sizeof(void**)));
        for (int r = 0; r < 3; ++r) {
            table.rows[r] = AllocPointerBlock(2);
            // One cell stays null, so freeing has to cope with gaps. The table's destructor
            // releases the cells, the rows and the row array at the closing brace.
            for (int c = 0; c < 2; ++c)
                table.rows[r][c] = (r == 1 && c == 0) ? nullptr : MemAlloc(24);
        }
    }
    // Destroyed without ever getting rows, which must do nothing.
    PointerTable2D empty;
}

TEST_F(ArrayTest, RandomColourTableFollowsTheRuntimeGenerator)
{
    // A fresh thread starts the generator at its first state: 41, 18467, 6334, 26500.
    DynArray<Colour4F> colours;
    // The runtime keeps the state of rand per thread, so earlier calls on the test's own thread
    // cannot shift the sequence.
    std::thread([&colours] { DynArray16::Assign(colours, 2); }).join();
    ASSERT_EQ(colours.count, 2);
    EXPECT_EQ(colours.capacity, 2);
    // Of each pair of numbers the first goes to index 2 and the second to index 1, divided by
    // 32767, the runtime's RAND_MAX; indices 0 and 3 stay at 1.
    const float want[2][4] = {{1.0f, 18467 / 32767.0f, 41 / 32767.0f, 1.0f},
                              {1.0f, 26500 / 32767.0f, 6334 / 32767.0f, 1.0f}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(colours.items[i].c[k], want[i][k]) << i << "," << k;
    DynArrayFree(colours);
}

} // namespace
