// The two sub-cell layouts of built cut-cell meshes: the cut cell of each
// sub-cell against the side of the fault its centre lies on, the split
// flags along the fault (mirrored, oriented by the cut-cell levels), the
// nodes the traces hold, the relaxation drawing the staircase toward the
// fault, and the refused sub-cell factors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_inproc/cutmesh/CutCellLevels.h"
#include "engine_inproc/cutmesh/SubcellLayout.h"

using namespace InProcess;

namespace {

constexpr int32_t F = 15360;

// Builds a surface from hand-written segments on construction and releases it on destruction, so a
// test needs no clean-up of its own.
struct Mesh {
    FaultSurface s{};
    Mesh(CellPair lo, CellPair hi, std::vector<FaultSegment> segments)
    {
        FaultSegmentList faults{};
        faults.Assign(int32_t(segments.size()), 1, [&](FaultSegment* items, KVS::IntPair* groups) {
            for (size_t k = 0; k < segments.size(); ++k)
                items[k] = segments[k];
            groups[0] = KVS::IntPair{0, int32_t(segments.size())};
        });
        BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)), lo,
                                     hi, faults);
        faults.Release();
    }
    ~Mesh() { FaultSurface::ReleaseShared(s); }
};

constexpr RelaxWeights kWeights{0.1f, 0.0f, 1.0f, 1.0f, 0.1f, 10.0f};

// Runs the build in the constructor, so a refusal comes out as an exception of the constructor;
// EXPECT_NO_THROW on a temporary relies on that.
struct Oriented {
    OwnedTable2D<SubcellShift> moves;
    OwnedTable2D<int32_t> pieces;
    OwnedTable2D<SplitFlags> flags;
    Oriented(const FaultSurface& s, int32_t a, float tolerance = 1e-12f)
    {
        BuildOrientedSubcellLayout(s, moves, a, kWeights, tolerance, pieces, flags);
    }
};

// The same build with unsigned flags, to be held against Oriented for the same a and tolerance.
struct Plain {
    OwnedTable2D<SubcellShift> moves;
    OwnedTable2D<int32_t> pieces;
    OwnedTable2D<SubcellSides> flags;
    Plain(const FaultSurface& s, int32_t a, float tolerance = 1e-12f)
    {
        BuildSubcellLayout(s, moves, a, kWeights, tolerance, pieces, flags);
    }
};

// Twice the signed distance-area of fine point (x, y) from the line of s.
double Side(const FaultSegment& s, double x, double y)
{
    // The cross product of the line's direction with the vector from its start to the point. For a
    // fault running toward +x the result is negative at smaller y: with the fault at y = 38400 and
    // 53760 long, a centre at y = 34560 gives 53760 * -3840.
    return double(s.x1 - s.x0) * (y - s.y0) - double(s.y1 - s.y0) * (x - s.x0);
}

double DistanceToLine(const FaultSegment& s, double x, double y)
{
    // The perpendicular distance to the endless line, so a point beyond an end is not measured to
    // that end. The segment must not have zero length.
    return std::fabs(Side(s, x, y)) / std::hypot(double(s.x1 - s.x0), double(s.y1 - s.y0));
}

// The side of the fault a cut cell's first triangle lies on.
double CutCellSide(const FaultSurface& m, int32_t x, const FaultSegment& f)
{
    // The centroid is taken rather than a vertex because a vertex may lie on the fault itself,
    // where the sign would say nothing. The piece must have at least one triangle.
    const RationalTriangle2& t = m.cutCells.items[x].triangles.items[0];
    double cx = 0, cy = 0;
    for (const RationalPoint2& p : t.V) {
        // The points are homogeneous: X / W and Y / W are the fine coordinates. W is joined from
        // its two low words, while X and Y are read from the lowest word as signed 32-bit values,
        // which limits the helper to meshes with small numerators.
        const double w = double(int64_t(uint64_t(p.W.h[0]) | (uint64_t(p.W.h[1]) << 32)));
        const double X = double(int32_t(p.X.h[0])), Y = double(int32_t(p.Y.h[0]));
        cx += X / w / 3;
        cy += Y / w / 3;
    }
    return Side(f, cx, cy);
}

} // namespace

