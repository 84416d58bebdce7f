// The cut-cell mesh of hand-placed fault segments on small windows, checked
// against independent exact geometry (GMP rationals): the cells a fault
// crosses and no others split, the exact areas of each cell's pieces, the
// coefficient copies of the nodes whose support a fault cuts through, the
// contacts across the faults, and the refusals of crossing faults and bad
// windows. Then the build from a fit result, and the world triangles.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <climits>
#include <cstring>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"
#include "engine_inproc/cutmesh/CutCellWorldTriangles.h"

using namespace InProcess;

namespace {

// Fine units per grid cell: cell c spans c * F to (c + 1) * F, and 38400 is 2.5 F, the middle of
// cell 2.
constexpr int32_t F = 15360;

// Flattens nested lists into one item array with half-open group ranges. Faults of two segments
// and one segment give the groups {0, 2} and {2, 3}; a fault without segments gets first ==
// second.
struct Faults {
    FaultSegmentList list{};
    explicit Faults(const std::vector<std::vector<FaultSegment>>& faults)
    {
        int32_t n = 0;
        for (const auto& f : faults)
            n += int32_t(f.size());
        list.Assign(n, int32_t(faults.size()), [&](FaultSegment* items, KVS::IntPair* groups) {
            int32_t at = 0;
            for (size_t k = 0; k < faults.size(); ++k) {
                groups[k].first = at;
                for (const FaultSegment& s : faults[k])
                    items[at++] = s;
                groups[k].second = at;
            }
        });
    }
    ~Faults() { list.Release(); }
};

// Releases the surface even when an ASSERT leaves the test early or a build throws.
struct Surface {
    FaultSurface s{};
    ~Surface() { FaultSurface::ReleaseShared(s); }
};

// Origin (100, 200) and step 2, so that a mixed-up axis or a forgotten scale shows in the world
// coordinates.
GridMetric2DRef Metric()
{
    return GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{100.0, 200.0}, 2.0, 0.0));
}

template <uint32_t N>
mpz_class ToMpz(const KVG::FineInt<N>& v)
{
    // The words are stored lowest first, so the loop runs from the top one down and shifts by 32
    // bits before adding the next.
    mpz_class r = 0;
    for (uint32_t k = N; k-- > 0;) {
        r <<= 32;
        r += v.h[k];
    }
    // The top bit is the sign of a two's complement number. For N = 1 the word 0xFFFFFFFF is first
    // read as 2^32 - 1, and taking off 2^32 gives -1.
    if (v.h[N - 1] & 0x80000000u)
        r -= mpz_class(1) << (32 * N);
    return r;
}

struct Q2 {
    mpq_class x, y;
};

// The mesh stores points in homogeneous form; the fine coordinates are X / W and Y / W.
Q2 ToQ(const RationalPoint2& p)
{
    const mpz_class w = ToMpz(p.W);
    return Q2{mpq_class(ToMpz(p.X), w), mpq_class(ToMpz(p.Y), w)};
}

// Twice the signed area (positive counter-clockwise with y up).
mpq_class Area2(const RationalTriangle2& t)
{
    const Q2 a = ToQ(t.V[0]), b = ToQ(t.V[1]), c = ToQ(t.V[2]);
    // The mesh winds its triangles clockwise, which makes this negative: (0, 0), (0, 1), (1, 0)
    // gives 0 * 0 - 1 * 1 = -1. Callers negate it and halve it to get the area.
    mpq_class r = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    r.canonicalize();
    return r;
}

// The side of point p of the line through s: sign of the cross product.
int SideOf(const FaultSegment& s, const Q2& p)
{
    // Positive on the left of the segment's direction, negative on its right, zero on the line.
    // For a fault going +x, points above it give +1.
    const mpq_class v = mpq_class(s.x1 - s.x0) * (p.y - s.y0) - mpq_class(s.y1 - s.y0) * (p.x - s.x0);
    return sgn(v);
}

