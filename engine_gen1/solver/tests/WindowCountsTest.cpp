// The counts of a box's unknowns in the first-generation numbering, and the
// refusals of counts that are negative or overflow.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "base/Exceptions.h"
#include "engine_gen1/solver/WindowCounts.h"

using namespace TSRO;

namespace {

// Lets a test supply the per-cell counts as a lambda, so BuildCellRowOffsets can be run without a
// mesh.
struct Counts {
    std::function<int32_t(CellPair)> count;
    int32_t UnknownCount(CellPair c) const { return count(c); }
};

TEST(WindowCounts, CellsOfABox)
{
    struct Case {
        CellPair low, high;
        int32_t cells;
    };
    // The second box has 5 rows from -3 to 1 and one column; the last is reversed by -2 rows and
    // must count 0, not -2 * 5 = -10.
    for (const Case& c : {Case{{0, 0}, {10, 4}, 40}, Case{{-3, 5}, {2, 6}, 5}, Case{{4, 4}, {4, 9}, 0},
                          Case{{4, 4}, {2, 9}, 0}}) {
        int32_t rows = -1, unknowns = -1;
        CountWindowCells(c.low, c.high, rows, unknowns);
        EXPECT_EQ(rows, c.cells);
        EXPECT_EQ(unknowns, c.cells);
    }
    int32_t rows = 0, unknowns = 0;
    // 46341 * 46341 = 2147488281 is just above INT32_MAX, while 46340 * 46340 = 2147395600 still
    // fits.
    EXPECT_THROW(CountWindowCells(CellPair{0, 0}, CellPair{46341, 46341}, rows, unknowns), KVS::EOverflow);
    CountWindowCells(CellPair{0, 0}, CellPair{46340, 46340}, rows, unknowns);
    EXPECT_EQ(rows, 46340 * 46340);
}

TEST(WindowCounts, RowOffsetsAreRunningSumsInCellOrder)
{
    // Box i = 3..4, j = 7..8: counts 2, 0 / 3, 1 in i-major order.
    const int32_t perCell[4] = {2, 0, 3, 1};
    // Cell (4, 7) maps to (4 - 3) * 2 + 0 = 2, so its count is 3.
    const Counts counts{[&](CellPair c) { return perCell[(c.row - 3) * 2 + (c.col - 7)]; }};
    int32_t rows = 0, unknowns = 0;
    KVS::OwnedArray<int32_t> offsets;
    BuildCellRowOffsets(counts, CellPair{3, 7}, CellPair{5, 9}, rows, unknowns, offsets);
    ASSERT_EQ(offsets.count, 5);
    const int32_t want[5] = {0, 2, 2, 5, 6};
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(offsets.items[k], want[k]) << k;
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(unknowns, 6);
}

TEST(WindowCounts, RowOffsetsRefuseBadCounts)
{
    int32_t rows = 7, unknowns = 7;
    KVS::OwnedArray<int32_t> offsets;
    // The running sum is 4 before cell (1, 1) and 3 after it, so a check of the sum's sign alone
    // would miss the bad count.
    const Counts negative{[](CellPair c) { return c.row == 1 && c.col == 1 ? -1 : 1; }};
    EXPECT_THROW(BuildCellRowOffsets(negative, CellPair{0, 0}, CellPair{3, 3}, rows, unknowns, offsets), KVS::ERange);
    // Four cells of 536870912 sum to 2^31, one above INT32_MAX.
    const Counts huge{[](CellPair) { return INT32_MAX / 4 + 1; }};
    EXPECT_THROW(BuildCellRowOffsets(huge, CellPair{0, 0}, CellPair{2, 2}, rows, unknowns, offsets), KVS::EOverflow);
    // Both refusals must leave the caller's outputs as they were.
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(unknowns, 7);
    EXPECT_EQ(offsets.count, 0);
    // Four cells of 536870911 sum to 2147483644, which must be accepted.
    const Counts largest{[](CellPair c) { return c.col == 0 ? INT32_MAX / 4 : 0; }};
    BuildCellRowOffsets(largest, CellPair{0, 0}, CellPair{4, 2}, rows, unknowns, offsets);
    EXPECT_EQ(rows, INT32_MAX / 4 * 4);
}

} // namespace
