#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "engine/rift/MeshAdoption.h"
#include "engine/rift/RiftSideChains.h"
#include "engine/rift/SubCellGrid.h"
#include "engine/rift/tests/RiftTestSupport.h"

using rifttest::Lines;
using rifttest::LineSliceOf;

namespace {

template <int K, class Real>
struct Field {
    RiftFieldContextT<K, Real> f;
    Field(const Lines& lines, CellPair lo, CellPair hi)
    {
        LineSliceOf<Real> slice(lines);
        RiftFieldContextT<K, Real>::FromRifts(f, rifttest::UnitMetric(), slice.Slice(), lo, hi, Real(0));
    }
};

const MeshAdoptionParameters<double> kAdoption{{1.0, 1.0, 1.0, 1.0, 1.0, 1.0}};

// Every flag has its mirror on the neighbour and none lies on the border.
void ExpectMirroredInside(const Table2D<SubcellSides>& s)
{
    for (int32_t r = 0; r < s.rowCount; ++r) {
        for (int32_t c = 0; c < s.colCount; ++c) {
            const SubcellSides& f = s.rows[r][c];
            EXPECT_FALSE(c == 0 && f.side[0]);
            EXPECT_FALSE(r == s.rowCount - 1 && f.side[1]);
            EXPECT_FALSE(c == s.colCount - 1 && f.side[2]);
            EXPECT_FALSE(r == 0 && f.side[3]);
            if (c + 1 < s.colCount) {
                EXPECT_EQ(f.side[2], s.rows[r][c + 1].side[0]) << r << "," << c;
            }
            if (r + 1 < s.rowCount) {
                EXPECT_EQ(f.side[1], s.rows[r + 1][c].side[3]) << r << "," << c;
            }
        }
    }
}

// Every flagged side once over all chains, every chain closed and made of
// consecutive sides.
void ExpectEverySideTracedOnce(const Table2D<SubcellSides>& s, const RiftSideChains& chains)
{
    std::map<std::tuple<int, int, int, int>, int> seen;
    for (const RiftSide& d : chains.sides)
        ++seen[{d.col0, d.row0, d.col1, d.row1}];
    size_t flagged = 0;
    for (int32_t i = 0; i < s.rowCount; ++i) {
        for (int32_t j = 0; j < s.colCount; ++j) {
            const std::tuple<int, int, int, int> side[4] = {
                {j, i, j, i + 1}, {j, i + 1, j + 1, i + 1}, {j + 1, i + 1, j + 1, i}, {j + 1, i, j, i}};
            for (int k = 0; k < 4; ++k) {
                if (!s.rows[i][j].side[k])
                    continue;
                ++flagged;
                EXPECT_EQ(seen[side[k]], 1) << "side " << k << " of " << i << "," << j;
            }
        }
    }
    EXPECT_EQ(size_t(chains.sides.count), flagged);
    for (const RiftChainRange& ch : chains.chains) {
        ASSERT_LT(ch.first, ch.end);
        for (int32_t m = ch.first + 1; m < ch.end; ++m) {
            EXPECT_EQ(chains.sides.items[m].col0, chains.sides.items[m - 1].col1);
            EXPECT_EQ(chains.sides.items[m].row0, chains.sides.items[m - 1].row1);
        }
        EXPECT_EQ(chains.sides.items[ch.first].col0, chains.sides.items[ch.end - 1].col1);
        EXPECT_EQ(chains.sides.items[ch.first].row0, chains.sides.items[ch.end - 1].row1);
    }
}

// A flag table drawn by hand: mark(r, c, k) sets side k and its mirror.
struct Flags {
    OwnedTable2D<SubcellSides> t;
    Flags(int32_t rows, int32_t cols) { AssignFilledTable(t, rows, cols, SubcellSides{}); }
    void Columns(int32_t r, int32_t c)  // between (r, c) and (r, c + 1)
    {
        t.rows[r][c].side[2] = 1;
        t.rows[r][c + 1].side[0] = 1;
    }
    void Rows(int32_t r, int32_t c)  // between (r, c) and (r + 1, c)
    {
        t.rows[r][c].side[1] = 1;
        t.rows[r + 1][c].side[3] = 1;
    }
};

} // namespace