// Lies strictly inside any triangle with non-zero area, so a triangle that merely has an edge on
// the fault still gets a definite side.
Q2 Centroid(const RationalTriangle2& t)
{
    const Q2 a = ToQ(t.V[0]), b = ToQ(t.V[1]), c = ToQ(t.V[2]);
    return Q2{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
}

// The segment passes through the open square of window cell (r, c): the
// part of it inside the closed square has positive length and does not lie
// on the border (exact Liang-Barsky over rationals).
bool Crosses(const FaultSegment& s, int32_t r, int32_t c)
{
    // The part of the segment still inside the square, as parameters along it; each clip can only
    // shrink it.
    mpq_class t0 = 0, t1 = 1;
    const mpq_class dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const auto clip = [&](const mpq_class& p, const mpq_class& q) {  // p t <= q
        // Parallel to this border: the segment is wholly on one side of it, so there is nothing to
        // shorten.
        if (p == 0)
            return q >= 0;
        const mpq_class t = q / p;
        // With p < 0 the segment enters through this border and the start moves up; with p > 0 it
        // leaves and the end moves down.
        if (p < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        return true;
    };
    // The four borders in the form p t <= q. The left one, x0 + dx t >= c F, becomes -dx t <= x0 -
    // c F.
    const bool inside = clip(-dx, mpq_class(s.x0 - c * F)) && clip(dx, mpq_class((c + 1) * F - s.x0)) &&
                        clip(-dy, mpq_class(s.y0 - r * F)) && clip(dy, mpq_class((r + 1) * F - s.y0));
    // Equal parameters mean that the segment only touches the square in a point, such as a corner.
    if (!inside || !(t0 < t1))
        return false;
    // The middle of the clipped part decides, because a segment along a border has positive length
    // but its middle is on that border. A fault on y = 2 F therefore crosses neither row 1 nor row
    // 2.
    const mpq_class mx = s.x0 + dx * (t0 + t1) / 2, my = s.y0 + dy * (t0 + t1) / 2;
    return mx > c * F && mx < (c + 1) * F && my > r * F && my < (r + 1) * F;
}

// Without faults each node has exactly one coefficient, numbered row by row.
void ExpectPlainNumbering(const FaultSurface& s)
{
    const int32_t rows = s.nodes.rowCount, cols = s.nodes.colCount;
    for (int32_t a = 0; a < rows; ++a)
        for (int32_t b = 0; b < cols; ++b) {
            EXPECT_EQ(s.nodes.rows[a][b].first, a * cols + b);
            EXPECT_EQ(s.nodes.rows[a][b].end, a * cols + b + 1);
        }
}

// 1 for an unsplit node, more where a fault cuts through its support.
int32_t Copies(const FaultSurface& s, int32_t a, int32_t b)
{
    return s.nodes.rows[a][b].end - s.nodes.rows[a][b].first;
}

} // namespace

TEST(CutCellMesh, UncutWindowHasNoCutCellsAndOneCoefficientPerNode)
{
    for (int faultCount : {0, 2}) {
        SCOPED_TRACE(faultCount);
        // A fault outside the window arrives as an empty group.
        Faults faults{std::vector<std::vector<FaultSegment>>(size_t(faultCount))};
        Surface surface;
        // Rows 2 to 6 and columns 3 to 8 make 4 x 5 cells. As every cell uses 3 x 3 nodes, the
        // node table has two more in each direction, 6 x 7.
        BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{2, 3}, CellPair{6, 8}, faults.list);
        const FaultSurface& s = surface.s;
        EXPECT_EQ(s.window.lower.row, 2);
        EXPECT_EQ(s.window.upper.col, 8);
        EXPECT_EQ(s.cutCells.count, 0);
        // The reference count exists even for an empty list; a null one marks a surface that was
        // not built, as the refusal tests check.
        EXPECT_NE(s.cutCells.refCount, nullptr);
        EXPECT_EQ(s.coefficientCount, (4 + 2) * (5 + 2));
        ASSERT_EQ(s.nodes.rowCount, 6);
        ASSERT_EQ(s.nodes.colCount, 7);
        ExpectPlainNumbering(s);
        ASSERT_EQ(s.cells.rowCount, 4);
        ASSERT_EQ(s.cells.colCount, 5);
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t j = 0; j < 5; ++j)
                EXPECT_EQ(s.cells.rows[i][j].first, s.cells.rows[i][j].end);
        EXPECT_EQ(s.faults.groupCount, faultCount);
        EXPECT_EQ(s.metric->refCount, 1);  // the Metric() temporary is gone
    }
}

