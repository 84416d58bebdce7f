#include <gtest/gtest.h>

#include <climits>

#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/tests/NetworkFixtures.h"

using namespace KVG;
using namespace netfix;

namespace {

using I128 = __int128;

struct V {
    I128 x, y, z;
};
V Sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
I128 Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Of(IntPoint3 p) { return {p.x, p.y, p.z}; }

// Separating axes of a box and a triangle: the box normals, the triangle's
// normal and the nine edge crosses. `open` asks for the box's interior.
bool BoxMeetsTriangle(IntBox3 b, const Tri& t, bool open)
{
    const V v[3] = {Of(t.a), Of(t.b), Of(t.c)};
    const V e[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
    const V u[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<V> axes = {u[0], u[1], u[2], Cross(e[0], e[1])};
    for (const V& a : u)
        for (const V& d : e)
            axes.push_back(Cross(a, d));
    for (const V& a : axes) {
        if (a.x == 0 && a.y == 0 && a.z == 0)
            continue;
        I128 tlo = Dot(a, v[0]), thi = tlo, blo = 0, bhi = 0;
        for (const V& p : v) {
            tlo = std::min(tlo, Dot(a, p));
            thi = std::max(thi, Dot(a, p));
        }
        bool first = true;
        for (int32_t x : {b.minX, b.maxX})
            for (int32_t y : {b.minY, b.maxY})
                for (int32_t z : {b.minZ, b.maxZ}) {
                    const I128 d = Dot(a, V{x, y, z});
                    blo = first ? d : std::min(blo, d);
                    bhi = first ? d : std::max(bhi, d);
                    first = false;
                }
        if (open ? (thi <= blo || bhi <= tlo) : (thi < blo || bhi < tlo))
            return false;
    }
    return true;
}

IntBox3 Cell(int32_t r, int32_t c)
{
    return IntBox3{c * S, r * S, 0, (c + 1) * S, (r + 1) * S, Z};
}

PiecePlane Plane(int64_t d, int64_t nx, int64_t ny, int64_t nz)
{
    return PiecePlane{Fine96::FromInt64(d), IntNormal3{nx, ny, nz}};
}

} // namespace

// A plane dipping from x = S at the bottom to x = 2S at the top: the cells it
// passes through are split, those it only touches along an edge keep one
// whole piece, and their 4-neighbours form the ring; the split pieces are
// linked across the fault in both directions.
TEST(FaultCellIncidence, InclinedPlaneAgainstBoxOracle)
{
    const int32_t R = 4, C = 5;
    const TsroGridMetricHolder metric = Metric({R, C});
    const IntPoint3 p00{S, S / 2, 0}, p10{S, 5 * S / 2, 0}, p11{2 * S, 5 * S / 2, Z}, p01{2 * S, S / 2, Z};
    const std::vector<Tri> fault = {Tri{p00, p10, p11}, Tri{p00, p11, p01}};
    Network n(*metric, {fault});
    Incidence in(metric, n.net);
    const FaultCellIncidence& inc = in.inc;
    ASSERT_EQ(inc.rowCount, R);
    ASSERT_EQ(inc.colCount, C);

    int touchedOnly = 0, split = 0, ring = 0, expectedPieces = 0;
    const auto touched = [&](int32_t r, int32_t c, bool open) {
        if (r < 0 || r >= R || c < 0 || c >= C)
            return false;
        for (const Tri& t : fault)
            if (BoxMeetsTriangle(Cell(r, c), t, open))
                return true;
        return false;
    };
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            int expected = 0;
            if (touched(r, c, true))
                expected = 2, ++split;
            else if (touched(r, c, false))
                expected = 1, ++touchedOnly;
            else if (touched(r - 1, c, false) || touched(r + 1, c, false) || touched(r, c - 1, false) ||
                     touched(r, c + 1, false))
                expected = 1, ++ring;
            EXPECT_EQ(in.Pieces(r, c), expected) << "cell " << r << " " << c;
            expectedPieces += expected;
        }
    }
    // The case covers all three kinds: rows 0-2 of column 1 split, columns 0
    // and 2 touched along an edge only.
    EXPECT_EQ(split, 3);
    EXPECT_EQ(touchedOnly, 6);
    EXPECT_GT(ring, 0);
    ASSERT_EQ(inc.pieceCount, expectedPieces);
    ASSERT_EQ(inc.piecePlanes.groupCount, inc.pieceCount);
    ASSERT_EQ(inc.pieceLinks.groupCount, inc.pieceCount);

    const PiecePlane behind = Plane(Z, 1024, 0, -1), front = Plane(-Z, -1024, 0, 1);
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            const KVS::IntPair range = inc.CellPieceRange(r, c);
            if (range.second - range.first == 1) {
                const ConvexPiece whole = inc.FaultPlanesOf(range.first);
                EXPECT_EQ(whole.end, whole.first) << "cell " << r << " " << c;
                continue;
            }
            if (range.second - range.first != 2)
                continue;
            const int32_t b = range.first, f = range.first + 1;
            const ConvexPiece pb = inc.FaultPlanesOf(b), pf = inc.FaultPlanesOf(f);
            ASSERT_EQ(pb.end - pb.first, 1);
            ASSERT_EQ(pf.end - pf.first, 1);
            EXPECT_TRUE(PiecePlaneEquals(pb.planes[pb.first], behind));
            EXPECT_TRUE(PiecePlaneEquals(pf.planes[pf.first], front));
            EXPECT_TRUE(Has(in.Links(b), {inc.pieceCount, f}));
            EXPECT_TRUE(Has(in.Links(f), {b, inc.pieceCount}));
            EXPECT_FALSE(Has(in.Links(b), {f, f}));
            // The behind piece meets the touched cell on its left across the
            // cell side, without a fault between.
            const int32_t left = inc.CellPieceRange(r, c - 1).first;
            EXPECT_TRUE(Has(in.Links(b), {left, left}));
            EXPECT_FALSE(Has(in.Links(f), {left, left}));
        }
    }
}

