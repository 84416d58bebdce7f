/*
 * Checks that a constraint row over a field's coefficients splits them in two: those inside the
 * band window stay as unknowns, while those outside are known numbers, whose weighted sum is
 * subtracted from the row's value. Point, single-coefficient and grid rows are built straight on a
 * band matrix and read back through their value, their box queries and their collected entries.
 * The adders are then run on a whole field system, where group, row and block-entry numbering
 * build on the calls before, so the order of those calls matters. Windows and query boxes include
 * their low corner and exclude their high one.
 */
#include "engine/solver/ConstraintRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/field2d/FieldSystem2D.h"

namespace {

// Serves two purposes below: a hole in a grid of weights, and a block value for which no entry is
// stored.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A double field of 6 x 7 coefficients at (0, 0) whose band window is the
// inner [1, 1) .. (5, 6); coefficient (i, j) is 10 i + j.
struct Fixture {
    // Each known coefficient encodes its own place, so a value built from the wrong row or column
    // gives a different number.
    SharedTable2DD known{};
    BandMatrix2D band;
    Fixture(CellPair lo = {1, 1}, CellPair hi = {5, 6})
    {
        known.Init(6, 7, 0.0);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 7; ++j)
                known.rows[i][j] = 10.0 * i + j;
        BandMatrix2D::InitQuad(band, KnownCoefficientTable::Of(known), {0, 0}, {6, 7}, lo, hi);
    }
    ~Fixture() { known.Release(); }
};

// Owns its jagged rows and frees them on destruction, so hand it on by reference: an implicit copy
// would free the same rows twice. Entries not set by a test stay zero, which a grid row treats as
// no coefficient.
struct OwnedTable {
    Table2D<double> t{};
    OwnedTable(int32_t rows, int32_t cols)
    {
        t.rows = AllocJaggedZeroed(rows, cols);
        t.rowCount = rows;
        t.colCount = cols;
    }
    ~OwnedTable() { FreeRows(t.rows, t.rowCount); }
};

std::vector<KeyValue> Collect(const FieldConstraintRow& row, CellPair lo, CellPair hi)
{
    // The array does not free itself here, so its items are copied out before the explicit free.
    KVS::DynArray<KeyValue> out{};
    row.CollectCoefficients(out, lo, hi);
    std::vector<KeyValue> v(out.begin(), out.end());
    KVS::MemFree(out.items);
    return v;
}

TEST(FieldConstraintRow, PointRowsKeepWindowCoefficientsAndMoveTheRestIntoTheValue)
{
    Fixture f;
    double w[9];
    for (int k = 0; k < 9; ++k)
        w[k] = 0.5 + k;
    const QuadPointRow inside(f.band, {2, 2}, w, 2.0, 7.0);
    EXPECT_EQ(inside.Value(), 7.0);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(inside.coefficients[k], 2.0 * w[k]);

    // Corner (0, 4): row 0 and column 6 lie outside the window.
    const QuadPointRow edge(f.band, {0, 4}, w, 2.0, 7.0);
    double expected = 7.0;
    for (int r = 0; r < 3; ++r) {
        for (int q = 0; q < 3; ++q) {
            // Only the upper column bound and the lower row bound can fail for this corner. The
            // five weights left out scale to 1, 3, 5, 11 and 17 on the known values 4, 5, 6, 16
            // and 26, which sum to 667, so the value drops from 7 to -660.
            const bool in = r > 0 && 4 + q < 6;
            EXPECT_EQ(edge.coefficients[3 * r + q], in ? 2.0 * w[3 * r + q] : 0.0);
            if (!in)
                expected -= (10.0 * r + 4 + q) * 2.0 * w[3 * r + q];
        }
    }
    EXPECT_DOUBLE_EQ(edge.Value(), expected);
    EXPECT_TRUE(edge.HasCoefficientIn({1, 4}, {2, 5}));
    EXPECT_FALSE(edge.HasCoefficientIn({0, 0}, {1, 7})); // only the zeroed row
    const std::vector<KeyValue> c = Collect(edge, {0, 0}, {6, 7});
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].index, (CellPair{1, 4}));
    EXPECT_EQ(c[1].index, (CellPair{1, 5}));
    EXPECT_EQ(c[2].index, (CellPair{2, 4}));
    // Entries come row by row, so the fourth is (2, 5), whose weight index is 3 * 2 + 1 = 7 and
    // whose scaled weight is 15.
    EXPECT_EQ(c[3].value, 2.0 * w[7]);

    // Its one coefficient is known to be 3, so the row keeps no unknown and its value becomes 1 -
    // 12 = -11.
    const SingleCoefficientRow single(f.band, {0, 3}, 4.0, 1.0);
    EXPECT_EQ(single.Value(), 1.0 - 3.0 * 4.0);
    EXPECT_FALSE(single.HasCoefficientIn({0, 0}, {6, 7}));
    const SingleCoefficientRow free(f.band, {3, 3}, 4.0, 1.0);
    EXPECT_TRUE(free.HasCoefficientIn({3, 3}, {4, 4}));
    EXPECT_FALSE(free.HasCoefficientIn({3, 4}, {4, 5}));
}