TEST(CutCellMesh, StraightFaultSplitsTheCrossedCellsAndTheNodesItCutsThrough)
{
    // Mid-height of row 2, from border to border, going +x.
    Faults faults({{FaultSegment{0, 38400, 6 * F, 38400}}});
    Surface surface;
    BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{6, 6}, faults.list);
    const FaultSurface& s = surface.s;
    // One coefficient for each of the 8 x 8 nodes and a second for the three split rows of eight,
    // 88 in all.
    EXPECT_EQ(s.coefficientCount, 8 * 8 + 3 * 8);
    // The copy that the lower side took at each node, -1 until a cell has shown it. It carries
    // over from cell to cell, so neighbouring cells that disagree fail.
    std::vector<int32_t> lowerCopy(64, -1);
    // Node row a is used by the cell rows a - 2 to a, so a fault in cell row 2 cuts the supports
    // of the node rows 2, 3 and 4.
    for (int32_t a = 0; a < 8; ++a)
        for (int32_t b = 0; b < 8; ++b)
            EXPECT_EQ(Copies(s, a, b), a >= 2 && a <= 4 ? 2 : 1) << a << ' ' << b;
    for (int32_t i = 0; i < 6; ++i) {
        for (int32_t j = 0; j < 6; ++j) {
            const CutCellRange range = s.cells.rows[i][j];
            // Row 2 is cut in two. Rows 0 to 4 each use at least one of the split node rows 2 to 4
            // and so need a cut cell of their own, while row 5 uses rows 5 to 7 and stays plain.
            const int32_t want = i == 2 ? 2 : i == 5 ? 0 : 1;
            ASSERT_EQ(range.end - range.first, want) << i << ' ' << j;
            if (want != 2)
                continue;
            // The lower cut cell (on the right of the fault's direction)
            // lists the upper one; the upper one lists nothing.
            const CutCell& first = s.cutCells.items[range.first];
            const CutCell& second = s.cutCells.items[range.first + 1];
            // The order of the two pieces within the range is not relied on; the centroid of a
            // first triangle tells which one is below.
            const bool firstLower = Centroid(first.triangles.items[0]).y < 38400;
            const CutCell& lower = firstLower ? first : second;
            const CutCell& upper = firstLower ? second : first;
            const int32_t upperIndex = firstLower ? range.first + 1 : range.first;
            ASSERT_EQ(lower.neighbours.count, 1);
            EXPECT_EQ(lower.neighbours.items[0].cutCell, upperIndex);
            EXPECT_EQ(lower.neighbours.items[0].fault, 0);
            EXPECT_EQ(upper.neighbours.count, 0);
            // The two sides take the two copies of every node of the cell, one
            // side the same copy of a node in every cell.
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) {
                    const NodeRange node = s.nodes.rows[i + k][j + l];
                    EXPECT_NE(lower.coef[k][l], upper.coef[k][l]);
                    for (int32_t c : {lower.coef[k][l], upper.coef[k][l]}) {
                        EXPECT_GE(c, node.first);
                        EXPECT_LT(c, node.end);
                    }
                    int32_t& seen = lowerCopy[(i + k) * 8 + j + l];
                    if (seen < 0)
                        seen = lower.coef[k][l];
                    EXPECT_EQ(lower.coef[k][l], seen);
                }
            // The fault runs at mid-height, so each piece is a rectangle of F by 7680.
            mpq_class lowerArea = 0, upperArea = 0;
            for (const RationalTriangle2& t : lower.triangles)
                lowerArea += -Area2(t) / 2;
            for (const RationalTriangle2& t : upper.triangles)
                upperArea += -Area2(t) / 2;
            EXPECT_EQ(lowerArea, mpq_class(F) * 7680);
            EXPECT_EQ(upperArea, mpq_class(F) * 7680);
        }
    }
}