TEST(SubcellRatio, TheFortyDivisorsOf7680AndNothingElse)
{
    int accepted = 0;
    for (int32_t a = -3; a <= 16000; ++a) {
        const bool divides = a >= 1 && 7680 % a == 0;
        ASSERT_EQ(IsSubcellGridRatio(a), divides) << a;
        ASSERT_EQ(IsTriangulationRatio(a), a >= 1 && 15360 % a == 0) << a;
        accepted += divides ? 1 : 0;
    }
    EXPECT_EQ(accepted, 40);
    EXPECT_FALSE(IsSubcellGridRatio(0x40000000));
    EXPECT_FALSE(IsSubcellGridRatio(INT32_MIN));
    EXPECT_TRUE(IsTriangulationRatio(15360));
    EXPECT_FALSE(IsTriangulationRatio(2048));  // 15360 / 2048 = 7.5

    Field<3, double> field(Lines{{{0.5, -1.0, 0.5, 3.0}}}, CellPair{0, 0}, CellPair{2, 2});
    for (int32_t a : {0, 7, 0x40000000, -2}) {
        SubcellCut cut;
        EXPECT_THROW(CutCells(field.f, a, kAdoption, 1e-12, cut), KVS::EInternal) << a;
    }
    for (int32_t a : {1, 2, 3, 5}) {
        SubcellCut cut;
        EXPECT_NO_THROW(CutCells(field.f, a, kAdoption, 1e-12, cut)) << a;
        EXPECT_EQ(cut.pieces.rowCount, 2 * a);
        EXPECT_EQ(cut.shifts.colCount, 2 * a + 1);
    }
    EXPECT_THROW(SubcellGridOf(CellPair{0, 0}, CellPair{1, 1 << 20}, 7680), KVS::EOverflow);
}

// No rift: no piece, no flag, no move.
TEST(CutCells, WithoutRiftsNothingIsCutOrMoved)
{
    Field<4, float> field(Lines{}, CellPair{-2, 1}, CellPair{1, 4});
    SubcellCut cut;
    CutCellsCubicF(field.f, 3, MeshAdoptionParameters<float>{{1, 1, 1, 1, 1, 1}}, 1e-6f, cut);
    ASSERT_EQ(cut.pieces.rowCount, 9);
    ASSERT_EQ(cut.sides.colCount, 9);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 9; ++c) {
            EXPECT_EQ(cut.pieces.rows[r][c], 0);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(cut.sides.rows[r][c].side[k], 0);
        }
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t c = 0; c < 10; ++c) {
            EXPECT_EQ(cut.shifts.rows[r][c].du, 0.0);
            EXPECT_EQ(cut.shifts.rows[r][c].dv, 0.0);
        }
}

// A horizontal rift at v = 1.5 from border to border, through the middle of
// a row of cells: the sub-cells below and above it belong to different
// pieces, and the sides between sub-rows a/2 - 1 and a/2 of cell row 1 are
// flagged on both sides, nothing else.
TEST(CutCells, StraightRiftThroughCellsSplitsTheirSubRows)
{
    const int32_t a = 4;
    Field<3, double> field(Lines{{{-1.0, 1.5, 4.0, 1.5}}}, CellPair{0, 0}, CellPair{3, 3});
    SubcellCut cut;
    CutCellsQuadD(field.f, a, kAdoption, 1e-14, cut);
    const auto& entries = field.f.geometry.entries->entries;
    for (int32_t c = 0; c < 3 * a; ++c) {
        for (int32_t r = 0; r < 3 * a; ++r) {
            const SubcellSides s = cut.sides.rows[r][c];
            EXPECT_EQ(s.side[0] | s.side[2], 0);
            EXPECT_EQ(s.side[1], r == a + a / 2 - 1 ? 1 : 0) << r << "," << c;
            EXPECT_EQ(s.side[3], r == a + a / 2 ? 1 : 0) << r << "," << c;
        }
        // In cell row 1 the pieces below and above the rift hold the two halves.
        const int32_t below = cut.pieces.rows[a][c], above = cut.pieces.rows[2 * a - 1][c];
        EXPECT_NE(below, above);
        for (int32_t k = 0; k < a; ++k)
            EXPECT_EQ(cut.pieces.rows[a + k][c], k < a / 2 ? below : above);
        for (const RationalTriangle2& t : entries.items[below].triangles)
            for (const KVG::RationalPoint2& v : t.V)
                EXPECT_FALSE(KVG::FineLess(KVG::FineProduct(v.W, KVG::Fine96::FromInt32(23040)),
                                           KVG::FineWidened<5>(v.Y)));
    }
    ExpectMirroredInside(cut.sides);
    // A rift from border to border along a straight line of sides: the
    // springs cancel, the end vertices are tips, nothing moves.
    for (int32_t r = 0; r <= 3 * a; ++r)
        for (int32_t c = 0; c <= 3 * a; ++c) {
            EXPECT_EQ(cut.shifts.rows[r][c].du, 0.0);
            EXPECT_EQ(cut.shifts.rows[r][c].dv, 0.0);
        }
}

