/*
 * Checks how triangles and tetrahedra are clipped to the pieces that faults cut from grid cells,
 * along with edge tidying, point and cell lookup, link pairs and height sampling. Most piece tests
 * start from Split, whose incidence goes to the function under test. Clipped outlines come back as
 * directed exact edges, which Segs turns into integer segments for ExpectSameSet. Some tests pass
 * one output array to several calls, which shows that a call replaces its content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/faults/tests/NetworkFixtures.h"

using namespace KVG;
using namespace netfix;

namespace {

struct Seg {
    IntPoint3 a, b;
    bool operator==(const Seg&) const = default;
};

std::vector<Seg> Segs(const ExactEdgeArray& edges)
{
    std::vector<Seg> s;
    for (const ExactEdge& e : edges)
        s.push_back(Seg{ToIntPoint(e.start), ToIntPoint(e.end)});
    return s;
}

// Both lists are copies, sorted here because the order of edges is not part of the expectation.
// Direction and repeats do count: {a, b} does not match {b, a}, nor two equal edges one.
void ExpectSameSet(std::vector<Seg> got, std::vector<Seg> want)
{
    const auto less = [](const Seg& p, const Seg& q) {
        const auto key = [](const Seg& s) { return std::tuple(s.a.x, s.a.y, s.a.z, s.b.x, s.b.y, s.b.z); };
        return key(p) < key(q);
    };
    std::sort(got.begin(), got.end(), less);
    std::sort(want.begin(), want.end(), less);
    EXPECT_EQ(got, want);
}

// The vertical fault x = 1.5 S through a 3 × 3 grid: per row the column-0
// piece, the behind piece (x <= 1.5 S), the front piece and the column-2
// piece, ids 4r .. 4r + 3.
struct Split {
    // Members are initialised in the order of declaration, and each needs those before it: the
    // network reads the metric, the incidence reads both.
    TsroGridMetricHolder metric = Metric({3, 3});
    Network n{*metric, {PlaneX(S + S / 2, 0, 3 * S)}};
    Incidence in{metric, n.net};
};

template <class T>
KVS::ArraySlice<const T> SliceOf(const std::vector<T>& v)
{
    return KVS::ArraySlice<const T>{0, int32_t(v.size()), v.data()};
}

} // namespace

TEST(SharedFaultOps, OutlineOfTrianglesWithoutNodes)
{
    const TsroGridMetricHolder metric = Metric({2, 2});
    FaultCellIncidence inc;
    BuildFaultCellIncidence(inc, *metric, {});
    const IntPoint3 a{0, 0, 5}, b{100, 0, 5}, c{100, 100, 5}, d{0, 100, 5};
    ExactEdgeArray out;
    const std::vector<IntTriangle3> one = {{a, b, c}}, two = {{a, b, c}, {a, c, d}};
    ClipTrianglesToNodes(inc, out, {}, SliceOf(one));
    ExpectSameSet(Segs(out), {{a, b}, {b, c}, {c, a}});
    // The first triangle's edge c to a and the second's a to c cancel, which leaves the four
    // sides. out still holds the first outline when this call starts.
    ClipTrianglesToNodes(inc, out, {}, SliceOf(two));
    ExpectSameSet(Segs(out), {{a, b}, {b, c}, {c, d}, {d, a}});
    out.Clear();
}

TEST(SharedFaultOps, TrianglesClippedToNodeRegions)
{
    Split s;
    const IntPoint3 a{S, 0, 100}, b{2 * S, 0, 100}, c{S, S, 100};
    const std::vector<IntTriangle3> tri = {{a, b, c}};
    ExactEdgeArray out;
    // The behind piece of cell (0, 1) keeps x <= 1.5 S.
    const IntPoint3 m{S + S / 2, 0, 100}, q{S + S / 2, S / 2, 100};
    // A pair stands for the overlap of its two nodes and the list for the union of its pairs, so
    // {1, 1} is piece 1 alone.
    const std::vector<KVS::IntPair> behind = {{1, 1}};
    ClipTrianglesToNodes(s.in.inc, out, SliceOf(behind), SliceOf(tri));
    // The side from b (2 S, 0) to c (S, S) reaches x = 1.5 S at y = S / 2, which is q. The edge m
    // to q is the cut along the fault.
    ExpectSameSet(Segs(out), {{a, m}, {m, q}, {q, c}, {c, a}});
    // Behind and front have only the fault plane in common.
    const std::vector<KVS::IntPair> both = {{1, 2}};
    ClipTrianglesToNodes(s.in.inc, out, SliceOf(both), SliceOf(tri));
    EXPECT_EQ(out.count, 0);
    // Two pieces of one region joined: the shared cut edge goes.
    const std::vector<KVS::IntPair> sides = {{1, 1}, {2, 2}};
    ClipTrianglesToNodes(s.in.inc, out, SliceOf(sides), SliceOf(tri));
    ExpectSameSet(Segs(out), {{a, m}, {m, b}, {b, q}, {q, c}, {c, a}});
    const std::vector<KVS::IntPair> cellPair = {{1, s.in.inc.CellNode(0, 0)}};
    // A piece may not be paired with a cell node. out holds five edges from the call before, so
    // the zero count shows that a failed call leaves none.
    EXPECT_THROW(ClipTrianglesToNodes(s.in.inc, out, SliceOf(cellPair), SliceOf(tri)), KVS::EInternal);
    EXPECT_EQ(out.count, 0);
    out.Clear();

    // A cell without pieces is the slab of the grid's Z range.
    const TsroGridMetricHolder metric = Metric({2, 2});
    FaultCellIncidence none;
    BuildFaultCellIncidence(none, *metric, {});
    const IntPoint3 u{0, 0, Z - 100}, v{200, 0, Z - 100}, w{0, 200, Z + 100};
    const std::vector<IntTriangle3> high = {{u, v, w}};
    const std::vector<KVS::IntPair> cell = {{none.CellNode(1, 1), none.CellNode(1, 1)}};
    ClipTrianglesToNodes(none, out, SliceOf(cell), SliceOf(high));
    // The sides v to w and w to u climb from Z - 100 to Z + 100 and so cross Z half way, at (100,
    // 100) and (0, 100).
    ExpectSameSet(Segs(out), {{u, v}, {v, {100, 100, Z}}, {{100, 100, Z}, {0, 100, Z}}, {{0, 100, Z}, u}});
    out.Clear();
}

TEST(SharedFaultOps, TidySplitsAtStartsAndDropsReversedPairs)
{
    ExactEdgeArray e;
    const auto P = [](int32_t x, int32_t y) { return ToExactPoint3(IntPoint3{x, y, 0}); };
    e.AppendPoints(P(0, 0), P(4, 0));
    e.AppendPoints(P(2, 0), P(2, 3));
    e.AppendPoints(P(4, 0), P(2, 0));
    // Splitting has to come before cancelling: 0 -> 4 and 4 -> 2 are no reversed pair until the
    // start (2, 0) has cut the longer edge.
    TidyExactEdges(e);
    // 0 -> 4 is split at 2; its piece 2 -> 4 and 4 -> 2 cancel.
    ExpectSameSet(Segs(e), {{{0, 0, 0}, {2, 0, 0}}, {{2, 0, 0}, {2, 3, 0}}});
    e.Clear();
}

TEST(SharedFaultOps, PointsInPieces)
{
    Split s;
    const IntPoint3 on{S + S / 2, 100, 100}, past{S + S / 2 + 1, 100, 100};
    const std::vector<int32_t> behind = {1}, both = {1, 2}, none = {};
    // A piece includes its border, so a point on the fault plane is inside and one fine unit
    // further is not.
    EXPECT_TRUE(CellPiecesContainPoint(s.in.inc, SliceOf(behind), on));
    EXPECT_FALSE(CellPiecesContainPoint(s.in.inc, SliceOf(behind), past));
    EXPECT_TRUE(CellPiecesContainPoint(s.in.inc, SliceOf(both), past));
    EXPECT_FALSE(CellPiecesContainPoint(s.in.inc, SliceOf(none), on));
}

TEST(SharedFaultOps, CellRangeOfPoint)
{
    const IntBox3 box{S, 0, 0, 4 * S, 2 * S, Z};
    // c0 to c1 and r0 to r1 are half-open ranges. The box starts at x = S, so x = 3 S lies 2 S
    // into it, where columns 1 and 2 meet, and the range is 1 to 3. A coordinate outside the box
    // gives an empty range.
    struct Case {
        int32_t x, y;
        int32_t c0, c1, r0, r1;
    };
    for (const Case& k : {Case{2 * S + 5, S / 2, 1, 2, 0, 1},     // inside a cell
                          Case{3 * S, S, 1, 3, 0, 2},             // on a corner of four cells
                          Case{4 * S, 7, 2, 3, 0, 1},             // on the box's upper x border
                          Case{S - 1, 7, 0, 0, 0, 1},             // left of the box
                          Case{4 * S + 1, 2 * S + 1, 3, 3, 2, 2}}) {  // beyond both upper borders
        const CellRange r = CellRangeOfPoint(box, k.x, k.y);
        EXPECT_EQ(r.start.columns, k.c0) << k.x;
        EXPECT_EQ(r.end.columns, k.c1) << k.x;
        EXPECT_EQ(r.start.rows, k.r0) << k.y;
        EXPECT_EQ(r.end.rows, k.r1) << k.y;
    }
}

TEST(SharedFaultOps, PieceFacesInsideTetrahedron)
{
    Split s;
    const auto faces = [&](int32_t a) {
        const IntPoint3 o{S, 100, 100};
        const IntPoint3 tet[4] = {o, {o.x, o.y + a, o.z}, {o.x + a, o.y, o.z}, {o.x, o.y, o.z + a}};
        PieceFaceList f;
        PieceInTetrahedronFaces(s.in.inc, f, 1, tet);
        const int32_t n = f.groupCount;
        f.Clear();
        return n;
    };
    // The x leg ends at S + 1000, short of the fault, so the tetrahedron keeps its own four faces.
    EXPECT_EQ(faces(1000), 4);
    // Reaching past x = 1.5 S, the tetrahedron loses a corner to the fault.
    EXPECT_EQ(faces(S), 5);
}

TEST(SharedFaultOps, LinkPairsOfAPart)
{
    Split s;
    FaultCellPieces part;
    part.partPieces.Assign(2, 1, [](int32_t* items, KVS::IntPair* groups) {
        items[0] = 5;
        items[1] = 6;
        groups[0] = {0, 2};
    });
    KVS::OwnedArray<KVS::IntPair> pairs;
    PartLinkPairs(s.in.inc, part, 0, pairs);
    // Each piece is paired with itself first; the link across the fault is then listed once, as
    // (6, 5) and not also as (5, 6).
    ASSERT_EQ(pairs.count, 3);
    EXPECT_EQ(pairs[0].first, 5);
    EXPECT_EQ(pairs[0].second, 5);
    EXPECT_EQ(pairs[1].first, 6);
    EXPECT_EQ(pairs[1].second, 6);
    // The front piece's link across the fault to the behind piece.
    EXPECT_EQ(pairs[2].first, 6);
    EXPECT_EQ(pairs[2].second, 5);
    EXPECT_THROW(PartLinkPairs(s.in.inc, part, 1, pairs), KVS::ERange);
}

TEST(SharedFaultOps, CellHeightsAndSubTriangles)
{
    const TsroGridMetricHolder metric = Metric({1, 1});
    const double block[3][3] = {{0, 1, 2}, {10, 11, 12}, {20, 21, 250}};
    const double rowW[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double colW[3][3] = {{0, 0, 1}, {0.5, 0.5, 0}, {0, 0, 1}};
    const CellHeightSampler sampler{block, rowW, colW, metric.get(), 100000.0f, float(Z)};
    // Node (i, j) weights the block by row i of rowW and row j of colW, then the fine height is
    // held between the two limits. Node (1, 1) gives 0.5 * 10 + 0.5 * 11 = 10.5.
    RowTable<int32_t> h = CellNodeHeights(3, 3, sampler);
    const auto fine = [&](double v) { return int32_t(float(v) * metric->toFineScaleZ + metric->toFineOffsetZ); };
    // Row i takes coefficient row i, column j the X weights of node j.
    EXPECT_EQ(h.rows[0][0], fine(2));
    EXPECT_EQ(h.rows[0][1], 100000);  // 0.5 lies below the lower limit
    EXPECT_EQ(h.rows[1][0], fine(12));
    EXPECT_EQ(h.rows[1][1], fine(10.5));
    EXPECT_EQ(h.rows[2][1], fine(20.5));
    EXPECT_EQ(h.rows[2][2], Z);  // 250 is above one Z step
    EXPECT_GT(fine(12), fine(10.5));

    KVS::OwnedExactArray<IntTriangle3> t;
    // Rows of h run along Y and columns along X. Both triangles of a square share the diagonal p00
    // to p11, in opposite directions.
    CellSubTriangles(t, IntPoint2{S, 2 * S}, 1, S, h);
    ASSERT_EQ(t.count, 2);
    const IntPoint3 p00{S, 2 * S, h.rows[0][0]}, p11{2 * S, 3 * S, h.rows[1][1]};
    EXPECT_EQ(t[0].A, p00);
    EXPECT_EQ(t[0].B, (IntPoint3{2 * S, 2 * S, h.rows[0][1]}));
    EXPECT_EQ(t[0].C, p11);
    EXPECT_EQ(t[1].A, p11);
    EXPECT_EQ(t[1].B, (IntPoint3{S, 3 * S, h.rows[1][0]}));
    EXPECT_EQ(t[1].C, p00);
    CellSubTriangles(t, IntPoint2{0, 0}, 2, S / 2, h);
    ASSERT_EQ(t.count, 8);
    EXPECT_EQ(t[6].A, (IntPoint3{S / 2, S / 2, h.rows[1][1]}));
    EXPECT_EQ(t[6].C, (IntPoint3{S, S, h.rows[2][2]}));
    // Three steps need four nodes each way, but h has 3 by 3.
    EXPECT_THROW(CellSubTriangles(t, IntPoint2{0, 0}, 3, S / 3, h), KVS::ERange);
    FreeTable2D(h);
}
