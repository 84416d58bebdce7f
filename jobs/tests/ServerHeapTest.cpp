#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "jobs/JobControlServer.h"

namespace {

// The sanitizers' allocators keep no glibc arenas to look into.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// After a large free glibc would take blocks of up to that size from its
// arenas; in a server a block of a megabyte or more is mapped for itself
// all the same, and one below that line still comes from the arenas.
TEST(ServerHeap, LargeBlocksAreMappedWhateverWasFreedBefore)
{
    SetServerHeapPolicy();
    std::free(std::malloc(size_t(24) << 20));
    const struct Case {
        size_t bytes;
        bool mapped;
    } cases[] = {{size_t(3) << 20, true}, {size_t(1) << 20, true}, {size_t(900) << 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const struct mallinfo2 before = mallinfo2();
        void* block = std::malloc(c.bytes);
        ASSERT_NE(block, nullptr);
        const struct mallinfo2 after = mallinfo2();
        std::free(block);
        EXPECT_EQ(after.hblkhd - before.hblkhd >= c.bytes, c.mapped);
        EXPECT_EQ(after.uordblks - before.uordblks >= c.bytes, !c.mapped);
    }
}
#endif

} // namespace
