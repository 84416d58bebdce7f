#include "engine/solver/PackedFront.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "platform/win/Kernel.h"

namespace {

// The heap's bytes in use, mapped blocks of its own included.
size_t HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The sanitizers' allocators keep no glibc arenas to look into.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// A large free makes glibc take blocks up to its size from the arenas from
// then on; the solver's large blocks must stay outside them anyway, where
// what a job frees goes back to the system at once.
TEST(AlignedBlocks, LargeBlocksStayOutOfTheHeapWhateverWasFreedBefore)
{
    std::free(std::malloc(size_t(24) << 20));
    const struct Case {
        uint64_t doubles;
        size_t align;
        bool zeroed;
        bool inHeap;
    } cases[] = {
        {1000, 32, true, true},        // 8 KB
        {30000, 64, false, true},      // 240 KB, under the line with its header
        {32768, 32, true, false},      // 256 KB
        {3 << 17, 16, false, false},   // 3 MB
        {(5 << 17) + 3, 32, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doubles);
        const size_t before = HeapBytes();
        const uint64_t mappedBefore = AlignedBlocksMappedBytes();
        double* p = c.zeroed ? AllocAlignedZeroed(c.doubles, c.align) : AllocAlignedDoubles(c.doubles, c.align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
        const size_t grown = HeapBytes() - before;
        const uint64_t mapped = AlignedBlocksMappedBytes() - mappedBefore;
        if (c.inHeap) {
            EXPECT_GE(grown, c.doubles * sizeof(double));
            EXPECT_EQ(mapped, 0u);
        } else {
            EXPECT_LT(grown, size_t(4096));
            EXPECT_GE(mapped, c.doubles * sizeof(double));
            EXPECT_LT(mapped, c.doubles * sizeof(double) + 8192);
        }
        bool zero = true;
        for (uint64_t i = 0; i < c.doubles; ++i)
            zero = zero && (!c.zeroed || p[i] == 0.0);
        EXPECT_TRUE(zero);
        p[0] = 1.5;
        p[c.doubles - 1] = -2.5;
        EXPECT_EQ(p[0] + p[c.doubles - 1], -1.0);
        AlignedFreeDoubles(p);
        EXPECT_LE(HeapBytes(), before + 4096);
        EXPECT_EQ(AlignedBlocksMappedBytes(), mappedBefore);
    }
}
#endif

// Whether every page of [p, p + bytes) is mapped in this process: mincore
// refuses a range with a hole.
bool Mapped(const void* p, size_t bytes)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095);
    const size_t length = reinterpret_cast<uintptr_t>(p) + bytes - first;
    std::vector<unsigned char> pages(length / 4096 + 1);
    return mincore(reinterpret_cast<void*>(first), length, pages.data()) == 0;
}

// Holds the releaser for a test and lets it go however the test ends.
struct HeldReleases {
    HeldReleases() { AlignedBlocksForTest::HoldReleases(true); }
    ~HeldReleases() { Release(); }
    void Release() { AlignedBlocksForTest::HoldReleases(false); }
};

TEST(AlignedBlocks, HandedOverBlocksGoBackOnTheReleaserAndAllOfThem)
{
    const uint64_t mappedBefore = AlignedBlocksMappedBytes();
    const size_t heapBefore = HeapBytes();
    const uint64_t bigDoubles = 3 << 17, oddDoubles = (5 << 17) + 3;
    double* big = AllocAlignedZeroed(bigDoubles, 32);
    double* odd = AllocAlignedDoubles(oddDoubles, 16);
    double* small = AllocAlignedZeroed(1000, 32);
    ASSERT_TRUE(big && odd && small);
    big[bigDoubles - 1] = odd[oddDoubles - 1] = small[999] = 1.0;
    const uint64_t mapped = AlignedBlocksMappedBytes() - mappedBefore;
    ASSERT_GE(mapped, (bigDoubles + oddDoubles) * sizeof(double));

    HeldReleases held;
    AlignedReleaseBatch batch;
    batch.Add(big);
    batch.Add(nullptr);
    batch.Add(small);
    batch.Add(odd);
    EXPECT_EQ(AlignedBlocksPendingBytes(), 0u) << "nothing goes before the batch is handed over";
    batch.Hand();
    // Handed over, not yet given back: the caller did not wait for it.
    EXPECT_EQ(AlignedBlocksPendingBytes(), mapped);
    EXPECT_TRUE(Mapped(big, bigDoubles * sizeof(double)));
    EXPECT_TRUE(Mapped(odd, oddDoubles * sizeof(double)));

    held.Release();
    WaitForPendingReleases();
    EXPECT_EQ(AlignedBlocksPendingBytes(), 0u);
    EXPECT_EQ(AlignedBlocksMappedBytes(), mappedBefore);
    // Really unmapped, not only counted out; the heap block freed too.
    EXPECT_FALSE(Mapped(big, bigDoubles * sizeof(double)));
    EXPECT_FALSE(Mapped(odd, oddDoubles * sizeof(double)));
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(HeapBytes(), heapBefore + 4096);
#endif
    (void)heapBefore;
}

