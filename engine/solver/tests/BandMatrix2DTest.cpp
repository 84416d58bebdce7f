#include "engine/solver/BandMatrix2D.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A coefficient table over [tableLow, tableLow + (rows, cols)) whose
// entries tell their position: 100 row + col + fraction.
template <class T>
struct KnownTable {
    SharedTable2D<T> table{};
    KnownTable(int32_t rows, int32_t cols, T fill = T(0)) { table.Init(rows, cols, fill); }
    ~KnownTable() { table.Release(); }
};

TEST(BandMatrix2D, AllocatesTheLowerHalfOfTheOffsetsOnly)
{
    KnownTable<double> known(6, 7);
    for (int order : {3, 4}) {
        BandMatrix2D band;
        const CellPair lo{2, -3}, hi{8, 4};
        (order == 3 ? BandMatrix2D::InitQuad : BandMatrix2D::InitCubic)(band, KnownCoefficientTable::Of(known.table),
                                                                        lo, hi, lo, hi);
        const int places = order == 3 ? 13 : 25;
        const int all = (2 * order - 1) * order;
        for (int s = 0; s < all; ++s) {
            SCOPED_TRACE(s);
            if (s < places) {
                ASSERT_NE(band.offsetGrids[s].rows, nullptr);
                EXPECT_EQ(band.offsetGrids[s].rowCount, 6);
                EXPECT_EQ(band.offsetGrids[s].colCount, 7);
            } else {
                EXPECT_EQ(band.offsetGrids[s].rows, nullptr);
            }
        }
        EXPECT_EQ(BandMatrix2D::OffsetPlace(order, 0, 0), places - 1);
        EXPECT_EQ(band.rhs.rowCount, 6);
        EXPECT_EQ(band.rhs.rows[5][6], 0.0);
    }
}