// The factors fit the rule that the sub-cell edge 15360 / a must be a whole, even number. 7 leaves
// a remainder of 2, 7681 goes in once with a rest, and 15360 gives an edge of 1, which has no
// whole half.
TEST(SubcellLayout, FactorsThatDoNotHalve15360AreRefused)
{
    Mesh m(CellPair{0, 0}, CellPair{2, 2}, {});
    for (int32_t a : {0, -2, 7, 7681, 15360, 1 << 30}) {
        OwnedTable2D<SubcellShift> moves;
        OwnedTable2D<int32_t> pieces;
        OwnedTable2D<SplitFlags> oriented;
        OwnedTable2D<SubcellSides> plain;
        EXPECT_THROW(BuildOrientedSubcellLayout(m.s, moves, a, kWeights, 1e-6f, pieces, oriented), KVS::EInternal)
            << a;
        EXPECT_THROW(BuildSubcellLayout(m.s, moves, a, kWeights, 1e-6f, pieces, plain), KVS::EInternal) << a;
        EXPECT_EQ(moves.rows, nullptr);
        EXPECT_EQ(pieces.rows, nullptr);
    }
    for (int32_t a : {1, 3, 5, 60}) {
        SCOPED_TRACE(a);
        EXPECT_NO_THROW(Oriented(m.s, a));
        EXPECT_NO_THROW(Plain(m.s, a));
    }
    // The relaxation's own refusal reaches the caller.
    OwnedTable2D<SubcellShift> moves;
    OwnedTable2D<int32_t> pieces;
    OwnedTable2D<SubcellSides> plain;
    // Here the factor 2 is valid and the tolerance of 0 is the refused argument, hence EParam
    // where a bad factor gives EInternal.
    EXPECT_THROW(BuildSubcellLayout(m.s, moves, 2, kWeights, 0.0f, pieces, plain), KVS::EParam);
}

TEST(SubcellLayout, WindowWithoutCutCellsLeavesEverythingAtRest)
{
    // Three cell rows by four cell columns, so a = 3 gives 9 by 12 sub-cells and 10 by 13 nodes.
    // The window starts at (1, 2), yet the tables are indexed from 0.
    Mesh m(CellPair{1, 2}, CellPair{4, 6}, {});
    Oriented o(m.s, 3);
    Plain p(m.s, 3);
    ASSERT_EQ(o.pieces.rowCount, 9);
    ASSERT_EQ(o.pieces.colCount, 12);
    ASSERT_EQ(o.moves.rowCount, 10);
    ASSERT_EQ(p.moves.colCount, 13);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 12; ++c) {
            EXPECT_EQ(o.pieces.rows[r][c], 0);
            EXPECT_EQ(p.pieces.rows[r][c], 0);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(o.flags.rows[r][c].side[k], 0);
                EXPECT_EQ(p.flags.rows[r][c].side[k], 0);
            }
        }
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t c = 0; c < 13; ++c) {
            EXPECT_EQ(o.moves.rows[r][c].du, 0.0);
            EXPECT_EQ(p.moves.rows[r][c].dv, 0.0);
        }
}

TEST(SubcellLayout, StraightFaultSplitsOneRowOfSidesOrientedByLevel)
{
    // Mid-height of cell row 2 with a = 2: between sub-rows 4 and 5; it ends
    // inside cell (2, 3), whose only cut cell leaves sub-columns 6 on unsplit.
    Mesh m(CellPair{0, 0}, CellPair{6, 6}, {FaultSegment{0, 38400, 53760, 38400}});
    Oriented o(m.s, 2);
    Plain p(m.s, 2);
    KVS::OwnedExactArray<int32_t> levels(ComputeCutCellLevels(m.s));
    for (int32_t r = 0; r < 12; ++r) {
        for (int32_t c = 0; c < 12; ++c) {
            SCOPED_TRACE(testing::Message() << r << ' ' << c);
            const CutCellRange range = m.s.cells.rows[r / 2][c / 2];
            const int32_t piece = o.pieces.rows[r][c];
            EXPECT_EQ(p.pieces.rows[r][c], piece);
            if (range.first == range.end) {
                EXPECT_EQ(piece, 0);
            } else {
                EXPECT_GE(piece, range.first);
                EXPECT_LT(piece, range.end);
                if (range.end - range.first == 2) {
                    // Where the fault passes right through a cell there are two pieces. Sub-row 4
                    // has its centre at y = 34560, under the fault at 38400, and sub-row 5 at
                    // 42240, over it.
                    EXPECT_EQ(CutCellSide(m.s, piece, FaultSegment{0, 38400, 53760, 38400}) < 0, r == 4);
                }
            }
            const bool below = r == 4 && c < 6, above = r == 5 && c < 6;
            for (int k = 0; k < 4; ++k) {
                // Side 1 faces row r + 1 and side 3 faces row r - 1. The split between rows 4 and
                // 5 therefore shows as +1 on side 1 of the lower sub-cell and -1 on side 3 of the
                // upper one, the +1 being on the piece with the higher level.
                const int32_t want = below && k == 1 ? 1 : above && k == 3 ? -1 : 0;
                EXPECT_EQ(o.flags.rows[r][c].side[k], want) << k;
                EXPECT_EQ(p.flags.rows[r][c].side[k], want != 0 ? 1 : 0) << k;
            }
            if (below) {
                EXPECT_GT(levels.items[piece], levels.items[o.pieces.rows[r + 1][c]]);
            }
        }
    }
    // A straight staircase is already where the traces want it.
    for (int32_t r = 0; r < 13; ++r)
        for (int32_t c = 0; c < 13; ++c) {
            EXPECT_EQ(o.moves.rows[r][c].du, 0.0);
            EXPECT_EQ(o.moves.rows[r][c].dv, 0.0);
            EXPECT_EQ(p.moves.rows[r][c].du, 0.0);
            EXPECT_EQ(p.moves.rows[r][c].dv, 0.0);
        }
}