TEST(CutCellMesh, DiagonalFaultPiecesTileTheirCellsExactly)
{
    // A window with a non-zero origin, the fault from its left border to its
    // right one.
    const FaultSegment fault{1 * F, 1 * F + 5000, 7 * F, 6 * F - 3001};
    // The ends are off the grid nodes by 5000 and 3001 units, so the crossings with the grid lines
    // are rational points, which is why the areas are compared as exact fractions.
    Faults faults({{fault}});
    Surface surface;
    BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{1, 1}, CellPair{6, 7}, faults.list);
    const FaultSurface& s = surface.s;
    int32_t crossed = 0;
    for (int32_t i = 0; i < 5; ++i) {
        for (int32_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(testing::Message() << i << ' ' << j);
            const CutCellRange range = s.cells.rows[i][j];
            // Plain cells have no pieces to measure; the count of crossed cells after the loops
            // makes sure that the crossed ones were not skipped here.
            if (range.first == range.end)
                continue;
            // The fault is in absolute fine coordinates and i, j count from the window's corner
            // (1, 1), hence the added 1.
            const bool crosses = Crosses(fault, 1 + i, 1 + j);
            crossed += crosses;
            ASSERT_EQ(range.end - range.first, crosses ? 2 : 1);
            mpq_class total = 0;
            for (int32_t x = range.first; x < range.end; ++x) {
                const CutCell& cut = s.cutCells.items[x];
                int side = 0;
                for (const RationalTriangle2& t : cut.triangles) {
                    const mpq_class a2 = Area2(t);
                    EXPECT_LT(a2, 0);  // clockwise, none degenerate
                    total += -a2 / 2;
                    const int here = SideOf(fault, Centroid(t));
                    if (crosses) {
                        // Every piece of a cut cell on one side of the fault.
                        EXPECT_NE(here, 0);
                        // Zero means not yet known: the first triangle sets the side and the rest
                        // must match it.
                        if (side == 0)
                            side = here;
                        EXPECT_EQ(here, side);
                    }
                }
                if (crosses) {
                    // The side on the fault's right lists the other.
                    const int32_t other = x == range.first ? range.first + 1 : range.first;
                    if (side < 0) {
                        ASSERT_EQ(cut.neighbours.count, 1);
                        EXPECT_EQ(cut.neighbours.items[0].cutCell, other);
                    } else {
                        EXPECT_EQ(cut.neighbours.count, 0);
                    }
                } else {
                    EXPECT_EQ(cut.neighbours.count, 0);
                }
            }
            // Since every triangle has positive area here, a gap or an overlap in the tiling would
            // generally change the sum away from F * F.
            EXPECT_EQ(total, mpq_class(F) * F);
        }
    }
    // The fault goes through all six columns, so it crosses at least one cell in each.
    EXPECT_GE(crossed, 6);
}

TEST(CutCellMesh, FaultOnAGridLineLinksTheCellsOnItsTwoSides)
{
    // Along the line between rows 1 and 2, going +x: the cells below have it
    // as their start -> end side.
    Faults faults({{FaultSegment{0, 2 * F, 6 * F, 2 * F}}});
    Surface surface;
    BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{6, 6}, faults.list);
    const FaultSurface& s = surface.s;
    // Only the supports holding rows 1 and 2 are cut through.
    EXPECT_EQ(s.coefficientCount, 64 + 2 * 8);
    for (int32_t a = 0; a < 8; ++a)
        for (int32_t b = 0; b < 8; ++b)
            EXPECT_EQ(Copies(s, a, b), a == 2 || a == 3 ? 2 : 1) << a << ' ' << b;
    for (int32_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        // No cell is split in two here, yet both rows hold one cut cell each, since their
        // coefficients differ across the line. Row k of the lower table and row k - 1 of the upper
        // one are the same node row, which is why the comparison below is shifted by one.
        const CutCellRange below = s.cells.rows[1][j], above = s.cells.rows[2][j];
        ASSERT_EQ(below.end - below.first, 1);
        ASSERT_EQ(above.end - above.first, 1);
        const CutCell& lower = s.cutCells.items[below.first];
        ASSERT_EQ(lower.neighbours.count, 1);
        EXPECT_EQ(lower.neighbours.items[0].cutCell, above.first);
        EXPECT_EQ(lower.neighbours.items[0].fault, 0);
        EXPECT_EQ(s.cutCells.items[above.first].neighbours.count, 0);
        // The shared nodes of rows 2 and 3 take different copies on the two
        // sides.
        for (int k = 1; k < 3; ++k)
            for (int l = 0; l < 3; ++l)
                EXPECT_NE(lower.coef[k][l], s.cutCells.items[above.first].coef[k - 1][l]);
    }
}