// The defaults of a field: 50 x 50 cells, ratio 4, a rift on the grid line
// u = 25 from border to border. The flags run along sub-grid column 100 and
// the adaptation moves nothing.
TEST(CutCells, GridLineRiftAtTheDefaultsIsFlaggedAndNotMoved)
{
    Field<4, double> field(Lines{{{25.0, -3.0, 25.0, 53.0}}}, CellPair{0, 0}, CellPair{50, 50});
    SubcellCut cut;
    CutCellsCubicD(field.f, 4, kAdoption, 1e-12, cut);
    int flagged = 0;
    for (int32_t r = 0; r < 200; ++r) {
        for (int32_t c = 0; c < 200; ++c) {
            const SubcellSides s = cut.sides.rows[r][c];
            EXPECT_EQ(s.side[2], c == 99 ? 1 : 0);
            EXPECT_EQ(s.side[0], c == 100 ? 1 : 0);
            EXPECT_EQ(s.side[1] | s.side[3], 0);
            flagged += s.side[0] + s.side[2];
        }
    }
    EXPECT_EQ(flagged, 400);
    for (int32_t r = 0; r <= 200; ++r)
        for (int32_t c = 0; c <= 200; ++c)
            ASSERT_TRUE(cut.shifts.rows[r][c].du == 0.0 && cut.shifts.rows[r][c].dv == 0.0) << r << "," << c;
}

// Bent and ending rifts in both orders: the flags are mirrored, every
// sub-cell of a cut cell names an entry of its own cell, every flagged side
// is traced once, the border keeps its components and the rift's vertices
// are pulled off their regular places.
TEST(CutCells, BentRiftsGiveConsistentTablesAndMoveTheGrid)
{
    const Lines lines{{{-0.5, 0.3, 1.7, 1.2}, {1.7, 1.2, 2.3, 3.6}}, {{2.9, 0.4, 3.6, 0.9}}};
    const CellPair lo{0, 0}, hi{4, 4};
    for (int32_t a : {1, 3, 8}) {
        SCOPED_TRACE(a);
        Field<3, float> q(lines, lo, hi);
        Field<4, double> c(lines, lo, hi);
        SubcellCut cq, cc;
        CutCellsQuadF(q.f, a, MeshAdoptionParameters<float>{{0.5f, 1, 1, 1, 0.25f, 2.0f}}, 1e-10f, cq);
        CutCellsCubicD(c.f, a, MeshAdoptionParameters<double>{{0.5, 1, 1, 1, 0.25, 2.0}}, 1e-14, cc);
        const auto check = [&](const auto& field, const SubcellCut& cut) {
            ExpectMirroredInside(cut.sides);
            RiftSideChains chains;
            TraceRiftSides(cut.sides, chains);
            ExpectEverySideTracedOnce(cut.sides, chains);
            EXPECT_GT(chains.sides.count, 0);
            for (int32_t r = 0; r < 4 * a; ++r) {
                for (int32_t cl = 0; cl < 4 * a; ++cl) {
                    const EntryRange e = field.f.geometry.ranges->At(r / a, cl / a);
                    if (e.first < e.end) {
                        EXPECT_GE(cut.pieces.rows[r][cl], e.first);
                        EXPECT_LT(cut.pieces.rows[r][cl], e.end);
                    } else {
                        EXPECT_EQ(cut.pieces.rows[r][cl], 0);
                    }
                }
            }
            double moved = 0.0;
            for (int32_t r = 0; r <= 4 * a; ++r) {
                for (int32_t cl = 0; cl <= 4 * a; ++cl) {
                    const SubcellShift s = cut.shifts.rows[r][cl];
                    if (cl == 0 || cl == 4 * a) {
                        EXPECT_EQ(s.du, 0.0);
                    }
                    if (r == 0 || r == 4 * a) {
                        EXPECT_EQ(s.dv, 0.0);
                    }
                    moved = std::max({moved, std::abs(s.du), std::abs(s.dv)});
                }
            }
            if (a > 1) {
                EXPECT_GT(moved, 1e-3);
            }
            EXPECT_LT(moved, 1.0);
        };
        check(q, cq);
        check(c, cc);
    }
}