void StaircaseCase(const FaultSegment& fault);

TEST(SubcellLayout, RelaxationDrawsTheStaircaseTowardTheFault)
{
    // A shallow fault from the left border to the right one, and a steep one
    // from the bottom border to the top one (its walks start half-way along
    // the staircase).
    for (const FaultSegment& fault : {FaultSegment{0, 4000, 6 * F, 6 * F - 9000},
                                      FaultSegment{4000, 0, 6 * F - 9000, 6 * F}}) {
        SCOPED_TRACE(fault.x0);
        StaircaseCase(fault);
    }
}

void StaircaseCase(const FaultSegment& fault)
{
    Mesh m(CellPair{0, 0}, CellPair{6, 6}, {fault});
    const int32_t a = 4, h = F / a;
    Oriented o(m.s, a);
    Plain p(m.s, a);
    KVS::OwnedExactArray<int32_t> levels(ComputeCutCellLevels(m.s));
    const int32_t R = 24;
    double before = 0.0, afterOriented = 0.0, afterPlain = 0.0;
    int32_t splitSides = 0;
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < R; ++c) {
            SCOPED_TRACE(testing::Message() << r << ' ' << c);
            // A sub-cell well away from the fault lies in the cut cell on
            // its centre's side.
            const double cx = c * h + h / 2.0, cy = r * h + h / 2.0;
            const CutCellRange range = m.s.cells.rows[r / a][c / a];
            // Half the diagonal of a sub-cell is about 0.71 h, so beyond h the fault cannot cross
            // it. Nearer ones are left out, and so are cells that are not cut into exactly two
            // pieces.
            if (range.end - range.first == 2 && DistanceToLine(fault, cx, cy) > h) {
                EXPECT_EQ(CutCellSide(m.s, o.pieces.rows[r][c], fault) < 0, Side(fault, cx, cy) < 0);
            }
            // Mirrored flags; +1 on the higher level.
            const SplitFlags f = o.flags.rows[r][c];
            // Neighbour steps by side: 0 is column - 1, 1 is row + 1, 2 is column + 1, 3 is row -
            // 1. Opposite sides are two apart, so (k + 2) % 4 is the same edge seen from the
            // neighbour.
            const int dr[4] = {0, 1, 0, -1}, dc[4] = {-1, 0, 1, 0};
            for (int k = 0; k < 4; ++k) {
                const int32_t nr = r + dr[k], nc = c + dc[k];
                if (nr < 0 || nc < 0 || nr >= R || nc >= R) {
                    EXPECT_EQ(f.side[k], 0);
                    continue;
                }
                EXPECT_EQ(o.flags.rows[nr][nc].side[(k + 2) % 4], -f.side[k]);
                EXPECT_EQ(p.flags.rows[r][c].side[k], f.side[k] != 0 ? 1 : 0);
                if (f.side[k] == 1) {
                    ++splitSides;
                    EXPECT_GT(levels.items[o.pieces.rows[r][c]], levels.items[o.pieces.rows[nr][nc]]);
                }
            }
        }
    }
    // A fault that runs from border to border over 24 sub-columns or sub-rows needs a split side
    // in each, plus the steps between them.
    EXPECT_GT(splitSides, 24);
    // The +1 chains the layout traces cover every +1 side once.
    {
        KVS::Array<SplitChain> chains{};
        TraceSplitChains(chains, o.flags, h, KVS::IntPair{0, 0});
        int32_t positive = 0;
        for (const SplitChain& chain : chains)
            if (chain.value > 0)
                positive += chain.segments.count;
        ReleaseSplitChains(chains);
        EXPECT_EQ(positive, splitSides);
    }
    // Every node on a split side, measured before and after the move.
    for (int32_t r = 0; r <= R; ++r) {
        for (int32_t c = 0; c <= R; ++c) {
            bool onSplit = false;
            // The up to four sub-cells around the node, cut off at the window's border. A split
            // side of one of them counts even if the node is not one of its ends.
            for (int32_t sr = std::max(0, r - 1); sr < std::min(R, r + 1); ++sr)
                for (int32_t sc = std::max(0, c - 1); sc < std::min(R, c + 1); ++sc)
                    for (int k = 0; k < 4; ++k)
                        onSplit = onSplit || p.flags.rows[sr][sc].side[k] != 0;
            if (!onSplit)
                continue;
            const double x = c * h, y = r * h;
            before += std::pow(DistanceToLine(fault, x, y), 2);
            // Shifts are in sub-cell edges: with h = 3840, du = 0.5 moves the node 1920 fine
            // units.
            afterOriented += std::pow(DistanceToLine(fault, x + o.moves.rows[r][c].du * h, y + o.moves.rows[r][c].dv * h), 2);
            afterPlain += std::pow(DistanceToLine(fault, x + p.moves.rows[r][c].du * h, y + p.moves.rows[r][c].dv * h), 2);
        }
    }
    EXPECT_LT(afterOriented, 0.8 * before);
    EXPECT_LT(afterPlain, 0.8 * before);
    // Border nodes slide only along the border.
    for (int32_t k = 0; k <= R; ++k) {
        EXPECT_EQ(o.moves.rows[k][0].du, 0.0);
        EXPECT_EQ(o.moves.rows[k][R].du, 0.0);
        EXPECT_EQ(o.moves.rows[0][k].dv, 0.0);
        EXPECT_EQ(p.moves.rows[R][k].dv, 0.0);
    }
}

