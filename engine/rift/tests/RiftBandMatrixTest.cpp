/*
 * Checks the band store for node grids in which a node may have several blocks. Without rifts it
 * has to agree with the flat band entry by entry; with a straight rift, blocks on opposite sides
 * must stay uncoupled. Small hand-numbered tables then pin down the layout, the move of known
 * neighbours to the right-hand side and the error code of each refused address. NodeTable supplies
 * the block numbering in all of these tests, and the known values are indexed by that same
 * numbering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/solver/BandMatrix2D.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/rift/RiftContext.h"

namespace {

// The codes GuardedCall must give back for the refused calls at the end.
constexpr HRESULT kRange = static_cast<HRESULT>(0x85210007u);
constexpr HRESULT kInternal = static_cast<HRESULT>(0x85210002u);

CellPair Add(CellPair a, int32_t dr, int32_t dc)
{
    return CellPair{a.row + dr, a.col + dc};
}

// A node block table of rows x cols nodes with the given block counts,
// numbered row by row.
struct NodeTable {
    std::vector<NodeBlockRange> cells;
    // These point into cells, so cells must not be resized, and a copied NodeTable would still
    // refer to the original's cells.
    std::vector<NodeBlockRange*> rows;
    int32_t count = 0;

    NodeTable(int32_t rowCount, int32_t colCount, const std::function<int32_t(int32_t, int32_t)>& blocks)
        : cells(size_t(rowCount) * colCount)
    {
        for (int32_t r = 0; r < rowCount; ++r) {
            for (int32_t c = 0; c < colCount; ++c) {
                const int32_t n = blocks(r, c);
                // A count of -1 yields a range that ends before it starts, which the refusal test
                // uses on purpose.
                cells[size_t(r) * colCount + c] = NodeBlockRange{count, count + n};
                count += n;
            }
        }
        for (int32_t r = 0; r < rowCount; ++r)
            rows.push_back(&cells[size_t(r) * colCount]);
    }
    // The view borrows rows, so this object must outlive whatever uses the table. The column count
    // comes from a division, so there must be at least one row.
    Table2D<NodeBlockRange> Table() { return Table2D<NodeBlockRange>{rows.data(), int32_t(rows.size()),
                                                                      int32_t(cells.size() / rows.size())}; }
};

// Distinct fixed values, none of them 1.
template <class Real>
std::vector<Real> KnownValues(int32_t count)
{
    std::vector<Real> v;
    for (int32_t i = 0; i < count; ++i)
        v.push_back(Real(0.25 + 0.37 * i - 0.011 * i * i));
    return v;
}

// Built on the vector's own storage, so the vector must stay alive and keep its size while the
// slice is in use.
template <class Real>
KVS::ArraySlice<const Real> Slice(const std::vector<Real>& v)
{
    return KVS::ArraySlice<const Real>{0, int32_t(v.size()), v.data()};
}

// Without rifts every node has one block and the rift band is the flat band
// with both halves: the same terms give the same entries and right-hand side.
template <int K, class Real>
void ExpectFlatBand()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    constexpr int32_t NR = 7, NC = 8;
    const CellPair base{10, 20};
    // The window is 5 x 5 nodes inside the 7 x 8 table, which leaves known nodes on all four
    // sides: one row above and below, two columns before it and one after.
    const CellPair low = Add(base, 1, 2), high = Add(base, 6, 7);
    NodeTable nodes(NR, NC, [](int32_t, int32_t) { return 1; });
    const std::vector<Real> known = KnownValues<Real>(nodes.count);
    std::vector<Real*> knownRows;
    for (int32_t r = 0; r < NR; ++r)
        knownRows.push_back(const_cast<Real*>(known.data()) + r * NC);
    const Table2D<Real> flatKnown{knownRows.data(), NR, NC};

    BandMatrix2D flat;
    (K == 3 ? BandMatrix2D::InitQuad : BandMatrix2D::InitCubic)(flat, KnownCoefficientTable::Of(flatKnown), base,
                                                              Add(base, NR, NC), low, high);
    RiftBandMatrixT<K> rift(nodes.Table(), Slice(known), base, Add(base, NR, NC), low, high);
    ASSERT_EQ(rift.FreeCount(), 25);

    // One term per cell of the node table, with weights that differ by node
    // and by cell.
    for (int32_t i0 = 0; i0 + K <= NR; ++i0) {
        for (int32_t j0 = 0; j0 + K <= NC; ++j0) {
            // The weights are positive, so no sum cancels to zero, and they differ by row and
            // column, so swapped offsets show up. For K = 3 in the first cell, a = 5 is row 1,
            // column 2 and weighs 1.126.
            auto weight = [&](int a) { return 1.0 + 0.1 * (a / K) + 0.013 * (a % K) + 0.002 * (i0 + 3 * j0); };
            for (int a = 0; a < K * K; ++a) {
                for (int b = 0; b <= a; ++b) {
                    const CellPair p = Add(base, i0 + a / K, j0 + a % K);
                    const CellPair q = Add(base, i0 + b / K, j0 + b % K);
                    const double x = weight(a) * weight(b);
                    AddMatrixEntry<K, Real>(flat, p, q, x);
                    AddRiftMatrixEntry<K, Real>(rift, RiftBasisKey{p.row, p.col, 0}, RiftBasisKey{q.row, q.col, 0},
                                                x);
                    // The flat band takes each pair once. The rift band needs both orders, because
                    // a known node is moved to the right-hand side only when it is the second key.
                    // A diagonal pair is the same in both orders and would be counted twice.
                    if (a != b)
                        AddRiftMatrixEntry<K, Real>(rift, RiftBasisKey{q.row, q.col, 0},
                                                    RiftBasisKey{p.row, p.col, 0}, x);
                }
            }
        }
    }
    int nonZeroRhs = 0;
    for (int32_t i = low.row; i < high.row; ++i) {
        for (int32_t j = low.col; j < high.col; ++j) {
            const RiftBasisKey p{i, j, 0};
            // The free blocks are numbered over the window alone: node (12, 24) is one row and two
            // columns in, so its index is 7.
            EXPECT_EQ(rift.FreeIndex(p), (i - low.row) * 5 + (j - low.col));
            EXPECT_NEAR(rift.Rhs()[rift.FreeIndex(p)], flat.RhsAt(CellPair{i, j}), 1e-12);
            nonZeroRhs += flat.RhsAt(CellPair{i, j}) != 0.0;
            for (int32_t di = -(K - 1); di <= K - 1; ++di) {
                for (int32_t dj = -(K - 1); dj <= K - 1; ++dj) {
                    const CellPair q{i + di, j + dj};
                    // Neighbours outside the window have no entry to compare; their terms went to
                    // the right-hand side.
                    if (!InsideWindow(q, low, high))
                        continue;
                    const double e = flat.Entry(CellPair{i, j}, q);
                    // Without this, two stores that both dropped an entry would agree.
                    EXPECT_NE(e, 0.0);
                    EXPECT_DOUBLE_EQ(rift.Entry(p, RiftBasisKey{q.row, q.col, 0}), e) << i << "," << j << " " << di
                                                                                       << "," << dj;
                }
            }
        }
    }
    // Not every node has a known neighbour: for K = 3 the middle node (13, 24) reaches only free
    // ones and keeps zero. At least one must be nonzero, or the comparison above proved nothing.
    EXPECT_GT(nonZeroRhs, 0);
}

TEST(RiftBandMatrix, WithoutRiftsEqualsTheFlatBand)
{
    ExpectFlatBand<3, float>();
    ExpectFlatBand<3, double>();
    ExpectFlatBand<4, float>();
    ExpectFlatBand<4, double>();
}

// A straight rift through the whole window: nodes whose support it crosses
// get a block on each side, and terms of the pieces on one side never couple
// with blocks of the other side.
template <int K>
void ExpectStraightRift()
{
    SCOPED_TRACE(::testing::Message() << "order " << K);
    const CellPair lo{0, 0}, hi{5, 7};
    constexpr double kRiftU = 3.5;
    // The line runs from v = -1 to v = 6, past both ends of the five rows, so no rift end lies
    // inside the window.
    std::vector<RiftSegmentInputD> line{{kRiftU, -1.0, kRiftU, 6.0}};
    KVS::Array<RiftSegmentInputD> arrays[1] = {{line.data(), 1}};
    RiftGeometry<K> g;
    BuildRiftContext<K, double>(g, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                RiftLinesSlice<double>{0, 1, arrays}, lo, hi);

    // Cell (r, c) touches the nodes r to r + K - 1 and c to c + K - 1, so the node table exceeds
    // the cells by K - 1 each way.
    const int32_t NR = hi.row + K - 1, NC = hi.col + K - 1;
    // The highest block number any piece uses at each node; the node then has one block more than
    // that. Cells without entries leave it at 0, hence one block.
    std::vector<int32_t> maxBlock(size_t(NR) * NC, 0);
    for (int32_t r = 0; r < hi.row; ++r)
        for (int32_t c = 0; c < hi.col; ++c)
            for (int32_t e = g.ranges->At(r, c).first; e < g.ranges->At(r, c).end; ++e)
                for (int a = 0; a < K; ++a)
                    for (int b = 0; b < K; ++b)
                        maxBlock[size_t(r + a) * NC + c + b] =
                            std::max(maxBlock[size_t(r + a) * NC + c + b], g.entries->entries.items[e].blocks[a][b]);
    NodeTable nodes(NR, NC, [&](int32_t r, int32_t c) { return maxBlock[size_t(r) * NC + c] + 1; });
    // A node's support crosses the rift when one of its cells does.
    auto crossed = [](int32_t col) { return col - (K - 1) <= 3 && 3 <= col; };
    for (int32_t r = 0; r < NR; ++r)
        for (int32_t c = 0; c < NC; ++c)
            EXPECT_EQ(nodes.cells[size_t(r) * NC + c].end - nodes.cells[size_t(r) * NC + c].first,
                      crossed(c) ? 2 : 1) << r << "," << c;

    const std::vector<double> known = KnownValues<double>(nodes.count);
    RiftBandMatrixT<K> band(nodes.Table(), Slice(known), lo, hi, lo, Add(hi, K - 1, K - 1));
    // The window is the whole node table, so no node is known. For K = 3 that is 7 rows of 9 + 3
    // blocks, 84 in all; for K = 4 it is 8 rows of 10 + 4, or 112.
    ASSERT_EQ(band.FreeCount(), nodes.count);

    // One term per piece: the cut column of cells in two halves.
    std::map<std::tuple<int, int, int>, bool> leftOf;
    for (int32_t r = 0; r < hi.row; ++r) {
        for (int32_t c = 0; c < hi.col; ++c) {
            // The cut cells are sampled at 3.25 and 3.75, one point on each side of the line at
            // 3.5; the others at their centre.
            for (double u : c == 3 ? std::vector<double>{3.25, 3.75} : std::vector<double>{c + 0.5}) {
                // A negative index means the cell has no entries of its own, and all its nodes
                // then use block 0.
                const int32_t e = LocateRiftEntry(g, u, r + 0.5);
                std::vector<RiftBasisKey> keys;
                for (int a = 0; a < K; ++a) {
                    for (int b = 0; b < K; ++b) {
                        const RiftBasisKey k{r + a, c + b, e < 0 ? 0 : g.entries->entries.items[e].blocks[a][b]};
                        keys.push_back(k);
                        // The first piece to use a block records its side, and emplace leaves that
                        // record alone later, so a piece from the other side fails the next check.
                        const auto [it, fresh] = leftOf.emplace(std::make_tuple(k.row, k.col, k.block), u < kRiftU);
                        EXPECT_EQ(it->second, u < kRiftU) << "a block on both sides of the rift";
                    }
                }
                for (size_t a = 0; a < keys.size(); ++a)
                    for (size_t b = 0; b < keys.size(); ++b)
                        AddRiftMatrixEntry<K, double>(band, keys[a], keys[b], (1.0 + 0.1 * a) * (1.0 + 0.07 * b));
            }
        }
    }
    // Together with the side check, this shows that each block the table made room for is reached
    // from exactly one side.
    ASSERT_EQ(int32_t(leftOf.size()), band.FreeCount()) << "every block has its pieces";
    int across = 0, along = 0;
    for (const auto& [pk, pLeft] : leftOf) {
        const RiftBasisKey p{std::get<0>(pk), std::get<1>(pk), std::get<2>(pk)};
        EXPECT_GT(band.Entry(p, p), 0.0);
        for (const auto& [qk, qLeft] : leftOf) {
            const RiftBasisKey q{std::get<0>(qk), std::get<1>(qk), std::get<2>(qk)};
            if (std::abs(q.row - p.row) >= K || std::abs(q.col - p.col) >= K)
                continue;
            const double e = band.Entry(p, q);
            if (pLeft != qLeft) {
                // Compared with exact zero, since no term may ever have been added there, not even
                // a small one.
                EXPECT_EQ(e, 0.0) << p.row << "," << p.col << "/" << p.block << " " << q.row << "," << q.col << "/"
                                  << q.block;
                ++across;
            } else {
                along += e != 0.0;
            }
        }
    }
    // Guards against a loop that met no pair across the rift, or none along it, and so checked
    // nothing.
    EXPECT_GT(across, 0);
    EXPECT_GT(along, 0);
    // One block toward two and back: 1 x 2 and 2 x 1.
    const RiftCouplingMatrix& toCut = band.Coupling(CellPair{2, 2}, 0, 1);
    EXPECT_EQ(std::make_pair(toCut.rowCount, toCut.colCount), std::make_pair(1, 2));
    // Column 3 is the first cut column for either order, so the shapes hold for K = 3 and K = 4
    // alike.
    const RiftCouplingMatrix& back = band.Coupling(CellPair{2, 3}, 0, -1);
    EXPECT_EQ(std::make_pair(back.rowCount, back.colCount), std::make_pair(2, 1));
}

TEST(RiftBandMatrix, StraightRiftSeparatesTheBlocksOfItsTwoSides)
{
    ExpectStraightRift<3>();
    ExpectStraightRift<4>();
}

// Nodes of a 4 x 4 table with three blocks at (1, 1), one elsewhere; the
// window leaves out the last row and column.
struct SmallBand {
    // The members are initialised in this order, and band reads the two before it, so nodes and
    // known must stay ahead of it.
    NodeTable nodes{4, 4, [](int32_t r, int32_t c) { return r == 1 && c == 1 ? 3 : 1; }};
    std::vector<double> known = KnownValues<double>(nodes.count);
    RiftBandMatrix band{nodes.Table(), Slice(known), CellPair{0, 0}, CellPair{4, 4}, CellPair{0, 0}, CellPair{3, 3}};
};

TEST(RiftBandMatrix, LayoutAndEdges)
{
    SmallBand s;
    EXPECT_EQ(s.band.FreeCount(), 3 * 3 + 2);
    // Free numbers skip the known column: row 0 takes 0 to 2, node (1, 0) takes 3, and node (1, 1)
    // takes 4 to 6. In the node table, which counts column 3 too, the same block is number 7.
    EXPECT_EQ(s.band.FreeIndex(RiftBasisKey{1, 1, 2}), 6);
    EXPECT_EQ(s.band.FreeIndex(RiftBasisKey{1, 2, 0}), 7);
    const RiftCouplingMatrix& three = s.band.Coupling(CellPair{1, 1}, 0, 1);
    EXPECT_EQ(std::make_pair(three.rowCount, three.colCount), std::make_pair(3, 1));
    const RiftCouplingMatrix& one = s.band.Coupling(CellPair{1, 2}, 0, -1);
    EXPECT_EQ(std::make_pair(one.rowCount, one.colCount), std::make_pair(1, 3));
    // Neighbours outside the window have empty couplings.
    const RiftCouplingMatrix& outside = s.band.Coupling(CellPair{2, 2}, 1, 0);
    EXPECT_EQ(outside.values, nullptr);
    EXPECT_EQ(outside.rowCount, 0);

    // A known neighbour of value 2 with x = 0.5 takes 1 from the rhs.
    std::vector<double> twos(size_t(s.nodes.count), 2.0);
    RiftBandMatrix band(s.nodes.Table(), Slice(twos), CellPair{0, 0}, CellPair{4, 4}, CellPair{0, 0}, CellPair{3, 3});
    // Node (3, 2) is in the node table but below the window, so the term goes to the right-hand
    // side of the first key as -0.5 * 2.
    AddRiftMatrixEntry<3, double>(band, RiftBasisKey{1, 1, 2}, RiftBasisKey{3, 2, 0}, 0.5);
    EXPECT_EQ(band.Rhs()[6], -1.0);
    // The first key outside the window changes nothing.
    AddRiftMatrixEntry<3, double>(band, RiftBasisKey{3, 2, 0}, RiftBasisKey{1, 1, 2}, 0.5);
    // Node (-1, 0) is not even in the node table, yet as a first key outside the window it is
    // passed over without an error.
    AddRiftMatrixEntry<3, double>(band, RiftBasisKey{-1, 0, 0}, RiftBasisKey{0, 0, 0}, 0.5);
    for (int32_t i = 0; i < band.FreeCount(); ++i)
        EXPECT_EQ(band.Rhs()[i], i == 6 ? -1.0 : 0.0);
    EXPECT_EQ(band.Entry(RiftBasisKey{0, 0, 0}, RiftBasisKey{1, 1, 2}), 0.0);
    // Entries land at their block pair and read back from either side.
    AddRiftMatrixEntry<3, double>(band, RiftBasisKey{1, 2, 0}, RiftBasisKey{1, 1, 1}, 0.75);
    // Rows of a coupling are the first node's blocks and columns the second's, so block 1 of node
    // (1, 1) is column 1 here.
    EXPECT_EQ(band.Coupling(CellPair{1, 2}, 0, -1).At(0, 1), 0.75);
    EXPECT_EQ(band.Entry(RiftBasisKey{1, 1, 1}, RiftBasisKey{1, 2, 0}), 0.75);
    EXPECT_EQ(band.Entry(RiftBasisKey{1, 1, 0}, RiftBasisKey{1, 2, 0}), 0.0);

    // Table numbers: row offset first; the own node in the middle.
    EXPECT_EQ(RiftBandMatrix::OffsetTable(0, 0), 12);
    // The number is (row offset + K - 1) * (2K - 1) + column offset + K - 1: for K = 3, offsets -2
    // and 2 give 0 * 5 + 4, and for K = 4, offsets 3 and 3 give 6 * 7 + 6 = 48.
    EXPECT_EQ(RiftBandMatrix::OffsetTable(-2, 2), 4);
    EXPECT_EQ(RiftBandMatrixCubic::OffsetTable(-3, -3), 0);
    EXPECT_EQ(RiftBandMatrixCubic::OffsetTable(0, 0), 24);
    EXPECT_EQ(RiftBandMatrixCubic::OffsetTable(3, 3), 48);

    // A window of no rows is an empty store.
    RiftBandMatrix empty(s.nodes.Table(), Slice(s.known), CellPair{0, 0}, CellPair{4, 4}, CellPair{2, 0},
                         CellPair{2, 3});
    // An empty window is accepted, unlike one whose high corner lies before its low corner, which
    // the next test expects to be refused.
    EXPECT_EQ(empty.FreeCount(), 0);
    EXPECT_EQ(empty.Rhs(), nullptr);
}

TEST(RiftBandMatrix, RefusesBadAddresses)
{
    SmallBand s;
    NodeTable reversed(2, 2, [](int32_t r, int32_t c) { return r == 1 && c == 1 ? -1 : 1; });
    // Each helper returns a call to be made later. It copies its arguments, which are gone once
    // the helper returns, while s is held by reference and must outlive the list.
    auto build = [&](Table2D<NodeBlockRange> t, CellPair low, CellPair high) {
        return [=, &s] { RiftBandMatrix b(t, Slice(s.known), CellPair{0, 0}, CellPair{4, 4}, low, high); };
    };
    auto add = [&](RiftBasisKey p, RiftBasisKey q) {
        return [=, &s] { AddRiftMatrixEntry<3, double>(s.band, p, q, 1.5); };
    };
    auto entry = [&](RiftBasisKey p, RiftBasisKey q) { return [=, &s] { (void)s.band.Entry(p, q); }; };
    // Bad windows and reads give the range code; so does an add whose known node lies outside the
    // table. An add with a pair beyond the band, a block its node lacks, or the wrong number type
    // gives the internal code. The pair (0, 0) and (0, 3), for example, is three columns apart
    // where K = 3 allows two.
    const std::vector<std::tuple<std::string, std::function<void()>, HRESULT>> cases = {
        {"reversed window", build(s.nodes.Table(), CellPair{2, 2}, CellPair{1, 3}), kRange},
        {"window beyond the node table", build(s.nodes.Table(), CellPair{0, 0}, CellPair{4, 5}), kRange},
        {"negative block count", build(reversed.Table(), CellPair{0, 0}, CellPair{2, 2}), kRange},
        {"pair further than the band", add({0, 0, 0}, {0, 3, 0}), kInternal},
        {"block the first node lacks", add({0, 0, 1}, {0, 1, 0}), kInternal},
        {"block the second node lacks", add({0, 0, 0}, {1, 1, 3}), kInternal},
        {"negative block", add({0, 0, 0}, {0, 1, -1}), kInternal},
        {"known block the node lacks", add({2, 2, 0}, {3, 3, 1}), kInternal},
        {"known node outside the table", add({2, 2, 0}, {4, 4, 0}), kRange},
        {"float add on a double store",
         [&] { AddRiftMatrixEntry<3, float>(s.band, {1, 0, 0}, {3, 0, 0}, 1.5); }, kInternal},
        {"entry outside the window", entry({3, 0, 0}, {2, 0, 0}), kRange},
        {"entry of a missing block", entry({1, 1, 3}, {1, 1, 0}), kRange},
        {"coupling beyond the band", [&] { (void)s.band.Coupling(CellPair{0, 0}, 0, 3); }, kRange},
    };
    for (const auto& [name, call, code] : cases)
        EXPECT_EQ(KVS::GuardedCall(call), code) << name;
    // All add cases share this store, so a refused add that had already moved a known term to the
    // right-hand side would show up here.
    for (int32_t i = 0; i < s.band.FreeCount(); ++i)
        EXPECT_EQ(s.band.Rhs()[i], 0.0) << "a refused add left the store unchanged";
}

} // namespace