// A flag stands exactly where two neighbouring sub-cells of cut cells give
// some coefficient node they both use different blocks (the same test on
// absolute nodes, whatever the cells); a rift that ends inside the window
// leaves the sides around its tip unflagged.
TEST(CutCells, FlagsExactlyWhereSharedNodesChangeBlocks)
{
    Field<3, double> field(Lines{{{0.5, -1.0, 0.5, 2.5}}}, CellPair{0, 0}, CellPair{5, 3});
    const int32_t a = 2;
    SubcellCut cut;
    CutCellPieces(field.f, a, cut);
    EXPECT_EQ(cut.shifts.rowCount, 0);
    const auto& entries = field.f.geometry.entries->entries;
    const auto cutCell = [&](int32_t r, int32_t c) {
        const EntryRange e = field.f.geometry.ranges->At(r / a, c / a);
        return e.first < e.end;
    };
    // Block of absolute node (n, m) in sub-cell (r, c), -1 when unused there.
    const auto block = [&](int32_t r, int32_t c, int32_t n, int32_t m) {
        const int32_t i = r / a, j = c / a;
        if (n < i || n > i + 2 || m < j || m > j + 2)
            return -1;
        return entries.items[cut.pieces.rows[r][c]].blocks[n - i][m - j];
    };
    const auto differ = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
        for (int32_t n = 0; n < 8; ++n)
            for (int32_t m = 0; m < 6; ++m) {
                const int32_t b0 = block(r0, c0, n, m), b1 = block(r1, c1, n, m);
                if (b0 >= 0 && b1 >= 0 && b0 != b1)
                    return true;
            }
        return false;
    };
    int flags = 0;
    for (int32_t r = 0; r < 10; ++r) {
        for (int32_t c = 0; c < 6; ++c) {
            const SubcellSides s = cut.sides.rows[r][c];
            if (c + 1 < 6) {
                const bool both = cutCell(r, c) && cutCell(r, c + 1);
                EXPECT_EQ(s.side[2], both && differ(r, c, r, c + 1) ? 1 : 0) << r << "," << c;
                flags += s.side[2];
                EXPECT_TRUE(!s.side[2] || c == 0);
            }
            if (r + 1 < 10) {
                const bool both = cutCell(r, c) && cutCell(r + 1, c);
                EXPECT_EQ(s.side[1], both && differ(r, c, r + 1, c) ? 1 : 0) << r << "," << c;
                EXPECT_EQ(s.side[1], 0);
            }
        }
    }
    EXPECT_GT(flags, 0);
    // Around the tip at v = 2.5 (sub-row 5) the field is continuous.
    for (int32_t r = 4; r < 10; ++r)
        EXPECT_EQ(cut.sides.rows[r][0].side[2], 0) << r;
    ExpectMirroredInside(cut.sides);
}

