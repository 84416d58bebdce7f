#include "engine/solver/PackedFront.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>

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

} // namespace