// The heap blocks are the runtime heap's: a test's refusal reaches them (the
// row is left empty), they count as live while held, and one handed to the
// releaser is counted out at the hand-over, however late the releaser gives
// it back. A mapped block is no heap block and never counts.
TEST(AlignedBlocks, HeapBlocksAreRuntimeBlocksUntilHandedOver)
{
    using KVS::TestHooks::LiveBlocks;
    const int64_t live = LiveBlocks();
    AlignedRow row;
    row.Resize(10, 32);
    EXPECT_EQ(LiveBlocks() - live, 1);
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(row.Resize(500, 32), KVS::EOutOfMemory);
    EXPECT_EQ(row.data, nullptr);
    EXPECT_EQ(row.count, 0u);
    EXPECT_EQ(LiveBlocks(), live) << "the old block went first";
    row.Resize(500, 32);
    ASSERT_NE(row.data, nullptr);
    row.data[499] = 3.5;
    const uint64_t bigDoubles = 3 << 17;
    double* big = AllocAlignedDoubles(bigDoubles, 32);
    ASSERT_NE(big, nullptr);
    big[bigDoubles - 1] = 1.0;
    EXPECT_EQ(LiveBlocks() - live, 1);

    HeldReleases held;
    AlignedReleaseBatch batch;
    row.HandTo(batch);
    batch.Add(big);
    EXPECT_EQ(LiveBlocks(), live) << "the releaser's from the hand-over";
    batch.Hand();
    EXPECT_EQ(LiveBlocks(), live);
    held.Release();
    WaitForPendingReleases();
    EXPECT_EQ(LiveBlocks(), live);
}