TEST(TraceRiftSides, HandDrawnStaircases)
{
    {
        // No flag: no chain.
        Flags f(3, 3);
        RiftSideChains chains;
        TraceRiftSides(f.t, chains);
        EXPECT_EQ(chains.sides.count, 0);
        EXPECT_EQ(chains.chains.count, 0);
    }
    {
        // One sub-cell cut off all round: its own chain of four sides and
        // one around it.
        Flags f(3, 3);
        f.Columns(1, 0);
        f.Columns(1, 1);
        f.Rows(0, 1);
        f.Rows(1, 1);
        RiftSideChains chains;
        TraceRiftSides(f.t, chains);
        ExpectEverySideTracedOnce(f.t, chains);
        ASSERT_EQ(chains.chains.count, 2);
        EXPECT_EQ(chains.chains.items[0].end - chains.chains.items[0].first, 4);
        EXPECT_EQ(chains.chains.items[1].end - chains.chains.items[1].first, 4);
    }
    {
        // A horizontal line of k = 3 edges ending inside the grid at both
        // ends: one chain of 2k sides, there and back.
        Flags f(4, 6);
        for (int32_t c = 1; c <= 3; ++c)
            f.Rows(1, c);
        RiftSideChains chains;
        TraceRiftSides(f.t, chains);
        ExpectEverySideTracedOnce(f.t, chains);
        ASSERT_EQ(chains.chains.count, 1);
        EXPECT_EQ(chains.sides.count, 6);
    }
    {
        // A vertical line from the bottom border to the top one, and an L
        // reaching the bottom border: the first sub-cell of the chain lies
        // in the middle of its line.
        Flags f(5, 5);
        for (int32_t r = 0; r < 5; ++r)
            f.Columns(r, 1);
        for (int32_t r = 0; r < 2; ++r)
            f.Columns(r, 3);
        f.Rows(1, 4);
        RiftSideChains chains;
        TraceRiftSides(f.t, chains);
        ExpectEverySideTracedOnce(f.t, chains);
        EXPECT_EQ(chains.chains.count, 2);
    }
    {
        // A sub-cell flagged on one side only, whose neighbour is not: the
        // walk reaches a vertex with no way on.
        OwnedTable2D<SubcellSides> t;
        AssignFilledTable(t, 3, 3, SubcellSides{});
        t.rows[1][1].side[1] = 1;
        RiftSideChains chains;
        EXPECT_THROW(TraceRiftSides(t, chains), KVS::EInternal);
        EXPECT_EQ(chains.sides.count, 0);
    }
}

// The rotation and dilatation stencils of one sub-cell against the energy of
// a bilinear move integrated independently: each equation row is the
// derivative of the energy, 2 times the integral of l l^T, where l maps the
// corner moves to du/drow - dv/dcol (rotation) or du/dcol + dv/drow.
TEST(MeshAdoption, SubcellStencilIsTheDerivativeOfTheBilinearEnergy)
{
    const double rho = 0.7, delta = 1.9;
    OwnedTable2D<MeshVertex> table;
    CreateMeshVertexTable(table, 2, 2, 0.0);
    AddSubcellSmoothingStencil(table, 0, 0, rho, delta);
    // Corners (r, c): 0 (0,0), 1 (0,1), 2 (1,0), 3 (1,1); variables du0..3, dv0..3.
    const int cr[4] = {0, 0, 1, 1}, cc[4] = {0, 1, 0, 1};
    double H[8][8] = {};
    const double g[2] = {0.5 - 0.5 / std::sqrt(3.0), 0.5 + 0.5 / std::sqrt(3.0)};
    for (double s : g) {        // along the columns
        for (double t : g) {    // along the rows
            double dcol[4], drow[4];
            for (int k = 0; k < 4; ++k) {
                const double fs = cc[k] ? s : 1 - s, ft = cr[k] ? t : 1 - t;
                dcol[k] = (cc[k] ? 1 : -1) * ft;
                drow[k] = (cr[k] ? 1 : -1) * fs;
            }
            double lr[8], ld[8];
            for (int k = 0; k < 4; ++k) {
                lr[k] = drow[k];
                lr[4 + k] = -dcol[k];
                ld[k] = dcol[k];
                ld[4 + k] = drow[k];
            }
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    H[i][j] += 0.25 * 2.0 * (rho * lr[i] * lr[j] + delta * ld[i] * ld[j]);
        }
    }
    for (int eq = 0; eq < 8; ++eq) {
        const MeshVertex& v = table.rows[cr[eq % 4]][cc[eq % 4]];
        for (int var = 0; var < 8; ++var) {
            const MeshCoefficient& m =
                (eq < 4 ? v.rowU : v.rowV)[cr[var % 4] - cr[eq % 4] + 1][cc[var % 4] - cc[eq % 4] + 1];
            EXPECT_NEAR(var < 4 ? m.cu : m.cv, H[eq][var], 1e-12) << eq << "," << var;
        }
    }
}