// A small tilted pair inside one cell column splits the whole column; the
// four cells beside it are ring cells, linked unmarked to the piece they
// share a side with and to their pieceless neighbours as cell nodes.
TEST(FaultCellIncidence, FaultInsideOneColumn)
{
    const TsroGridMetricHolder metric = Metric({3, 3});
    const IntPoint3 a{S + 1000, S + 1000, Z / 2}, b{2 * S - 1000, S + 1000, Z / 2 + 5000},
        c{2 * S - 1000, 2 * S - 1000, Z / 2 + 9000};
    Network n(*metric, {{Tri{a, b, c}}});
    Incidence in(metric, n.net);
    const FaultCellIncidence& inc = in.inc;
    ASSERT_EQ(inc.pieceCount, 6);
    const int32_t expected[3][3] = {{0, 1, 0}, {1, 2, 1}, {0, 1, 0}};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(in.Pieces(r, c), expected[r][c]);
    // Ids row by row: (0,1) = 0, (1,0) = 1, (1,1) = 2 behind and 3 in front,
    // (1,2) = 4, (2,1) = 5.
    EXPECT_TRUE(Has(in.Links(2), {6, 3}));
    EXPECT_TRUE(Has(in.Links(3), {2, 6}));
    for (int32_t p : {0, 1, 4, 5}) {
        EXPECT_TRUE(Has(in.Links(p), {2, 2}) || Has(in.Links(p), {3, 3})) << p;
        for (const KVS::IntPair& l : in.Links(p))
            EXPECT_EQ(l.first, l.second) << p;
    }
    // Ring cell (0,1): pieceless cells (0,0) and (0,2) in the order left,
    // right, after its piece links.
    const std::vector<KVS::IntPair> top = in.Links(0);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[2].first, inc.CellNode(0, 0));
    EXPECT_EQ(top[3].first, inc.CellNode(0, 2));
}

TEST(FaultCellIncidence, EmptyInputsAndForeignMetrics)
{
    const TsroGridMetricHolder metric = Metric({2, 3});
    FaultCellIncidence none;
    BuildFaultCellIncidence(none, *metric, KVS::ArraySlice<const FaultNetworkEntry>{});
    EXPECT_EQ(none.pieceCount, 0);
    EXPECT_EQ(none.pieceLinks.groupCount, 0);
    EXPECT_EQ(none.piecePlanes.groupCount, 0);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(none.CellPieceRange(r, c).first, none.CellPieceRange(r, c).second);

    // An equal metric that is another object is refused.
    const TsroGridMetricHolder twin = Metric({2, 3});
    Network n(*metric, {PlaneX(S + S / 2, 0, 2 * S)});
    const FaultNetworkEntry entries[2] = {FaultNetworkEntry(n.net, metric.get()),
                                          FaultNetworkEntry(n.net, twin.get())};
    FaultCellIncidence inc;
    EXPECT_THROW(BuildFaultCellIncidence(inc, *metric, KVS::ArraySlice<const FaultNetworkEntry>{0, 2, entries}),
                 TSRO::GRID::EIncompatible);
    EXPECT_EQ(inc.entries.count, 0);
    EXPECT_EQ(n.net->refCount.load(), 3);
    BuildFaultCellIncidence(inc, *metric, KVS::ArraySlice<const FaultNetworkEntry>{0, 1, entries});
    EXPECT_EQ(inc.pieceCount, 8);
}

TEST(FaultCellIncidence, PlaneReduction)
{
    struct Case {
        PiecePlane in, out;
    };
    for (const Case& k : {Case{Plane(0, 0, 0, 6), Plane(0, 0, 0, 1)}, Case{Plane(12, 4, -8, 0), Plane(3, 1, -2, 0)},
                          Case{Plane(-9, 0, 6, -3), Plane(-3, 0, 2, -1)}, Case{Plane(7, 2, 4, 0), Plane(7, 2, 4, 0)}}) {
        PiecePlane p = k.in;
        PiecePlaneReduce(p);
        EXPECT_TRUE(SamePlane(p, k.out)) << k.in.normal.nx << " " << k.in.normal.ny << " " << k.in.normal.nz;
    }
    PiecePlane zero = Plane(0, 0, 0, 0);
    EXPECT_THROW(PiecePlaneReduce(zero), KVS::EDivisionByZero);
    EXPECT_FALSE(PiecePlaneEquals(Plane(2, 2, 0, 0), Plane(1, 1, 0, 0)));
    EXPECT_TRUE(PiecePlaneEquals(Plane(2, 2, 0, 0), Plane(2, 2, 0, 0)));
    // The plane of a triangle points to the side it turns counter-clockwise
    // about, reduced.
    const PiecePlane t = PiecePlaneFromTriangle(IntTriangle3{{0, 0, 6}, {3, 0, 6}, {0, 3, 6}});
    EXPECT_TRUE(SamePlane(t, Plane(6, 0, 0, 1)));
}
