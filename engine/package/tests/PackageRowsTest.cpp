#include <gtest/gtest.h>

#include "base/Array.h"
#include "engine/package/PackageRows.h"

namespace {

// A group takes a heap copy of each row: a copy whose block cannot be had, or
// a row table that cannot grow for it, is the out-of-memory failure with the
// group as it was and nothing left on the heap.
TEST(PackageRowGroup, AnAppendThatCannotAllocateLeavesTheGroupAsItWas)
{
    const int64_t live = KVS::TestHooks::LiveBlocks();
    PackageRowGroup group;
    PackageStencilRowT<3> row;
    row.member = 1;
    row.blocks[4] = 7;
    row.value = 2.5;
    // 0: the copy's own block; 1: the table's first block.
    for (const int fail : {0, 1}) {
        KVS::TestHooks::FailAllocationAfter(fail);
        EXPECT_THROW(group.Append(row), KVS::EOutOfMemory) << "allocation " << fail;
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(group.rows.count, 0);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live) << "allocation " << fail;
    }
    EXPECT_EQ(group.Append(row), 0);
    row.value = -1.25;
    EXPECT_EQ(group.Append(row), 1);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live + 3) << "two copies and the table";
    // The table is full at two rows: the third copy is made, the growth fails.
    KVS::TestHooks::FailAllocationAfter(1);
    EXPECT_THROW(group.Append(row), KVS::EOutOfMemory);
    KVS::TestHooks::FailAllocationAfter(-1);
    ASSERT_EQ(group.rows.count, 2);
    EXPECT_EQ(group.rows.items[0]->Value(), 2.5);
    EXPECT_EQ(group.rows.items[1]->Value(), -1.25);
    EXPECT_EQ(static_cast<const PackageStencilRowT<3>*>(group.rows.items[1])->blocks[4], 7);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live + 3);
    group.Free();
    EXPECT_EQ(group.rows.items, nullptr);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

} // namespace
