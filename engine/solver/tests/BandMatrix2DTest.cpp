#include "engine/solver/BandMatrix2D.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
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

// Resident pages of [begin, end), whole pages only.
size_t ResidentPages(const void* begin, size_t bytes)
{
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + 4095) & ~uintptr_t(4095);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~uintptr_t(4095);
    if (last <= first)
        return 0;
    std::vector<unsigned char> v((last - first) / 4096);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(first), last - first, v.data()), 0);
    size_t n = 0;
    for (unsigned char c : v)
        n += c & 1;
    return n;
}

TEST(BandMatrix2D, KeptTermsReadAsBeforeTheOthersAreRefusedAndTheirPagesGoBack)
{
    // A window wide enough for the offset grids to span many pages.
    KnownTable<double> known(40, 60);
    BandMatrix2D band;
    BandMatrix2D::InitCubic(band, KnownCoefficientTable::Of(known.table), {0, 0}, {40, 60}, {0, 0}, {40, 60});
    for (int32_t i = 0; i < 40; ++i)
        for (int32_t j = 0; j < 60; ++j) {
            AddMatrixEntry<4, double>(band, {i, j}, {i, j}, 1000.0 + i * 60 + j);
            if (j >= 2)
                AddMatrixEntry<4, double>(band, {i, j}, {i, j - 2}, 0.5 * (i + 1) + 0.25 * j);
            if (i >= 1 && j + 3 < 60)
                AddMatrixEntry<4, double>(band, {i, j}, {i - 1, j + 3}, -0.125 * (i * 3 + j));
            band.RhsAt({i, j}) = 7.0 * i - j;
        }
    const size_t gridBytes = size_t(25) * 40 * 60 * sizeof(double);
    for (size_t k = 0; k < gridBytes / sizeof(double); k += 512)
        band.storage.cells[k] += 0.0; // every page resident, whatever the kernel prepared
    ASSERT_GT(ResidentPages(band.storage.cells, gridBytes), 100u);

    // A separator two rows high, one point twice, one outside the window.
    std::vector<CellPair> points;
    for (int32_t i = 20; i < 22; ++i)
        for (int32_t j = 0; j < 60; ++j)
            points.push_back({i, j});
    points.push_back({20, 5});
    points.push_back({41, 0});
    band.KeepTermsOnlyAt(points.data(), int32_t(points.size()));
    EXPECT_FALSE(band.TermsHeld());
    EXPECT_EQ(band.kept.count, 120);
    EXPECT_EQ(ResidentPages(band.storage.cells, gridBytes), 0u);

    // Terms stored at kept points (the later one of a pair) in either order.
    EXPECT_EQ(band.Term({20, 7}, {20, 7}), 1000.0 + 20 * 60 + 7);
    EXPECT_EQ(band.Term({21, 9}, {21, 7}), 0.5 * 22 + 0.25 * 9);
    EXPECT_EQ(band.Term({21, 7}, {21, 9}), 0.5 * 22 + 0.25 * 9);
    EXPECT_EQ(band.Term({21, 4}, {20, 7}), -0.125 * (21 * 3 + 4));
    EXPECT_EQ(band.Term({20, 7}, {21, 4}), -0.125 * (21 * 3 + 4));
    // Row 20's coupling with row 19 lives at row 20: kept; one stored at
    // row 22 is not, nor anything of the rows away from the separator.
    EXPECT_EQ(band.Term({19, 10}, {20, 7}), -0.125 * (20 * 3 + 7));
    EXPECT_THROW(band.Term({21, 10}, {22, 7}), KVS::EInternal);
    EXPECT_THROW(band.Term({3, 3}, {3, 3}), KVS::EInternal);
    // The right-hand side stays whole.
    EXPECT_EQ(band.RhsAt({3, 3}), 18.0);
    EXPECT_EQ(band.RhsAt({39, 59}), 7.0 * 39 - 59);
    // Once only.
    EXPECT_THROW(band.KeepTermsOnlyAt(points.data(), 1), KVS::EInternal);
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