TEST(CutCellMesh, FaultEndingInACellLeavesTheNodesAroundItsEndUnsplit)
{
    Faults faults({{FaultSegment{0, 38400, 53760, 38400}}});
    Surface surface;
    BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{6, 6}, faults.list);
    const FaultSurface& s = surface.s;
    // The fault stops at 53760 = 3.5 F, inside column 3. Node column b is used by the cell columns
    // b - 2 to b, so the supports of columns 0 to 2 are cut right through. From column 3 to 5 they
    // contain the end and stay connected around it, which leaves 3 x 3 split nodes.
    EXPECT_EQ(s.coefficientCount, 64 + 9);
    for (int32_t a = 0; a < 8; ++a)
        for (int32_t b = 0; b < 8; ++b)
            EXPECT_EQ(Copies(s, a, b), a >= 2 && a <= 4 && b <= 2 ? 2 : 1) << a << ' ' << b;
    // The cell holding the end is one cut cell: all its nodes are unsplit.
    const CutCellRange end = s.cells.rows[2][3];
    EXPECT_EQ(end.end - end.first, 1);
    // This cell uses node columns 2 to 4, and only column 2 is split; that alone is enough to keep
    // its two pieces apart.
    const CutCellRange crossed = s.cells.rows[2][2];
    EXPECT_EQ(crossed.end - crossed.first, 2);
}

TEST(CutCellMesh, FaultsMayMeetOnlyAtCommonEndPoints)
{
    // The diagonal from (1, 1) to (4, 4) in cells, the partner of every second segment below. The
    // crossing case meets it at (2.5, 2.5), inside both segments.
    const FaultSegment a{F, F, 4 * F, 4 * F};
    struct Case {
        const char* name;
        std::vector<std::vector<FaultSegment>> faults;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"two faults sharing an end point", {{a}, {FaultSegment{4 * F, 4 * F, 5 * F, F}}}, true},
        {"one fault bending at a vertex", {{a, FaultSegment{4 * F, 4 * F, 5 * F, 2 * F}}}, true},
        {"crossing", {{a}, {FaultSegment{F, 4 * F, 4 * F, F}}}, false},
        {"an end on the other's interior", {{a}, {FaultSegment{2 * F, 2 * F, 2 * F, 5 * F}}}, false},
        {"overlapping along a line", {{a}, {FaultSegment{2 * F, 2 * F, 5 * F, 5 * F}}}, false},
        {"the same segment reversed", {{a}, {FaultSegment{4 * F, 4 * F, F, F}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Faults faults(c.faults);
        Surface surface;
        if (c.accepted) {
            EXPECT_NO_THROW(
                BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{6, 6}, faults.list));
            EXPECT_GT(surface.s.cutCells.count, 0);
        } else {
            EXPECT_THROW(
                BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{6, 6}, faults.list),
                KVS::EInternal);
            // A refused build leaves the surface unbuilt, with nothing to share.
            EXPECT_EQ(surface.s.cutCells.refCount, nullptr);
        }
    }
}