// While blocks handed over are pending, a new block of either kind waits
// for them (the next solve must not hold the last one's tree beside its
// own), and so does a reading of the mapped bytes.
TEST(AlignedBlocks, WhatComesAfterAHandOverWaitsUntilItIsBack)
{
    const uint64_t mappedBefore = AlignedBlocksMappedBytes();
    struct Case {
        const char* name;
        std::function<uint64_t()> act; // on a thread of its own
        std::function<void(uint64_t)> check;
    } cases[] = {
        {"a heap block",
         [] {
             double* p = AllocAlignedZeroed(100, 32);
             const uint64_t pending = AlignedBlocksPendingBytes();
             AlignedFreeDoubles(p);
             return pending;
         },
         [](uint64_t pending) { EXPECT_EQ(pending, 0u); }},
        {"a mapped block",
         [] {
             double* p = AllocAlignedDoubles(1 << 18, 64);
             const uint64_t pending = AlignedBlocksPendingBytes();
             AlignedFreeDoubles(p);
             return pending;
         },
         [](uint64_t pending) { EXPECT_EQ(pending, 0u); }},
        {"the mapped bytes", [] { return AlignedBlocksMappedBytes(); },
         [mappedBefore](uint64_t read) { EXPECT_EQ(read, mappedBefore); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldReleases held;
        AlignedReleaseBatch().Add(AllocAlignedDoubles(1 << 19, 32));
        ASSERT_GT(AlignedBlocksPendingBytes(), 0u);
        std::atomic<bool> done{false};
        uint64_t result = 0;
        std::thread other([&] {
            result = c.act();
            done = true;
        });
        // Until the other thread waits or, wrongly, has gone on.
        for (int i = 0; i < 20000 && !done && AlignedBlocksForTest::ReleaseWaiters() == 0; ++i)
            Sleep(1);
        EXPECT_FALSE(done) << "went on while the releases were pending";
        EXPECT_EQ(AlignedBlocksForTest::ReleaseWaiters(), 1);
        held.Release();
        other.join();
        c.check(result);
        EXPECT_EQ(AlignedBlocksForTest::ReleaseWaiters(), 0);
    }
    EXPECT_EQ(AlignedBlocksMappedBytes(), mappedBefore);
}

// The owners of these blocks are the family's (base/Owned.h): copying them
// does not compile, a move cannot throw.
template <class O>
constexpr bool kMoveOnly = !std::is_copy_constructible_v<O> && !std::is_copy_assignable_v<O> &&
                           std::is_nothrow_move_constructible_v<O> && std::is_nothrow_move_assignable_v<O>;
static_assert(kMoveOnly<AlignedRow>);
static_assert(kMoveOnly<AlignedRowArray>);
static_assert(kMoveOnly<AlignedDoubleArray>);
static_assert(kMoveOnly<AlignedRowSet>);
static_assert(kMoveOnly<AlignedReleaseBatch>);
// The table's plain record stays one (the table moves it bitwise), and no
// owner gives one up by a copy.
static_assert(std::is_trivially_copyable_v<DoubleRow>);
static_assert(!std::is_constructible_v<DoubleRow, const AlignedRow&> &&
              !std::is_constructible_v<DoubleRow, AlignedRow&&>);

// A moved owner is empty and the block goes once, with its last holder; a
// move onto an owner frees what that one held. Mapped blocks (of distinct
// sizes) show it in the mapped bytes.
TEST(AlignedBlocks, AMoveHandsTheBlocksOverAndTheTargetsOldOnesGo)
{
    WaitForPendingReleases();
    const uint64_t before = AlignedBlocksMappedBytes();
    const uint64_t a = 3 << 15, b = (5 << 15) + 7; // 768 KB and 1.25 MB
    const auto grown = [&] { return AlignedBlocksMappedBytes() - before; };
    {
        AlignedRow first, second;
        first.Resize(a, 32);
        second.Resize(b, 32);
        double* const kept = first.data;
        kept[a - 1] = 2.5;
        const uint64_t both = grown();
        ASSERT_GE(both, (a + b) * sizeof(double));
        second = std::move(first);
        EXPECT_TRUE(first.data == nullptr && first.count == 0);
        EXPECT_EQ(second.data, kept);
        EXPECT_EQ(second.count, a);
        EXPECT_LT(grown(), both - b * sizeof(double) + 8192);
        AlignedRow third(std::move(second));
        EXPECT_TRUE(second.data == nullptr && second.count == 0);
        EXPECT_EQ(third.data[a - 1], 2.5);
    }
    EXPECT_EQ(grown(), 0u);
    {
        AlignedRowSet set, other;
        set.Reset(3, int32_t(a), 32, true);
        other.Reset(2, int32_t(b), 16, false);
        double* const row2 = set.rows[2];
        other = std::move(set);
        EXPECT_TRUE(set.rows == nullptr && set.rowCount == 0 && set.length == 0);
        EXPECT_EQ(other.rows[2], row2);
        EXPECT_EQ(other.rowCount, 3);
        EXPECT_EQ(other.length, int32_t(a));
        EXPECT_LT(grown(), 3 * a * sizeof(double) + 3 * 8192);

        AlignedRowArray rows;
        const int32_t slot = rows.AppendEmpty();
        rows.items[slot].Reset(int32_t(b), 32);
        rows.AppendEmpty();
        AlignedRowArray moved(std::move(rows));
        EXPECT_TRUE(rows.items == nullptr && rows.count == 0 && rows.capacity == 0);
        EXPECT_EQ(moved.count, 2);
        EXPECT_EQ(moved.items[0].length, int32_t(b));

        AlignedDoubleArray values, taken;
        for (int32_t i = 0; i < 37; ++i)
            values.Append(0.5 * i - 3, 32);
        taken.Append(9.0, 32);
        taken = std::move(values);
        EXPECT_TRUE(values.items == nullptr && values.count == 0 && values.capacity == 0);
        ASSERT_EQ(taken.count, 37);
        EXPECT_EQ(taken.items[36], 15.0);
    }
    EXPECT_EQ(grown(), 0u);
    {
        // A batch moved before it is handed over hands its blocks over once.
        double* const block = AllocAlignedZeroed(b, 32);
        const uint64_t mapped = grown();
        HeldReleases held;
        AlignedReleaseBatch batch;
        batch.Add(block);
        AlignedReleaseBatch moved(std::move(batch));
        batch.Hand();
        EXPECT_EQ(AlignedBlocksPendingBytes(), 0u);
        moved.Hand();
        EXPECT_EQ(AlignedBlocksPendingBytes(), mapped);
        held.Release();
        WaitForPendingReleases();
    }
    EXPECT_EQ(grown(), 0u);
}

} // namespace
