#include "engine/solver/PackedFront.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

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

} // namespace