TEST(BandMatrix2D, TermsInsideAreReadInEitherOrderAndOutsideTermsMoveToTheRhs)
{
    // Table [0, 0) .. (5, 5), window [1, 1) .. (4, 4): a ring of fixed
    // coefficients around the free ones.
    KnownTable<float> known(5, 5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            known.table.rows[i][j] = 0.1f * float(1 + i * 5 + j);
    BandMatrix2D band;
    BandMatrix2D::InitQuad(band, KnownCoefficientTable::Of(known.table), {0, 0}, {5, 5}, {1, 1}, {4, 4});

    const CellPair p{3, 2}, q{2, 3}; // q earlier than p, offset (-1, +1)
    AddMatrixEntry<3, float>(band, p, q, 2.5);
    AddMatrixEntry<3, float>(band, p, p, 1.0);
    EXPECT_EQ(band.Entry(p, q), 2.5);
    EXPECT_EQ(band.Entry(q, p), 2.5);
    EXPECT_EQ(band.Entry(p, p), 1.0);
    // A partner outside the window never gets written.
    EXPECT_EQ(band.offsetGrids[BandMatrix2D::OffsetPlace(3, -1, -1)].rows[0][0], 0.0);

    // p inside, q outside (and the reverse): the inside rhs loses known x x,
    // with the float's exact double value.
    const CellPair outside{0, 1};
    AddMatrixEntry<3, float>(band, CellPair{1, 1}, outside, 3.0);
    EXPECT_EQ(band.RhsAt({1, 1}), -double(known.table.rows[0][1]) * 3.0);
    EXPECT_NE(band.RhsAt({1, 1}), -0.2 * 3.0);
    AddMatrixEntry<3, float>(band, CellPair{4, 4}, CellPair{3, 3}, 0.5);
    EXPECT_EQ(band.RhsAt({3, 3}), -double(known.table.rows[4][4]) * 0.5);

    // Both outside, or a rhs term outside: nothing anywhere.
    std::vector<double> before;
    auto snapshot = [&] {
        std::vector<double> all;
        for (int s = 0; s < 13; ++s)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    all.push_back(band.offsetGrids[s].rows[i][j]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                all.push_back(band.rhs.rows[i][j]);
        return all;
    };
    before = snapshot();
    AddMatrixEntry<3, float>(band, CellPair{0, 0}, CellPair{0, 0}, 9.0);
    AddRhsEntry(band, CellPair{4, 1}, 9.0);
    EXPECT_EQ(snapshot(), before);
    AddRhsEntry(band, CellPair{2, 2}, 9.0);
    EXPECT_EQ(band.RhsAt({2, 2}), 9.0);
}

TEST(BandMatrix2D, RefusesTermsThatWouldLandOutsideTheStoredHalf)
{
    KnownTable<double> known(4, 4);
    BandMatrix2D band;
    BandMatrix2D::InitCubic(band, KnownCoefficientTable::Of(known.table), {0, 0}, {4, 4}, {0, 0}, {4, 4});
    // Earlier coefficient first, an offset beyond the band, the wrong order's
    // or precision's operation.
    EXPECT_THROW((AddMatrixEntry<4, double>(band, {0, 0}, {0, 1}, 1.0)), KVS::EInternal);
    EXPECT_THROW((AddMatrixEntry<3, double>(band, {1, 1}, {0, 0}, 1.0)), KVS::EInternal);
    BandMatrix2D quad;
    BandMatrix2D::InitQuad(quad, KnownCoefficientTable::Of(known.table), {0, 0}, {4, 4}, {0, 0}, {4, 4});
    EXPECT_THROW((AddMatrixEntry<3, double>(quad, {3, 3}, {0, 0}, 1.0)), KVS::EInternal);
    EXPECT_THROW((AddMatrixEntry<3, double>(quad, {2, 0}, {1, 3}, 1.0)), KVS::EInternal);
    BandMatrix2D window;
    BandMatrix2D::InitCubic(window, KnownCoefficientTable::Of(known.table), {0, 0}, {4, 4}, {1, 1}, {3, 3});
    EXPECT_THROW((AddMatrixEntry<4, float>(window, {1, 1}, {0, 0}, 1.0)), KVS::EInternal);
    // A fixed coefficient that the table does not hold is not read.
    EXPECT_THROW((AddMatrixEntry<4, double>(window, {1, 1}, {-1, 0}, 1.0)), KVS::ERange);
}

// The fixed coefficients of the table's last row and column are read; one
// row or one column past the table is refused and changes nothing.
TEST(BandMatrix2D, FixedCoefficientsPastTheKnownTableAreRefused)
{
    KnownTable<double> known(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            known.table.rows[i][j] = 100.0 * i + j + 0.5;
    BandMatrix2D band;
    BandMatrix2D::InitCubic(band, KnownCoefficientTable::Of(known.table), {0, 0}, {4, 4}, {1, 1}, {3, 3});
    AddMatrixEntry<4, double>(band, {3, 1}, {2, 1}, 2.0); // last row
    EXPECT_EQ(band.RhsAt({2, 1}), -2.0 * 301.5);
    AddMatrixEntry<4, double>(band, {2, 3}, {2, 2}, 0.5); // last column
    EXPECT_EQ(band.RhsAt({2, 2}), -0.5 * 203.5);
    EXPECT_THROW((AddMatrixEntry<4, double>(band, {4, 1}, {2, 1}, 1.0)), KVS::ERange);
    EXPECT_THROW((AddMatrixEntry<4, double>(band, {2, 4}, {2, 2}, 1.0)), KVS::ERange);
    EXPECT_EQ(band.RhsAt({2, 1}), -2.0 * 301.5);
    EXPECT_EQ(band.RhsAt({2, 2}), -0.5 * 203.5);
}

TEST(BandMatrix2D, SizesAreCheckedBeforeAnythingIsAllocated)
{
    KnownTable<double> known(1, 1);
    const KnownCoefficientTable k = KnownCoefficientTable::Of(known.table);
    BandMatrix2D band;
    const int64_t live = KVS::TestHooks::LiveBlocks();
    EXPECT_THROW(BandMatrix2D::InitQuad(band, k, {0, 0}, {1, 1}, {0, 0}, {-1, 3}), KVS::ERange);
    // Each table alone would be 8 GB: the band is refused as a whole.
    EXPECT_THROW(BandMatrix2D::InitCubic(band, k, {0, 0}, {1, 1}, {0, 0}, {32768, 32768}), KVS::EOutOfMemory);
    EXPECT_THROW(BandMatrix2D::InitQuad(band, k, {0, 0}, {1, 1}, {0, 0}, {1000000, 1000000}), KVS::EOutOfMemory);
    // An extent that no int32 count can hold.
    EXPECT_THROW(BandMatrix2D::InitQuad(band, k, {0, 0}, {1, 1}, {-2000000000, 0}, {2000000000, 3}), KVS::ERange);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);

    BandMatrix2D::InitQuad(band, k, {0, 0}, {1, 1}, {0, 0}, {0, 5});
    for (const Table2D<double>& t : band.offsetGrids)
        EXPECT_EQ(t.rows, nullptr);
    EXPECT_EQ(band.rhs.rows, nullptr);
}

TEST(BandMatrix2D, AFailedAllocationLeavesNothingBehind)
{
    KnownTable<double> known(1, 1);
    const int64_t live = KVS::TestHooks::LiveBlocks();
    // Every allocation of the initialiser fails once in turn, until it
    // needs no more than it is given.
    int failures = 0;
    for (int successes = 0;; ++successes) {
        SCOPED_TRACE(successes);
        BandMatrix2D band;
        KVS::TestHooks::FailAllocationAfter(successes);
        bool failed = false;
        try {
            BandMatrix2D::InitQuad(band, KnownCoefficientTable::Of(known.table), {0, 0}, {1, 1}, {0, 0}, {3, 4});
        } catch (const KVS::EOutOfMemory&) {
            failed = true;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        if (!failed) {
            EXPECT_EQ(band.rhs.rowCount, 3);
            break;
        }
        ++failures;
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
        for (const Table2D<double>& t : band.offsetGrids)
            EXPECT_EQ(t.rows, nullptr);
        EXPECT_EQ(band.rhs.rows, nullptr);
    }
    EXPECT_GE(failures, 1);
}

TEST(BandMatrix2D, GatherAndScatterWalkRowsOrColumns)
{
    KnownTable<double> known(1, 1);
    BandMatrix2D band;
    const CellPair L{-1, 2}, H{2, 6}; // 3 x 4 window
    BandMatrix2D::InitQuad(band, KnownCoefficientTable::Of(known.table), L, H, L, H);
    std::vector<double> vector(12);
    for (int k = 0; k < 12; ++k)
        vector[size_t(k)] = k;
    const CellPair lo{0, 3}, hi{2, 6}; // rows 0..1, cols 3..5 of the window
    std::vector<double> buffer(6, -1.0);
    band.GatherRows({buffer.data()}, lo, hi, {vector.data()});
    EXPECT_EQ(buffer, (std::vector<double>{5, 6, 7, 9, 10, 11}));
    band.GatherColumns({buffer.data()}, lo, hi, {vector.data()});
    EXPECT_EQ(buffer, (std::vector<double>{5, 9, 6, 10, 7, 11}));

    std::vector<double> target(12, 0.0);
    band.ScatterColumns({buffer.data()}, lo, hi, {target.data()});
    std::vector<double> back(6);
    band.GatherRows({back.data()}, lo, hi, {target.data()});
    EXPECT_EQ(back, (std::vector<double>{5, 6, 7, 9, 10, 11}));
    band.ScatterRows({back.data()}, lo, hi, {target.data()});
    EXPECT_EQ(target[5], 5.0);
    EXPECT_EQ(target[0], 0.0);
}

} // namespace
