/*
 * Compares exact predicates on rational points, segments and triangles with the same results
 * worked out in GMP rationals. The helpers turn fixed-width values into oracle rationals, so those
 * comparisons need no tolerance. Randomised tests use constant seeds and count both outcomes, so a
 * run in which one answer hardly occurs fails instead of proving little. The clipping tests pass
 * one parameter interval through a call per edge and read it after the last. Hand-picked cases
 * cover boundaries, zero denominators and overflow, and the final test works in doubles without
 * the oracle.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "engine/exact/tests/ExactOracle.h"
#include "engine/rift/RiftPredicates.h"

using namespace KVG;
using exactoracle::Cross;
using exactoracle::FromHalves;
using exactoracle::P;
using exactoracle::Q;
using exactoracle::QPoint;

namespace {

Q Frac(long long n, long long d)
{
    return Q(n) / Q(d);
}

Q Value(const RationalValue& v)
{
    return Frac(v.numerator, v.denominator);
}

RationalPoint2 Rational(int64_t x, int64_t y, int64_t w)
{
    // The arguments need not be in lowest terms, since Reduce runs before the point is handed out.
    RationalPoint2 p{Fine96::FromInt64(x), Fine96::FromInt64(y), Fine64::FromInt64(w)};
    p.Reduce();
    return p;
}

QPoint WideP(const WideRationalPoint& p)
{
    // The point is homogeneous: one six-word weight divides both seven-word coordinates. Dividing
    // in the oracle makes the result independent of any common factor left in the three numbers.
    const Q w = FromHalves(p.W.h, 6);
    return QPoint{FromHalves(p.X.h, 7) / w, FromHalves(p.Y.h, 7) / w};
}

// The closed point-in-triangle test of a clockwise triangle, in GMP.
bool OracleContains(const RationalTriangle2& t, const QPoint& p)
{
    // A clockwise triangle has its interior to the right of each edge, so a positive cross product
    // puts p outside. Zero means p is on the edge's line and does not reject it, which makes the
    // test closed.
    for (int k = 0; k < 3; ++k) {
        if (Cross(P(t.V[k]), P(t.V[(k + 1) % 3]), p).Sign() > 0)
            return false;
    }
    return true;
}

// A random clockwise triangle with small denominators.
RationalTriangle2 RandomClockwise(std::mt19937& rng, int range)
{
    std::uniform_int_distribution<int64_t> c(-range, range), w(1, 7);
    for (;;) {
        RationalTriangle2 t;
        for (RationalPoint2& v : t.V) {
            const int64_t d = w(rng);
            // Each coordinate is a whole number plus a fraction of either sign below one, so it
            // can pass the range by less than one. With d = 3, draws of 5 and -4 give 15 - 1 = 14,
            // that is 14/3.
            v = Rational(c(rng) * d + c(rng) % d, c(rng) * d + c(rng) % d, d);
        }
        const int s = Cross(P(t.V[0]), P(t.V[1]), P(t.V[2])).Sign();
        if (s < 0)
            return t;
        // Swapping two corners turns a counter-clockwise triangle clockwise. Zero area matches
        // neither branch and draws again, so callers never get a degenerate triangle.
        if (s > 0) {
            std::swap(t.V[1], t.V[2]);
            return t;
        }
    }
}

} // namespace

TEST(RationalReduce, LowestTermsWithPositiveDenominator)
{
    struct Case {
        RationalValue in;
        RationalValue out;
    };
    // The signs cover each way a negative can enter, including both parts negative. The INT64_MIN
    // case matters because its magnitude does not fit a signed 64-bit integer, while the reduced
    // -2^62 does.
    const Case cases[] = {
        {{0, 5}, {0, 1}},          {{6, 4}, {3, 2}},  {{-6, 4}, {-3, 2}}, {{6, -4}, {-3, 2}},
        {{7, 3}, {7, 3}},          {{-9, -27}, {1, 3}}, {{INT64_MIN, 2}, {INT64_MIN / 2, 1}},
    };
    for (const Case& c : cases) {
        RationalValue v = c.in;
        RationalReduce(v);
        EXPECT_EQ(v.numerator, c.out.numerator) << c.in.numerator << "/" << c.in.denominator;
        EXPECT_EQ(v.denominator, c.out.denominator) << c.in.numerator << "/" << c.in.denominator;
    }
    RationalValue zero{0, 0};
    EXPECT_THROW(RationalReduce(zero), KVS::EDivisionByZero);
}

TEST(WidePointNormalize, NegativeWeightAndCommonFactorsGo)
{
    // The common factor is 6 and the weight is negative, so all three numbers are divided by -6:
    // (-12, 18, -6) becomes (2, -3, 1).
    const WideRationalPoint p = WidePointNormalize(Fine224::FromInt64(-12), Fine224::FromInt64(18), Fine192::FromInt64(-6));
    EXPECT_EQ(p.X.h[0], 2u);
    EXPECT_TRUE(FineEqual(p.Y, Fine224::FromInt64(-3)));
    EXPECT_TRUE(FineEqual(p.W, Fine192::FromInt64(1)));
    EXPECT_THROW(WidePointNormalize(Fine224::FromInt32(0), Fine224::FromInt32(0), Fine192::FromInt32(0)),
                 KVS::EDivisionByZero);
}

// The clip of a segment to a cell, against the interval GMP finds slab by
// slab (a slab parallel to the segment keeps it whole when the segment lies
// in the slab, and drops it when it lies outside).
TEST(IntersectSegmentExact, ClipsToTheClosedCellAsGmpDoes)
{
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int32_t> c(-40000, 40000);
    int nonEmpty = 0, empty = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        IntSegment2 s{c(rng), c(rng), c(rng), c(rng)};
        if (trial % 5 == 0)
            s.y2 = s.y1;  // parallel to two edges
        // The cell's low corner stays within 20000 of the origin while segment ends reach 40000,
        // so hits and misses both come up often.
        const int32_t X0 = c(rng) / 2, Y0 = c(rng) / 2, X1 = X0 + 15360, Y1 = Y0 + 15360;
        SegmentClipState clip = SegmentClipStart(s);
        // The edges run clockwise: up the left side, along the top, down the right side and back
        // along the bottom. Reversing one would swap its inner and outer side.
        IntersectSegmentExact(clip, IntPoint2{X0, Y0}, IntPoint2{X0, Y1});
        IntersectSegmentExact(clip, IntPoint2{X0, Y1}, IntPoint2{X1, Y1});
        IntersectSegmentExact(clip, IntPoint2{X1, Y1}, IntPoint2{X1, Y0});
        IntersectSegmentExact(clip, IntPoint2{X1, Y0}, IntPoint2{X0, Y0});

        Q lo(0), hi(1);
        // Here p is the start coordinate, d the change along the segment and [a, b] the slab. For
        // p = -7680, d = 30720 and the slab [0, 15360], the parameters are 1/4 and 3/4. A negative
        // d yields them in reverse order, hence the swap.
        const auto slab = [&](long long p, long long d, long long a, long long b) {
            if (d == 0) {
                if (p < a || p > b) {
                    // An inverted interval marks the miss. The other slab can only raise lo or
                    // lower hi, so it cannot make the interval valid again.
                    lo = Q(1);
                    hi = Q(0);
                }
                return;
            }
            Q ta = Frac(a - p, d), tb = Frac(b - p, d);
            if (tb < ta)
                std::swap(ta, tb);
            if (lo < ta)
                lo = ta;
            if (tb < hi)
                hi = tb;
        };
        slab(s.x1, int64_t(s.x2) - s.x1, X0, X1);
        slab(s.y1, int64_t(s.y2) - s.y1, Y0, Y1);
        // The comparison is strict: an interval shrunk to one parameter is a touch and counts as
        // not empty.
        ASSERT_EQ(ClipIsEmpty(clip), hi < lo) << trial;
        // The denominators must be positive for empty results too, so these checks stand outside
        // the branch.
        EXPECT_GT(clip.lower.denominator, 0);
        EXPECT_GT(clip.upper.denominator, 0);
        if (!(hi < lo)) {
            ++nonEmpty;
            EXPECT_EQ(Value(clip.lower), lo) << trial;
            EXPECT_EQ(Value(clip.upper), hi) << trial;
        } else {
            ++empty;
        }
    }
    EXPECT_GT(nonEmpty, 100);
    EXPECT_GT(empty, 100);
}

TEST(IntersectSegmentExact, TouchingACornerGivesOneParameter)
{
    // The diagonal through the cell's top right corner from outside.
    SegmentClipState clip = SegmentClipStart(IntSegment2{30720, 0, 0, 30720});
    IntersectSegmentExact(clip, IntPoint2{0, 0}, IntPoint2{0, 15360});
    IntersectSegmentExact(clip, IntPoint2{0, 15360}, IntPoint2{15360, 15360});
    IntersectSegmentExact(clip, IntPoint2{15360, 15360}, IntPoint2{15360, 0});
    IntersectSegmentExact(clip, IntPoint2{15360, 0}, IntPoint2{0, 0});
    // At parameter t the point is (30720 - 30720t, 30720t). The top edge requires t <= 1/2 and the
    // right edge t >= 1/2, which leaves just the corner.
    EXPECT_FALSE(ClipIsEmpty(clip));
    EXPECT_EQ(Value(clip.lower), Frac(1, 2));
    EXPECT_EQ(Value(clip.upper), Frac(1, 2));
}

// A segment parallel to one edge of a triangle and beyond it lies in the
// wedge of the other two edges: only the parallel edge can drop it.
TEST(IntersectSegmentExact, ParallelBeyondAnEdgeIsEmptyOnItOrInsideIsKept)
{
    // The clockwise triangle (0,0), (0,100), (100,100); its edge (100,100) ->
    // (0,0) is the diagonal, the interior above it.
    struct Case {
        IntSegment2 s;
        bool empty;
    };
    const Case cases[] = {{{60, 10, 90, 40}, true},    // below the diagonal, parallel
                          {{20, 20, 70, 70}, false},   // on the diagonal
                          {{10, 30, 40, 60}, false},   // above it, inside
                          {{0, 150, 50, 200}, true}};  // beyond the corner, parallel
    for (const Case& c : cases) {
        SegmentClipState clip = SegmentClipStart(c.s);
        IntersectSegmentExact(clip, IntPoint2{0, 0}, IntPoint2{0, 100});
        // This edge drops the last case: its height is 150 + 50t, so staying at or below 100 would
        // need t <= -1. The diagonal would keep it, as y exceeds x all along.
        IntersectSegmentExact(clip, IntPoint2{0, 100}, IntPoint2{100, 100});
        IntersectSegmentExact(clip, IntPoint2{100, 100}, IntPoint2{0, 0});
        EXPECT_EQ(ClipIsEmpty(clip), c.empty) << c.s.x1 << "," << c.s.y1;
    }
}

TEST(IntersectSegmentExact, EdgeWiderThanInt32OverflowsFine)
{
    SegmentClipState clip = SegmentClipStart(IntSegment2{0, 0, 10, 10});
    try {
        // The edge's x extent is 2^32 - 1, which does not fit a signed 32-bit integer, although
        // both end points do.
        IntersectSegmentExact(clip, IntPoint2{INT32_MIN, 0}, IntPoint2{INT32_MAX, 0});
        FAIL() << "no overflow";
    } catch (const KVG::EFineOverflow& e) {
        EXPECT_EQ(uint32_t(e.code), 0x85210008u);
    }
    // The segment's own extent is checked as well, before any edge is seen.
    EXPECT_THROW(SegmentClipStart(IntSegment2{INT32_MIN, 0, INT32_MAX, 0}), KVG::EFineOverflow);
}

TEST(FineTriangleContainsPoint, ClosedTestAgreesWithGmp)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> c(-60, 60);
    int inside = 0, outside = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // The triangles stay within about 51 of the origin and the points reach 60, so some points
        // lie beyond every possible triangle.
        const RationalTriangle2 t = RandomClockwise(rng, 50);
        const IntPoint2 p{c(rng), c(rng)};
        const bool expected = OracleContains(t, P(p));
        ASSERT_EQ(FineTriangleContainsPoint(t, p), expected) << trial;
        (expected ? inside : outside)++;
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST(FineTriangleContainsPoint, BoundaryIsInside)
{
    // The slanted side is x + y = 10, so (5, 5) lies on it and (6, 5), with sum 11, is just
    // outside.
    const RationalTriangle2 t{{Rational(0, 0, 1), Rational(0, 10, 1), Rational(10, 0, 1)}};
    struct Case {
        IntPoint2 p;
        bool inside;
    };
    const Case cases[] = {{{0, 0}, true},  {{0, 5}, true},  {{5, 5}, true},  {{3, 3}, true},
                          {{6, 5}, false}, {{-1, 0}, false}, {{0, 11}, false}, {{5, -1}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(FineTriangleContainsPoint(t, c.p), c.inside) << c.p.x << "," << c.p.y;
    // The test is for clockwise triangles: a counter-clockwise one holds no
    // interior point.
    const RationalTriangle2 ccw{{t.V[0], t.V[2], t.V[1]}};
    EXPECT_FALSE(FineTriangleContainsPoint(ccw, IntPoint2{3, 3}));
}

TEST(FineTriangleContainsPoint, OffsetBeyond96BitsOverflowsFine)
{
    // Words are stored lowest first, and the numerator is set by hand to sit at the edge of the
    // signed 96-bit range. Brought to the weight 2^62, the query's x is about 2^93, so its
    // difference from -2^95 + 1 exceeds 96 bits in either direction of subtraction.
    RationalPoint2 far;
    far.X.h[0] = 1;
    far.X.h[1] = 0;
    far.X.h[2] = 0x80000000u;  // -2^95 + 1
    far.Y = Fine96::FromInt32(0);
    far.W = Fine64::FromInt64(int64_t(1) << 62);
    const RationalTriangle2 t{{far, Rational(0, 10, 1), Rational(10, 0, 1)}};
    try {
        FineTriangleContainsPoint(t, IntPoint2{INT32_MAX, 0});
        FAIL() << "no overflow";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(uint32_t(e.code), 0x85210008u);
    }
}

TEST(TriangleCentroid, ExactCentroidAndWideContainment)
{
    std::mt19937 rng(99);
    int inside = 0, outside = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const RationalTriangle2 t = RandomClockwise(rng, 40);
        const RationalTriangle2 u = RandomClockwise(rng, 40);
        const WideRationalPoint c = TriangleCentroid(t);
        const QPoint expected{(P(t.V[0]).x + P(t.V[1]).x + P(t.V[2]).x) / Q(3),
                              (P(t.V[0]).y + P(t.V[1]).y + P(t.V[2]).y) / Q(3)};
        ASSERT_EQ(WideP(c), expected) << trial;
        ASSERT_TRUE(c.W.IsPositive());
        // A triangle with non-zero area holds its centroid strictly inside, so this must be true
        // in every trial. The unrelated triangle u supplies the negative answers.
        EXPECT_TRUE(WideTriangleContainsPoint(t, c));
        const bool in = OracleContains(u, expected);
        ASSERT_EQ(WideTriangleContainsPoint(u, c), in) << trial;
        (in ? inside : outside)++;
    }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 50);
}

TEST(ClipSegmentToQuad, ParametersOfThePartInside)
{
    // The clockwise square (0, 0), (0, 2), (2, 2), (2, 0).
    const double quad[8] = {0, 0, 0, 2, 2, 2, 2, 0};
    struct Case {
        double s[4];
        double t0, t1;
    };
    // For the corner cut, x = 3t and y = 3 - 3t: y <= 2 gives t >= 1/3 and x <= 2 gives t <= 2/3.
    // Expected values with t1 below t0 only mark a miss.
    const Case cases[] = {
        {{-1, 0.5, 3, 0.5}, 0.25, 0.75},  // through, horizontal
        {{1, 1, 1.5, 1.5}, 0.0, 1.0},     // inside
        {{1, 1, 5, 1}, 0.0, 0.25},        // leaves on the right
        {{-2, -1, -1, 3}, 0.0, -1.0},     // outside, t0 >= t1
        {{0, 3, 3, 0}, 1.0 / 3, 2.0 / 3}, // cuts a corner
        {{2, -1, 2, 3}, 0.25, 0.75},      // on the right side
        {{-1, 3, 3, 3}, 0.0, -1.0},       // parallel to the top, above it
        {{-1, -0.5, 3, -0.5}, 0.0, -1.0}, // parallel to the bottom, below it
    };
    for (const Case& c : cases) {
        const ClipInterval r = ClipSegmentToQuad(c.s, quad);
        // A miss has no unique pair of parameters, so only their order is checked, not the values
        // listed in the table.
        if (c.t1 < c.t0) {
            EXPECT_GE(r.t0, r.t1);
            continue;
        }
        EXPECT_DOUBLE_EQ(r.t0, c.t0) << c.s[0] << "," << c.s[1];
        EXPECT_DOUBLE_EQ(r.t1, c.t1) << c.s[0] << "," << c.s[1];
    }
}