// Round n lets an allocation fail one step later than the round before, until the build gets
// through and ends the loop. After a failure the block count must be back at its start.
TEST(SubcellLayout, EveryFailedAllocationLeavesNothingBehind)
{
    Mesh m(CellPair{0, 0}, CellPair{2, 2}, {FaultSegment{0, 5000, 2 * F, F + 7000}});
    // Taken once the mesh exists, so its blocks belong to the base.
    const int64_t base = KVS::TestHooks::LiveBlocks();
    for (int variant = 0; variant < 2; ++variant) {
        int failures = 0;
        for (int n = 0;; ++n) {
            OwnedTable2D<SubcellShift> moves;
            OwnedTable2D<int32_t> pieces;
            OwnedTable2D<SplitFlags> oriented;
            OwnedTable2D<SubcellSides> plain;
            KVS::TestHooks::FailAllocationAfter(n);
            bool built = false;
            try {
                if (variant == 0)
                    BuildOrientedSubcellLayout(m.s, moves, 2, kWeights, 1e-10f, pieces, oriented);
                else
                    BuildSubcellLayout(m.s, moves, 2, kWeights, 1e-10f, pieces, plain);
                built = true;
            } catch (const KVS::EOutOfMemory&) {
                ++failures;
            } catch (const KVS::Exception& e) {
                KVS::TestHooks::FailAllocationAfter(-1);
                FAIL() << std::hex << e.code << std::dec << " at " << variant << ' ' << n;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
            if (built)
                break;
            EXPECT_EQ(moves.rows, nullptr);
            // The tables are still in scope here, so this also shows that they hold no memory.
            ASSERT_EQ(KVS::TestHooks::LiveBlocks(), base) << variant << ' ' << n;
        }
        // Guards against a hook that never fires, with which the first round would succeed and
        // nothing would be tested.
        EXPECT_GT(failures, 10) << variant;
    }
}

TEST(SubcellLayout, VerticalFaultFromTheBottomBorderIsTracedOnce)
{
    // Between sub-columns 4 and 5, border to border: the first walk starts on
    // the lowest split side, going down to the border.
    Mesh m(CellPair{0, 0}, CellPair{6, 6}, {FaultSegment{38400, 6 * F, 38400, 0}});
    Oriented o(m.s, 2);
    int32_t flagged = 0;
    for (int32_t r = 0; r < 12; ++r)
        for (int32_t c = 0; c < 12; ++c)
            for (int k = 0; k < 4; ++k)
                flagged += o.flags.rows[r][c].side[k] == 1;
    EXPECT_EQ(flagged, 12);
    KVS::Array<SplitChain> chains{};
    TraceSplitChains(chains, o.flags, F / 2, KVS::IntPair{0, 0});
    std::vector<int32_t> lengths;
    // One number for sign and length: the +1 chain over the 12 sides comes out as 12, its
    // counterpart as -12. The comparison also fixes their order.
    for (const SplitChain& chain : chains)
        lengths.push_back(chain.value * chain.segments.count);
    ReleaseSplitChains(chains);
    EXPECT_EQ(lengths, (std::vector<int32_t>{12, -12}));
    // Straight already: nothing moves.
    for (int32_t r = 0; r <= 12; ++r)
        for (int32_t c = 0; c <= 12; ++c)
            EXPECT_EQ(o.moves.rows[r][c].du, 0.0);
}