TEST(CutCellMesh, WindowsAndFaultListsAreChecked)
{
    Faults none({});
    Surface surface;
    // No rows at all; the next window has its columns reversed, 5 down to 4.
    EXPECT_THROW(BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{3, 0}, CellPair{3, 4}, none.list),
                 GTSR::GRID::EInvalidMetric);
    EXPECT_THROW(BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 5}, CellPair{3, 4}, none.list),
                 GTSR::GRID::EInvalidMetric);
    // 200000 * 15360 is 3,072,000,000, which is beyond the int32 range of the fine coordinates.
    EXPECT_THROW(BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{200000, 3}, none.list),
                 KVS::EOverflow);
    Faults bad({{FaultSegment{0, 0, F, F}}});
    // The list holds one segment, so a group ending at 2 reads past it. The range set afterwards
    // starts behind its own end.
    bad.list.groups[0].second = 2;
    EXPECT_THROW(BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{3, 3}, bad.list),
                 KVS::ERange);
    bad.list.groups[0] = KVS::IntPair{1, 0};
    EXPECT_THROW(BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{3, 3}, bad.list),
                 KVS::ERange);
    // The same surface went through every refusal above and is still empty.
    EXPECT_EQ(surface.s.nodes.refCount, nullptr);
}

namespace {

// A fit result of one fault whose one chain runs along the given mid-points,
// on a fit grid equal to the world.
FitResult* FitOfOneChain(const std::vector<TracePair>& pairs)
{
    // Zeroed memory, so the members not set below are null or zero. The chain list is allocated
    // separately in the same way.
    auto* fit = static_cast<FitResult*>(KVS::MemAllocZeroed(1, sizeof(FitResult)));
    // The one reference that the caller's FitResultRef takes over.
    fit->refCount = 1;
    fit->map = FitGridMap{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
    fit->faultChains = static_cast<FaultChainList*>(KVS::MemAllocZeroed(1, sizeof(FaultChainList)));
    fit->faultCount = 1;
    fit->faultChains[0].Assign(int32_t(pairs.size()), 1, [&](TracePair* items, KVS::IntPair* groups) {
        std::memcpy(items, pairs.data(), pairs.size() * sizeof(TracePair));
        // One chain that spans all the pairs.
        groups[0] = KVS::IntPair{0, int32_t(pairs.size())};
    });
    return fit;
}

} // namespace

TEST(CutCellMesh, BuiltFromAFitResultHoldsOneReferenceOfIt)
{
    // Mid-points (0, 2.5) and (6, 2.5): the straight fault of row 2.
    FitResultRef fit(FitOfOneChain({TracePair{0.0f, 2.0f, 0.0f, 3.0f}, TracePair{6.0f, 3.0f, 6.0f, 2.0f}}));
    const GridRect rect{0.0f, 0.0f, 6.0f, 6.0f};
    {
        // The inner scope ends the surface's life before the fit, so the count can be seen to go
        // up and come down again.
        Surface surface;
        BuildCutCellMesh(surface.s, fit.Get(), PackCell(CellPair{6, 6}), rect, 0.0f, CellPair{0, 0}, CellPair{6, 6});
        // One reference held by the test and one by the surface.
        EXPECT_EQ(fit->refCount, 2);
        EXPECT_EQ(surface.s.fit, fit.Get());
        // The same 88 coefficients as the hand-placed fault of row 2, since the mid-points at
        // height 2.5 become the fine height 38400.
        EXPECT_EQ(surface.s.coefficientCount, 88);
        ASSERT_EQ(surface.s.faults.itemCount, 1);
        EXPECT_EQ(surface.s.faults.items[0].y0, 38400);
        EXPECT_EQ(surface.s.faults.items[0].x1, 6 * F);
        EXPECT_DOUBLE_EQ(surface.s.metric->step, 1.0);
    }
    EXPECT_EQ(fit->refCount, 1);
    Surface surface;
    // First a window without columns, then a packed grid size without rows; neither may leave a
    // reference on the fit.
    EXPECT_THROW(
        BuildCutCellMesh(surface.s, fit.Get(), PackCell(CellPair{6, 6}), rect, 0.0f, CellPair{0, 4}, CellPair{6, 4}),
        GTSR::GRID::EInvalidMetric);
    EXPECT_THROW(
        BuildCutCellMesh(surface.s, fit.Get(), PackCell(CellPair{0, 6}), rect, 0.0f, CellPair{0, 0}, CellPair{6, 6}),
        GTSR::GRID::EInvalidMetric);
    EXPECT_EQ(fit->refCount, 1);
    EXPECT_EQ(surface.s.fit, nullptr);
}

TEST(CutCellWorldTriangles, OneGroupPerCutCellInWorldCoordinates)
{
    Faults faults({{FaultSegment{0, 38400, 6 * F, 38400}}});
    Surface surface;
    BuildCutCellMeshFromSegments(surface.s, Metric(), CellPair{0, 0}, CellPair{6, 6}, faults.list);
    CutCellTriangleList list{};
    CutCellWorldTriangles(surface.s, list);
    const SharedCutCells& cuts = surface.s.cutCells;
    ASSERT_EQ(list.groupCount, cuts.count);
    // Runs on through all groups without a reset, so each group must start where the one before it
    // ended.
    int32_t at = 0;
    for (int32_t x = 0; x < cuts.count; ++x) {
        EXPECT_EQ(list.groups[x].first, at);
        for (const RationalTriangle2& t : cuts.items[x].triangles) {
            const CutCellWorldTriangle& w = list.items[at++];
            const float got[6] = {w.x0, w.y0, w.x1, w.y1, w.x2, w.y2};
            for (int v = 0; v < 3; ++v) {
                // The vertices of this mesh are fine integers.
                const Q2 p = ToQ(t.V[v]);
                // The fine x 15360 becomes 100 + 2 * 1 = 102, and the fine y 38400 becomes 200 + 2
                // * 2.5 = 205.
                EXPECT_EQ(got[2 * v], float(100.0 + 2.0 * p.x.get_d() / F));
                EXPECT_EQ(got[2 * v + 1], float(200.0 + 2.0 * p.y.get_d() / F));
            }
        }
        EXPECT_EQ(list.groups[x].second, at);
    }
    EXPECT_EQ(list.itemCount, at);
    list.Release();

    Faults none({});
    Surface plain;
    // A surface without cut cells must give an empty list and not fail.
    BuildCutCellMeshFromSegments(plain.s, Metric(), CellPair{0, 0}, CellPair{3, 3}, none.list);
    CutCellTriangleList empty{};
    CutCellWorldTriangles(plain.s, empty);
    EXPECT_EQ(empty.groupCount, 0);
    EXPECT_EQ(empty.itemCount, 0);
}

TEST(CutCellMesh, EveryFailedAllocationLeavesNothingBehind)
{
    // Both faults end on the right border, 2000 units apart, so some pieces there are narrow, and
    // the build has two groups to handle.
    Faults faults({{FaultSegment{0, 5000, 3 * F, 2 * F + 7000}}, {FaultSegment{2 * F, 3 * F, 3 * F, 2 * F + 9000}}});
    const GridMetric2DRef metric = Metric();
    // Counted once the faults and the metric exist, so that only blocks of the build itself can
    // change it.
    const int64_t base = KVS::TestHooks::LiveBlocks();
    int failures = 0;
    // Each try moves the failing allocation one further, until the build gets through without
    // meeting it.
    for (int n = 0;; ++n) {
        FaultSurface s{};
        KVS::TestHooks::FailAllocationAfter(n);
        bool built = false;
        try {
            BuildCutCellMeshFromSegments(s, metric, CellPair{0, 0}, CellPair{3, 3}, faults.list);
            built = true;
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        // Switched off before the checks, so that their own allocations cannot fail.
        KVS::TestHooks::FailAllocationAfter(-1);
        if (built) {
            EXPECT_GT(s.cutCells.count, 0);
            // The triangle list is made and released here too, so the final count covers it as
            // well as the mesh.
            CutCellTriangleList list{};
            CutCellWorldTriangles(s, list);
            list.Release();
            FaultSurface::ReleaseShared(s);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), base);
            break;
        }
        EXPECT_EQ(s.cutCells.refCount, nullptr) << n;
        // An ASSERT, because one leaked block would make every later comparison with base fail
        // too.
        ASSERT_EQ(KVS::TestHooks::LiveBlocks(), base) << n;
    }
    // If the hook had no effect the first try would succeed and the loop would prove nothing.
    EXPECT_GT(failures, 10);
}
