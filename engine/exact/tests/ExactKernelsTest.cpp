/*
 * Checks the exact 2D kernels, the small exact arrays and the splitting of a triangle along
 * required edges. Predicates run on seeded random rational points and are compared with the same
 * question answered in GMP rationals, where P turns a kernel point into a QPoint and the signs of
 * Cross and InCircleSign decide. Worked examples with small integers then fix ties, boundary
 * points and the int32 limits. Split triangles go through CheckSplit, which asks for properties of
 * the result instead of a fixed list, so the order of the output is left open.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "engine/exact/ExactKernels.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/tests/ExactOracle.h"

using namespace KVG;
using exactoracle::Cross;
using exactoracle::P;
using exactoracle::Q;
using exactoracle::QPoint;

namespace {

// The homogeneous point (x / w, y / w), passed through Reduce: R(30720, 30720, 2) is the point
// (15360, 15360). w must not be zero.
RationalPoint2 R(long x, long y, long w)
{
    RationalPoint2 p{Fine96::FromInt64(x), Fine96::FromInt64(y), Fine64::FromInt64(w)};
    p.Reduce();
    return p;
}

RationalPoint2 I(int32_t x, int32_t y)
{
    return IntegerPoint(x, y);
}

// Power of q with respect to the circle through a, b, c, times the
// orientation: the in-circle determinant.
int InCircleSign(const QPoint& a, const QPoint& b, const QPoint& c, const QPoint& q)
{
    const Q ax = a.x - q.x, ay = a.y - q.y, bx = b.x - q.x, by = b.y - q.y, cx = c.x - q.x, cy = c.y - q.y;
    const Q la = ax * ax + ay * ay, lb = bx * bx + by * by, lc = cx * cx + cy * cy;
    const Q det = ax * (by * lc - lb * cy) - ay * (bx * lc - lb * cx) + la * (bx * cy - by * cx);
    return det.Sign() * Cross(a, b, c).Sign();  // > 0 inside, 0 on, < 0 outside
}

TEST(ExactKernels, CirclePredicatesAgreeWithTheOracleOnRationalPoints)
{
    std::mt19937_64 g(2162);
    for (int round = 0; round < 600; ++round) {
        // Small numerators and weights hit co-circular and boundary cases; the
        // large ones exercise the widths with grid-sized weights.
        const bool tiny = round % 2 == 0;
        // Tiny rounds draw weights 1 to 3 and numerators -4 to 4, so points often coincide or line
        // up; the others draw weights up to 2^47 - 1 and numerators up to 2^40 either way.
        const auto point = [&]() {
            const long w = tiny ? long(1 + g() % 3) : long(1 + g() % 0x7FFFFFFFFFFFll);
            const long range = tiny ? 4 : long(1ll << 40);
            return R(long(g() % (2 * range + 1)) - range, long(g() % (2 * range + 1)) - range, w);
        };
        ExactTriangle2 t{{point(), point(), point()}};
        const QPoint a = P(t.V[0]), b = P(t.V[1]), c = P(t.V[2]);
        // Three points on a line have no circumcircle, so such a round has nothing to compare.
        if (Cross(a, b, c).Sign() == 0)
            continue;
        const RationalPoint2 q = point();
        EXPECT_EQ(FineInCircleOrOn(t, q), InCircleSign(a, b, c, P(q)) >= 0);
        EXPECT_TRUE(FineInCircleOrOn(t, t.V[1]));
        // u shares the corners a and c with t, so both centres lie on the bisector of a-c; they
        // coincide exactly when q is on the circle of t. This needs u to have an area too, hence
        // the check that follows.
        ExactTriangle2 u{{t.V[0], t.V[2], q}};
        if (Cross(a, c, P(q)).Sign() != 0) {
            EXPECT_EQ(FineSameCircumcentre(t, u), InCircleSign(a, b, c, P(q)) == 0);
        }
        // Segment test against the oracle's parameters.
        const ExactSegment2 s{t.V[0], q};
        const QPoint qq = P(q);
        const Q dx = qq.x - a.x, dy = qq.y - a.y, ex = c.x - b.x, ey = c.y - b.y;
        // Solves a + tt * (dx, dy) = b + uu * (ex, ey): crossing both sides with one direction
        // removes the other unknown, and D divides both results.
        const Q D = dx * ey - dy * ex;
        bool expected = false;
        if (D.Sign() != 0) {
            const Q ox = b.x - a.x, oy = b.y - a.y;
            const Q tt = (ox * ey - oy * ex) / D, uu = (ox * dy - oy * dx) / D;
            // The ends of s count as meeting, the ends of the side V[1]-V[2] do not. Parallel
            // segments (D == 0) are expected not to intersect, even where they overlap.
            expected = tt.Sign() >= 0 && !(Q(1) < tt) && uu.Sign() > 0 && uu < Q(1);
        }
        EXPECT_EQ(FineSegmentsIntersect(s, t.V[1], t.V[2]), expected);
    }
}

TEST(ExactKernels, WorkedExamples)
{
    // 1/2 and 2/4 are equal, so the numerator 2 shows that a tie returns the second argument.
    EXPECT_EQ(RationalMax({1, 2}, {2, 4}).numerator, 2);
    EXPECT_EQ(RationalMin({-1, 3}, {0, 1}).numerator, -1);
    EXPECT_EQ(RationalMax({5, 3}, {1, 1}).numerator, 5);
    EXPECT_EQ(ExactCrossInt32({INT32_MAX, 0}, {0, INT32_MAX}), int64_t(INT32_MAX) * INT32_MAX);
    // The largest case here: 2^62 + 2^62 - 2^31 = 2^63 - 2^31, which still fits int64_t.
    EXPECT_EQ(ExactCrossInt32({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}),
              int64_t(INT32_MIN) * INT32_MIN - int64_t(INT32_MIN) * INT32_MAX);

    // A square split along either diagonal: one circumcentre; a rhombus: two.
    const ExactTriangle2 s1{{I(0, 0), I(0, 10), I(10, 10)}}, s2{{I(0, 0), I(10, 10), I(10, 0)}};
    const ExactTriangle2 s3{{I(0, 0), I(0, 10), I(10, 0)}}, s4{{I(0, 10), I(10, 10), I(10, 0)}};
    EXPECT_TRUE(FineSameCircumcentre(s1, s2));
    EXPECT_TRUE(FineSameCircumcentre(s3, s4));
    // r2 is r1 mirrored in the x axis: the centres are (5, 0.4) and (5, -0.4), so the shared side
    // alone must not make them equal.
    const ExactTriangle2 r1{{I(0, 0), I(3, 5), I(10, 0)}}, r2{{I(3, -5), I(0, 0), I(10, 0)}};
    EXPECT_TRUE(FineSameCircumcentre(r1, ExactTriangle2{{I(10, 0), I(3, 5), I(0, 0)}}));
    EXPECT_FALSE(FineSameCircumcentre(r1, r2));
    for (const RationalPoint2& v : s1.V) {
        EXPECT_TRUE(FineInCircleOrOn(s1, v));
        EXPECT_TRUE(FineInCircleOrOn(ExactTriangle2{{s1.V[0], s1.V[2], s1.V[1]}}, v));
    }
    // The circle of s1 has centre (5, 5) and squared radius 50: (5.5, 5.5) has squared distance
    // 0.5 and is inside, (21, 0) has 281 and is outside.
    EXPECT_TRUE(FineInCircleOrOn(s1, R(11, 11, 2)));
    EXPECT_FALSE(FineInCircleOrOn(s1, R(21, 0, 1)));

    // Pockets: a chain of two segments makes one triangle, of one none.
    ExactSegmentArray chain;
    FineTriangleArray out;
    chain.Append(I(0, 0), I(5, 5));
    chain.Append(I(5, 5), I(10, 0));
    // The two indices are the first and last segment of the chain, both included: 0, 0 is a single
    // segment and closes no area, while 0, 1 gives a triangle whose V[1] is the joint of the two
    // segments.
    FillEdgePocket(PocketContext{&chain, &out}, 0, 0);
    EXPECT_EQ(out.count, 0);
    FillEdgePocket(PocketContext{&chain, &out}, 0, 1);
    ASSERT_EQ(out.count, 1);
    EXPECT_TRUE(FinePointEqual(out.items[0].V[1], I(5, 5)));
    chain.Clear();
    out.Clear();

    // Carving to the apex of the first neighbour removes two triangles and
    // leaves the four sides of their union.
    FineTriangleArray tris;
    ExactSegmentArray boundary, edges;
    tris.Append(I(0, 0), I(0, 10), I(10, 0));
    tris.Append(I(10, 0), I(0, 10), I(10, 10));
    tris.Append(I(20, 0), I(20, 10), I(30, 0));
    edges.Append(I(0, 0), I(10, 10));
    int32_t current = 0;
    CarveAlongEdge(EdgeCarveContext{&tris, &boundary, nullptr, &edges, &current}, 0,
                   ExactTriangle2{{I(0, 0), I(0, 10), I(10, 0)}});
    // Only the far triangle at x = 20 to 30 stays. The two carved ones have six sides, of which
    // the common one, (0, 10)-(10, 0), drops out twice, leaving the four of the square.
    EXPECT_EQ(tris.count, 1);
    EXPECT_EQ(boundary.count, 4);
    tris.Clear();
    boundary.Clear();
    edges.Clear();
}

TEST(ExactContainers, AppendRemoveAndAssign)
{
    ExactSegmentArray a;
    const ExactSegment2 s{I(0, 0), I(1, 2)}, rev{I(1, 2), I(0, 0)};
    EXPECT_TRUE(a.AddOrCancel(s));
    // A segment meeting its reverse removes it, and false reports that nothing was added; the same
    // direction twice is kept twice, as the count of 2 below shows.
    EXPECT_FALSE(a.AddOrCancel(rev));
    EXPECT_EQ(a.count, 0);
    EXPECT_TRUE(a.AddOrCancel(s));
    EXPECT_TRUE(a.AddOrCancel(s));
    EXPECT_EQ(a.count, 2);
    EXPECT_THROW(a.RemoveAt(2), KVS::ERange);
    a.Clear();

    FineTriangleArray t;
    const IntTriangle2 src[2] = {{{0, 0}, {1, 0}, {0, 1}}, {{-5, 7}, {INT32_MAX, INT32_MIN}, {3, 3}}};
    EXPECT_EQ(t.AssignFrom(src, 2), 2);
    EXPECT_EQ(t.capacity, 2);
    EXPECT_TRUE(FinePointEqual(t.items[1].V[1], I(INT32_MAX, INT32_MIN)));
    t.RemoveAt(0);
    EXPECT_EQ(t.count, 1);
    EXPECT_TRUE(FinePointEqual(t.items[0].V[0], I(-5, 7)));
    EXPECT_THROW(t.RemoveAt(-1), KVS::ERange);
    // The failing call does not keep the old contents: afterwards the count is 0 and the items
    // pointer is null.
    EXPECT_THROW(t.AssignFrom(src, -1), KVS::ERange);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.items, nullptr);

    QwordList q;
    const uint64_t values[3] = {1, 2, 3};
    EXPECT_EQ(q.AssignFrom(values, 3), 3);
    EXPECT_EQ(q.items[2], 3u);
    q.Clear();
}

// ---------------------------------------------------------------------------
// Triangulation with required edges

struct Result {
    // Owned by the struct, so the triangles are freed even when a failed ASSERT leaves the test
    // early.
    KVS::Array<ExactTriangle2> a;
    ~Result() { KVS::DynArrayFree(a); }
};

// Splits tri along segs and checks three things: each triangle turns the same way as tri, the
// doubled areas add up to that of tri, and each segment with a length is a side of some triangle.
void CheckSplit(const IntTriangle2& tri, std::vector<ExactSegment2> segs)
{
    Result r;
    r.a = TriangulateWithEdgesExact(tri, KVS::ArraySlice<ExactSegment2>{0, int32_t(segs.size()), segs.data()});
    const Q whole = Cross(P(tri.A), P(tri.B), P(tri.C));
    Q sum;
    for (int32_t i = 0; i < r.a.count; ++i) {
        const Q c = Cross(P(r.a.items[i].V[0]), P(r.a.items[i].V[1]), P(r.a.items[i].V[2]));
        // Equal signs also rule out triangles without area, and keep terms of opposite sign from
        // cancelling in the sum.
        EXPECT_EQ(c.Sign(), whole.Sign()) << "triangle " << i << " lost the orientation";
        sum = sum + c;
    }
    EXPECT_TRUE(sum == whole) << sum.Str() << " vs " << whole.Str();
    for (const ExactSegment2& s : segs) {
        if (FinePointEqual(s.p0, s.p1))
            continue;
        bool found = false;
        for (int32_t i = 0; i < r.a.count && !found; ++i) {
            for (int k = 0; k < 3; ++k) {
                const RationalPoint2& a = r.a.items[i].V[k];
                const RationalPoint2& b = r.a.items[i].V[(k + 1) % 3];
                // A side may run either way along the segment; (k + 1) % 3 closes the triangle
                // from V[2] back to V[0].
                found |= (FinePointEqual(a, s.p0) && FinePointEqual(b, s.p1)) ||
                         (FinePointEqual(a, s.p1) && FinePointEqual(b, s.p0));
            }
        }
        EXPECT_TRUE(found) << "segment " << P(s.p0).Str() << " - " << P(s.p1).Str() << " is not an edge";
    }
}

TEST(TriangulateWithEdgesExact, EdgeCases)
{
    const IntTriangle2 tri{{0, 0}, {0, 30720}, {30720, 0}};
    {
        Result r;
        r.a = TriangulateWithEdgesExact(tri, KVS::ArraySlice<ExactSegment2>{});
        ASSERT_EQ(r.a.count, 1);
        EXPECT_TRUE(FinePointEqual(r.a.items[0].V[2], I(30720, 0)));
    }
    // From the right-angled corner to the middle of the opposite side, which cuts the triangle
    // into exactly two, as counted below.
    CheckSplit(tri, {{I(0, 0), R(30720, 30720, 2)}});
    {
        Result r;
        std::vector<ExactSegment2> one{{I(0, 0), R(30720, 30720, 2)}};
        r.a = TriangulateWithEdgesExact(tri, KVS::ArraySlice<ExactSegment2>{0, 1, one.data()});
        EXPECT_EQ(r.a.count, 2);
    }
    CheckSplit(tri, {{R(1000, 2000, 3), R(7000, 5000, 1)}});
    // A segment of no length and one that is already a side must both leave a valid split.
    CheckSplit(tri, {{R(1000, 2000, 3), R(1000, 2000, 3)}});
    CheckSplit(tri, {{I(0, 0), I(0, 30720)}});
    // Four co-circular end points.
    CheckSplit(tri, {{I(5000, 5000), I(10000, 5000)}, {I(10000, 10000), I(5000, 10000)}});
    // The other orientation.
    CheckSplit(IntTriangle2{{0, 0}, {30720, 0}, {0, 30720}}, {{R(1, 1, 1), R(30719, 1, 2)}});

    std::vector<ExactSegment2> outside{{I(1, 1), I(40000, 1)}};
    EXPECT_THROW(TriangulateWithEdgesExact(tri, KVS::ArraySlice<ExactSegment2>{0, 1, outside.data()}), KVS::EParam);
    // The zero weight is written out directly, since R would call Reduce on the point first.
    std::vector<ExactSegment2> badW{{I(1, 1), RationalPoint2{Fine96::FromInt32(1), Fine96::FromInt32(1), Fine64::FromInt32(0)}}};
    EXPECT_THROW(TriangulateWithEdgesExact(tri, KVS::ArraySlice<ExactSegment2>{0, 1, badW.data()}), KVS::EParam);
    EXPECT_THROW(TriangulateWithEdgesExact(tri, KVS::ArraySlice<ExactSegment2>{0, -1, outside.data()}), KVS::ERange);
    // The corners lie 2^32 - 1 apart in x, more than an int32_t difference can hold.
    EXPECT_THROW(TriangulateWithEdgesExact(IntTriangle2{{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 5}},
                                           KVS::ArraySlice<ExactSegment2>{}),
                 KVS::ERange);
}

TEST(TriangulateWithEdgesExact, RandomNonCrossingSegmentsBecomeEdges)
{
    std::mt19937_64 g(2151);
    const IntTriangle2 tri{{0, 0}, {0, 15360}, {15360, 0}};
    for (int round = 0; round < 40; ++round) {
        // A star-shaped ring of rational points around an inside centre: its
        // sides meet only at common end points.
        const long cx = 4000 + long(g() % 1000), cy = 4000 + long(g() % 1000);
        const int n = 3 + int(g() % 5);
        std::vector<RationalPoint2> ring;
        for (int i = 0; i < n; ++i) {
            // Each vertex keeps to the middle 80 percent of its own n-th of the turn, so the
            // angles strictly increase.
            const double angle = 2 * M_PI * (i + 0.1 + 0.8 * double(g() % 1000) / 1000) / n;
            const double radius = 500 + double(g() % 3000);
            const long w = 1 + long(g() % 7);
            // Scaling by w before cutting to an integer puts the point on a grid of step 1 / w, so
            // the ring has fractional coordinates too.
            ring.push_back(R(long((cx + radius * std::cos(angle)) * w), long((cy + radius * std::sin(angle)) * w), w));
        }
        std::vector<ExactSegment2> segs;
        for (int i = 0; i < n; ++i)
            segs.push_back(ExactSegment2{ring[size_t(i)], ring[size_t((i + 1) % n)]});
        SCOPED_TRACE(round);
        CheckSplit(tri, segs);
    }
}

} // namespace