TEST(FieldConstraintRow, GridRowsTrimToTheBoxOfTheirWindowCoefficients)
{
    // Window rows 1..9, columns 1..6 of a 10 x 7 table.
    SharedTable2DD known{};
    known.Init(10, 7, 0.5);
    BandMatrix2D band;
    BandMatrix2D::InitQuad(band, KnownCoefficientTable::Of(known), {0, 0}, {10, 7}, {1, 1}, {10, 6});
    OwnedTable grid(10, 7);
    grid.t.rows[5][2] = 1.0;
    grid.t.rows[6][4] = 2.0;
    grid.t.rows[5][3] = kNaN;   // inside the box, but no coefficient
    grid.t.rows[0][3] = 4.0;    // outside the window: into the value
    grid.t.rows[8][6] = 3.0;    // outside the window as well
    const GridConstraintRow row(band, {0, 0}, grid.t, 10.0);
    EXPECT_EQ(row.low, (CellPair{5, 2}));
    EXPECT_EQ(row.high, (CellPair{7, 5}));
    EXPECT_EQ(row.coefficients.rowCount, 2);
    EXPECT_EQ(row.coefficients.colCount, 3);
    // The two outside weights take 2 and 1.5 off, leaving 6.5. The NaN must not reach this sum, or
    // the value would be NaN too.
    EXPECT_EQ(row.Value(), 10.0 - 0.5 * 4.0 - 0.5 * 3.0);
    const std::vector<KeyValue> c = Collect(row, {0, 0}, {10, 7});
    ASSERT_EQ(c.size(), 2u); // NaN and zeros are never reported
    EXPECT_EQ(c[0].index, (CellPair{5, 2}));
    EXPECT_EQ(c[1].index, (CellPair{6, 4}));
    // This box overlaps the trimmed one but covers only the NaN and a zero, so an overlap test
    // alone would answer wrongly.
    EXPECT_FALSE(row.HasCoefficientIn({5, 3}, {6, 5}));
    EXPECT_TRUE(row.HasCoefficientIn({6, 3}, {9, 9}));

    OwnedTable none(10, 7);
    none.t.rows[0][0] = 1.0;
    // The sole weight is outside the window, so no box is left and no table is held, yet the value
    // still takes the known part: 3 - 0.5 = 2.5.
    const GridConstraintRow empty(band, {0, 0}, none.t, 3.0);
    EXPECT_EQ(empty.coefficients.rows, nullptr);
    EXPECT_FALSE(empty.HasCoefficientIn({-100, -100}, {100, 100}));
    EXPECT_EQ(empty.Value(), 3.0 - 0.5);
    known.Release();
}

TEST(FieldConstraintRow, AddersAppendRowsAndTheirBlockEntries)
{
    SharedTable2DF known{};
    known.Init(4, 4, 0.0f);
    FieldSystem2D system(3, KnownCoefficientTable::Of(known), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    const int32_t g = system.AddConstraintGroup();
    double w[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    OwnedTable grid(4, 4);
    grid.t.rows[1][1] = 1.0;

    // The adder returns the new row's index in its group. A block value of 0 or NaN still appends
    // the row but stores no entry, so rows 0 and 1 leave the entry count at 0.
    EXPECT_EQ(AddPointRowQuadF(system, g, {0, 0}, w, 0.0, 1.0), 0);
    EXPECT_EQ(AddPointRowQuadF(system, g, {1, 1}, w, kNaN, 1.0), 1);
    EXPECT_EQ(system.ConstraintEntryCount(g), 0);
    EXPECT_EQ(AddPointRowQuadF(system, g, {1, 0}, w, 1.0, 1.0), 2);
    EXPECT_EQ(AddGridRowQuadF(system, g, {0, 0}, grid.t, 0.5, 2.0), 3);
    ASSERT_EQ(system.ConstraintEntryCount(g), 2);
    MatrixEntry e;
    system.ConstraintEntry(&e, g, 0);
    EXPECT_EQ(e.first, 2);
    // A point row's entry pairs row 2 with index 0, whereas the grid row's entry below pairs row 3
    // with itself.
    EXPECT_EQ(e.second, 0);
    EXPECT_EQ(e.value, 1.0);
    system.ConstraintEntry(&e, g, 1);
    EXPECT_EQ(e.first, 3);
    EXPECT_EQ(e.second, 3);
    EXPECT_EQ(system.ConstraintRowCount(g), 4);
    EXPECT_EQ(system.ConstraintRowValue(g, 3), 2.0);
    system.SetConstraintRowValue(g, 3, -4.0);
    // Reading through the row itself shows that the setter changed the stored row.
    EXPECT_EQ(system.ConstraintRowAt(g, 3).Value(), -4.0);

    // The other order's or precision's adder, or a group that does not exist.
    EXPECT_THROW(AddPointRowCubicF(system, g, {0, 0}, w, 0.0, 1.0), KVS::EInternal);
    EXPECT_THROW(AddGridRowQuadD(system, g, {0, 0}, grid.t, 0.0, 1.0), KVS::EInternal);
    EXPECT_THROW(AddPointRowQuadF(system, g + 1, {0, 0}, w, 0.0, 1.0), KVS::ERange);

    // Allocation failures: the row count stays, nothing leaks.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    // Each round lets one more allocation succeed before the failure, so the append is broken off
    // at successive stages. A round that succeeds has added a fifth row, so it leaves the loop
    // before the unchanged-count checks.
    for (int successes : {0, 1, 2}) {
        KVS::TestHooks::FailAllocationAfter(successes);
        try {
            AddGridRowQuadF(system, g, {0, 0}, grid.t, 0.0, 1.0);
            KVS::TestHooks::FailAllocationAfter(-1);
            break; // every allocation of this path succeeded
        } catch (const KVS::EOutOfMemory&) {
        }
        // The failure hook is switched off before the checks, so that it cannot hit allocations
        // made outside the adder.
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(system.ConstraintRowCount(g), 4);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    }
    known.Release();
}

} // namespace