// The solve: no flag, no move; a single flagged edge inside the grid makes
// both its ends tips and moves nothing; a staircase moves its vertices and
// the result satisfies every free equation.
TEST(MeshAdoption, SolveMeetsItsEquations)
{
    const double parameters[6] = {0.3, 1.0, 1.0, 1.0, 0.2, 1.5};
    {
        Flags f(4, 4);
        f.Rows(1, 1);
        OwnedTable2D<SubcellShift> x;
        AdoptSubcellMesh(f.t, parameters, 1e-20, x, AdoptionProgress{});
        for (int32_t r = 0; r <= 4; ++r)
            for (int32_t c = 0; c <= 4; ++c)
                EXPECT_TRUE(x.rows[r][c].du == 0.0 && x.rows[r][c].dv == 0.0);
    }
    // A staircase from the left border to the bottom border.
    Flags f(6, 6);
    f.Rows(2, 0);
    f.Columns(2, 0);
    f.Rows(1, 1);
    f.Columns(1, 1);
    f.Rows(0, 2);
    f.Columns(0, 2);
    OwnedTable2D<MeshVertex> table;
    CreateMeshVertexTable(table, 7, 7, parameters[0]);
    RiftSideChains chains;
    TraceRiftSides(f.t, chains);
    FixChainTips(table, chains);
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t c = 0; c < 6; ++c)
            AddSubcellSmoothingStencil(table, r, c, parameters[2], parameters[3]);
    for (const RiftSide& s : chains.sides)
        AddRiftSideSpring(table, s, parameters[5], parameters[4]);
    OwnedTable2D<SubcellShift> x;
    SolveMeshAdoption(table, 1e-24, x, AdoptionProgress{});
    double moved = 0.0;
    for (int32_t r = 0; r <= 6; ++r) {
        for (int32_t c = 0; c <= 6; ++c) {
            const MeshVertex& v = table.rows[r][c];
            double su = 0.0, sv = 0.0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if (r + dr < 0 || r + dr > 6 || c + dc < 0 || c + dc > 6)
                        continue;
                    const SubcellShift& n = x.rows[r + dr][c + dc];
                    su += v.rowU[dr + 1][dc + 1].cu * n.du + v.rowU[dr + 1][dc + 1].cv * n.dv;
                    sv += v.rowV[dr + 1][dc + 1].cu * n.du + v.rowV[dr + 1][dc + 1].cv * n.dv;
                }
            if (v.fixU)
                EXPECT_EQ(x.rows[r][c].du, 0.0);
            else
                EXPECT_NEAR(su, v.rhsU, 1e-9) << r << "," << c;
            if (v.fixV)
                EXPECT_EQ(x.rows[r][c].dv, 0.0);
            else
                EXPECT_NEAR(sv, v.rhsV, 1e-9) << r << "," << c;
            moved = std::max(moved, std::abs(x.rows[r][c].du) + std::abs(x.rows[r][c].dv));
        }
    }
    EXPECT_GT(moved, 0.01);
    // The inner corner (2, 2) of the staircase is pulled toward the
    // diagonal, down and to the left.
    EXPECT_LT(x.rows[2][2].du, 0.0);
    EXPECT_LT(x.rows[2][2].dv, 0.0);
}

// A sink that asks to stop ends the solve with EAborted; one that never
// does sees positions inside its span.
TEST(MeshAdoption, ReportsProgressAndStops)
{
    struct Sink final : StageProgress {
        bool stop;
        double lo = 1e9, hi = -1e9;
        int reports = 0;
        explicit Sink(bool s) : stop(s) {}
        bool IsDue() override { return true; }
        bool Report(double p) override
        {
            lo = std::min(lo, p);
            hi = std::max(hi, p);
            ++reports;
            return stop;
        }
        uint32_t Interval() override { return 0; }
    };
    Flags f(6, 6);
    for (int32_t r = 0; r < 4; ++r)
        f.Columns(r, 2);
    f.Rows(3, 3);
    const double parameters[6] = {0.3, 1.0, 1.0, 1.0, 0.2, 1.5};
    Sink go(false), stop(true);
    OwnedTable2D<SubcellShift> x;
    AdoptSubcellMesh(f.t, parameters, 1e-12, x, AdoptionProgress{&go, 100.0, 200.0});
    EXPECT_GT(go.reports, 0);
    EXPECT_GE(go.lo, 100.0);
    EXPECT_LE(go.hi, 200.0);
    EXPECT_THROW(AdoptSubcellMesh(f.t, parameters, 1e-12, x, AdoptionProgress{&stop, 0.0, 1.0}), GTSR::Exeptions::EAborted);
    EXPECT_EQ(x.rowCount, 0);
}
