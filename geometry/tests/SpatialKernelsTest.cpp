// Sphere and circle predicates, nearest points, the triple point and the
// crossings of integer segments and triangles: the tables of their edge
// cases and randomised cross-checks against GMP rationals, at small and at
// large coordinates.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>

#include "geometry/Crossings.h"
#include "geometry/NearestPoints.h"
#include "geometry/SpatialPredicates.h"
#include "geometry/TriplePoint.h"
#include "geometry/tests/SpaceOracle.h"

using namespace KVG;
using namespace spaceoracle;

namespace {

// Gives the homogeneous coordinates as stored, without dividing by W, so the tables also pin the
// reduced form. get_si drops high bits, so this suits only values that fit a long.
template <class P>
std::tuple<long, long, long, long> Tuple(const P& p)
{
    return {mpz_class(Z(p.X)).get_si(), mpz_class(Z(p.Y)).get_si(), mpz_class(Z(p.Z)).get_si(),
            mpz_class(Z(p.W)).get_si()};
}
using T4 = std::tuple<long, long, long, long>;

// The added 0..k-1 fills the low bits, so large coordinates are not mere multiples of k. Values
// run from -range * k to (range + 1) * k - 1; with k = 1 this is a plain random point.
IntPoint3 Scaled(std::mt19937_64& g, int32_t range, int32_t k)
{
    const IntPoint3 p = RandPoint(g, -range, range);
    return IntPoint3{p.x * k + Rand(g, 0, k - 1), p.y * k + Rand(g, 0, k - 1), p.z * k + Rand(g, 0, k - 1)};
}

// The centre of the sphere through four points, or of the circle through
// three (in their plane).
std::optional<Q3> SphereCentre(const std::vector<Q3>& v)
{
    // |O - v_k|² = |O - v_0|²: 2(v_k - v_0)·O = |v_k|² - |v_0|².
    std::vector<QPlane> eq;
    // Subtracting the first equation removes |O|² and leaves planes: three for four points, but
    // only two for three points.
    for (size_t k = 1; k < v.size(); ++k)
        eq.push_back(QPlane{mpq_class(2) * (v[k] - v[0]), Dot(v[k], v[k]) - Dot(v[0], v[0])});
    // Two planes leave a line of centres, so the triangle's own plane picks the one on it.
    if (v.size() == 3) {
        const Q3 n = Cross(v[1] - v[0], v[2] - v[0]);
        eq.push_back(QPlane{n, Dot(n, v[0])});
    }
    Q3 o;
    // Coplanar points of a tetrahedron, or collinear points of a triangle, have dependent normals
    // and so no centre.
    if (!Corner(eq[0], eq[1], eq[2], o))
        return std::nullopt;
    return o;
}

// Squared distances stay rational, so they compare exactly where a root would not.
mpq_class Dist2(const Q3& a, const Q3& b)
{
    return Dot(a - b, a - b);
}

// The nearest point of the closed segment.
Q3 NearestOnSegment(const Q3& a, const Q3& b, const Q3& p)
{
    const Q3 e = b - a;
    // The ends must differ, or this divides by zero; callers rule that out first. For a = (0, 0,
    // 0), b = (10, 0, 0), p = (15, 5, 0), t is 150 / 100, gets clamped to 1 and yields b.
    mpq_class t = Dot(p - a, e) / Dot(e, e);
    if (t < 0)
        t = 0;
    if (t > 1)
        t = 1;
    return a + t * e;
}

long Trunc(const mpq_class& q)
{
    // Rounds towards zero, so -3/2 gives -1, the rounding expected of Circumcentre.
    mpz_class r;
    mpz_tdiv_q(r.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    // With a 64-bit long, LONG_MAX lies outside int32, so a quotient too big for long is still
    // classed as not fitting by the caller.
    if (!r.fits_slong_p())
        return LONG_MAX;
    return r.get_si();
}

} // namespace

TEST(IntTetrahedron, ContainmentSphereAndCircumcentreTable)
{
    const IntTetrahedron neg{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}, {0, 0, 10}};
    const IntTetrahedron pos{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    // An interior point, a corner, and points on two edges. The closed test accepts all four and
    // the strict one only the first. The positively oriented twin rejects even the interior point,
    // so callers must orient the solid first.
    for (const IntPoint3 p : {IntPoint3{1, 1, 1}, IntPoint3{0, 0, 0}, IntPoint3{5, 0, 0}, IntPoint3{5, 5, 0}}) {
        EXPECT_TRUE(neg.ContainsPoint(p));
        EXPECT_EQ(neg.ContainsPointStrictly(p), p == (IntPoint3{1, 1, 1}));
        EXPECT_FALSE(pos.ContainsPoint(p));
    }
    for (const IntPoint3 p : {IntPoint3{10, 10, 10}, IntPoint3{-1, 1, 1}, IntPoint3{5, 5, 5}}) {
        EXPECT_FALSE(neg.ContainsPoint(p));
        EXPECT_FALSE(neg.ContainsPointStrictly(p));
    }
    // Unlike containment, the sphere test must not depend on orientation. The centre is (5, 5, 5)
    // with squared radius 75: (10, 10, 10) is exactly on the sphere and counts as in, (-1, 1, 1)
    // has 68, and (11, 11, 11) has 108.
    for (const IntTetrahedron& t : {neg, pos}) {
        for (const IntPoint3 p : {IntPoint3{1, 1, 1}, IntPoint3{0, 0, 0}, IntPoint3{10, 10, 10}, IntPoint3{-1, 1, 1},
                                  IntPoint3{-1, 5, 5}})
            EXPECT_TRUE(t.InCircumsphere(p));
        EXPECT_FALSE(t.InCircumsphere(IntPoint3{11, 11, 11}));
        EXPECT_EQ(t.Circumcentre(), (IntPoint3{5, 5, 5}));
    }
    // The true centre is (1.5, 1.5, 1.5). The next row has z = -1.5 and expects -1, which
    // separates truncation from rounding down.
    EXPECT_EQ((IntTetrahedron{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}}.Circumcentre()), (IntPoint3{1, 1, 1}));
    EXPECT_EQ((IntTetrahedron{{0, 0, 0}, {0, 3, 0}, {3, 0, 0}, {0, 0, -3}}.Circumcentre()), (IntPoint3{1, 1, -1}));
    // Four coplanar points have no single centre, so the division by their zero determinant must
    // throw.
    EXPECT_THROW((IntTetrahedron{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}.Circumcentre()), KVS::EDivisionByZero);
    // All four vertices are at squared distance 75 from (5, 5, 5). Moving the last one to z = 11
    // makes its distance 86, and one such vertex is enough for a no.
    EXPECT_TRUE(pos.SharesCircumsphere(IntTetrahedron{{10, 10, 0}, {0, 10, 10}, {10, 0, 10}, {10, 10, 10}}));
    EXPECT_FALSE(pos.SharesCircumsphere(IntTetrahedron{{10, 10, 0}, {0, 10, 10}, {10, 0, 10}, {10, 10, 11}}));
}

TEST(IntTriangle3, StrictCircumcircleAndSegmentOffsetTable)
{
    const IntTriangle3 t{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    // The circle has centre (5, 5, 0) and squared radius 50, and points off the plane are measured
    // in space: height 7 gives 49 and is in, height 8 gives 64 and is out. Points on the circle
    // itself, such as (10, 10, 0), are out.
    for (const IntPoint3 q : {IntPoint3{5, 5, 0}, IntPoint3{5, 5, 7}, IntPoint3{5, 5, -7}})
        EXPECT_TRUE(InCircumcircleStrictly(t, q));
    for (const IntPoint3 q : {IntPoint3{5, 5, 8}, IntPoint3{10, 10, 0}, IntPoint3{0, 0, 0}, IntPoint3{11, 11, 0}})
        EXPECT_FALSE(InCircumcircleStrictly(t, q));
    const IntSegment3 s{{0, 0, 0}, {10, 0, 0}};
    // The offset leads from the query point to the nearest point: from (-5, 5, 0) to the end (0,
    // 0, 0) is (5, -5, 0).
    EXPECT_EQ(Tuple(s.NearestOffset(IntPoint3{-5, 5, 0})), (T4{5, -5, 0, 1}));
    EXPECT_EQ(Tuple(s.NearestOffset(IntPoint3{15, 5, 0})), (T4{-5, -5, 0, 1}));
    // The foot of the perpendicular is at 4/16 of the segment, yet the result has W = 1, so common
    // factors must be removed.
    EXPECT_EQ(Tuple((IntSegment3{{0, 0, 0}, {4, 0, 0}}.NearestOffset(IntPoint3{1, 1, 0}))), (T4{0, -1, 0, 1}));
    EXPECT_THROW((IntSegment3{{3, 3, 3}, {3, 3, 3}}.NearestOffset(IntPoint3{0, 0, 0})), KVS::EDivisionByZero);
}

TEST(SpherePredicates, AgreeWithRationalCentresAtSmallAndLargeCoordinates)
{
    std::mt19937_64 g(19106);
    for (int round = 0; round < 1500; ++round) {
        // Large rounds spread the points near 2^28 so that the 160- and
        // 192-bit terms run close to their widths.
        const int32_t k = round % 3 == 2 ? (1 << 25) : 1;
        const IntTetrahedron t{Scaled(g, 4, k), Scaled(g, 4, k), Scaled(g, 4, k), Scaled(g, 4, k)};
        const std::vector<Q3> v = {Q(t.v0), Q(t.v1), Q(t.v2), Q(t.v3)};
        IntPoint3 q = Scaled(g, 5, k);
        // v0 + v1 - v2 completes a parallelogram, so q lies in the plane of the first three
        // points, and exactly on their circle when the angle at v2 is right. That exercises the
        // equality cases.
        if (round % 4 == 0)
            q = IntPoint3{t.v0.x + t.v1.x - t.v2.x, t.v0.y + t.v1.y - t.v2.y, t.v0.z + t.v1.z - t.v2.z};
        const auto o = SphereCentre(v);
        // Without a centre there is nothing to compare against, so coplanar quadruples are passed
        // over here.
        if (o) {
            ASSERT_EQ(t.InCircumsphere(q), Dist2(Q(q), *o) <= Dist2(v[0], *o)) << round;
            const long cx = Trunc(o->x), cy = Trunc(o->y), cz = Trunc(o->z);
            const auto fits = [](long v) { return v >= INT32_MIN && v <= INT32_MAX; };
            // A nearly flat tetrahedron can have its centre far outside int32 although its
            // vertices are inside; that must throw and not wrap.
            if (fits(cx) && fits(cy) && fits(cz))
                ASSERT_EQ(t.Circumcentre(), (IntPoint3{int32_t(cx), int32_t(cy), int32_t(cz)})) << round;
            else
                ASSERT_THROW(t.Circumcentre(), EFineOverflow) << round;
        }
        const IntTriangle3 tri{t.v0, t.v1, t.v2};
        const auto oc = SphereCentre({v[0], v[1], v[2]});
        if (oc) {
            // Strict here, while the sphere test above is closed; a point at exactly the radius
            // tells the two apart.
            ASSERT_EQ(InCircumcircleStrictly(tri, q), Dist2(Q(q), *oc) < Dist2(v[0], *oc)) << round;
        }
        const IntSegment3 s{t.v0, t.v1};
        // Small coordinates do produce equal ends, for which NearestOffset throws.
        if (!(t.v0 == t.v1)) {
            const RationalPoint3N96 off = s.NearestOffset(q);
            ASSERT_TRUE(Canonical(off));
            ASSERT_EQ(Q(off), NearestOnSegment(v[0], v[1], Q(q)) - Q(q)) << round;
        }
    }
    // Coordinate differences that do not fit 32 bits are refused.
    const IntTetrahedron far{{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_THROW(far.InCircumsphere(IntPoint3{0, 0, 0}), EFineOverflow);
    EXPECT_THROW((IntSegment3{{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}}.NearestOffset(IntPoint3{0, 0, 0})), EFineOverflow);
}

TEST(NearestPoints, TableOfTheTriangleOperations)
{
    const IntTriangle3 t{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    // Points whose projection falls outside are pulled in along a line to a vertex, not to the
    // nearest point. For (2, -3, 0) the line to (0, 4, 0) meets y = 0 at x = 2 * 4/7 = 8/7, hence
    // (8, 0, 0, 7), whereas the nearest point would be (2, 0, 0).
    const struct {
        IntPoint3 p;
        T4 projected;
    } projections[] = {
        {{1, 1, 5}, {1, 1, 0, 1}}, {{4, 4, 0}, {2, 2, 0, 1}}, {{2, -3, 0}, {8, 0, 0, 7}},
        {{-1, -1, 3}, {0, 0, 0, 1}}, {{2, 0, 9}, {2, 0, 0, 1}},
    };
    for (const auto& c : projections)
        EXPECT_EQ(Tuple(ProjectInside(t, c.p)), c.projected);
    // These are true nearest points, again as offsets from the query: (3, 3, 0) goes to (2, 2, 0)
    // on the slanted edge, giving (-1, -1, 0). A point of the triangle itself gives zero with W =
    // 1.
    const struct {
        IntPoint3 p;
        T4 offset;
    } offsets[] = {
        {{1, 1, 5}, {0, 0, -5, 1}}, {{6, 0, 0}, {-2, 0, 0, 1}}, {{3, 3, 0}, {-1, -1, 0, 1}},
        {{1, 1, 0}, {0, 0, 0, 1}}, {{-1, -1, 0}, {1, 1, 0, 1}},
    };
    for (const auto& c : offsets)
        EXPECT_EQ(Tuple(NearestOffset(t, c.p)), c.offset);
    // Collinear corners have no normal to project along, so both operations must throw.
    const IntTriangle3 flat{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_THROW(ProjectInside(flat, IntPoint3{5, 0, 0}), KVS::EDivisionByZero);
    EXPECT_THROW(NearestOffset(flat, IntPoint3{5, 0, 0}), KVS::EDivisionByZero);

    const IntTetrahedron tet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const IntPoint3 v : {tet.v0, tet.v1, tet.v2, tet.v3}) {
        const RationalPoint3N128 q{Fine128::FromInt32(v.x), Fine128::FromInt32(v.y), Fine128::FromInt32(v.z),
                                   Fine96::FromInt32(1)};
        EXPECT_EQ(NearestTetrahedronVertex(tet, q), v);
    }
    // Coincident nearest vertices beat neither each other nor the rest.
    const IntTetrahedron twin{{0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
    const RationalPoint3N128 origin{Fine128::FromInt32(0), Fine128::FromInt32(0), Fine128::FromInt32(0),
                                    Fine96::FromInt32(1)};
    EXPECT_EQ(NearestTetrahedronVertex(twin, origin), (IntPoint3{0, 5, 0}));
}

TEST(NearestPoints, TriangleOffsetIsTheRationalNearestPoint)
{
    std::mt19937_64 g(19107);
    for (int round = 0; round < 1500; ++round) {
        const int32_t k = round % 3 == 2 ? (1 << 24) : 1;
        const IntTriangle3 t{Scaled(g, 4, k), Scaled(g, 4, k), Scaled(g, 4, k)};
        const Q3 a = Q(t.A), b = Q(t.B), c = Q(t.C);
        const Q3 n = Cross(b - a, c - a);
        // Both operations refuse a triangle without area, and the divisions by n·n below need a
        // nonzero normal.
        if (IsZero(n))
            continue;
        const IntPoint3 p = Scaled(g, 6, k);
        const Q3 P = Q(p);
        // The projection when inside, else the nearest of the three edges.
        const Q3 proj = P - (Dot(P - a, n) / Dot(n, n)) * n;
        // l1 and l2 are the barycentric weights of b and c, and a has 1 - l1 - l2. The projection
        // is inside exactly when none of the three is negative.
        const mpq_class l1 = Dot(Cross(proj - a, c - a), n) / Dot(n, n);
        const mpq_class l2 = Dot(Cross(b - a, proj - a), n) / Dot(n, n);
        Q3 best = proj;
        if (l1 < 0 || l2 < 0 || l1 + l2 > 1) {
            // From outside, the nearest point of the triangle is on its border, so the best of
            // three clamped edges is enough. The nearest point of a convex set is unique, so ties
            // between edges are the same point.
            best = NearestOnSegment(a, b, P);
            for (const Q3& q : {NearestOnSegment(b, c, P), NearestOnSegment(c, a, P)})
                if (Dist2(q, P) < Dist2(best, P))
                    best = q;
        }
        const RationalPoint3 off = NearestOffset(t, p);
        ASSERT_TRUE(Canonical(off));
        ASSERT_EQ(Q(off), best - P) << round;
        // The pulled-in projection lies in the closed triangle, on the line
        // from a vertex through the projection.
        const Q3 in = Q(ProjectInside(t, p));
        const mpq_class m1 = Dot(Cross(in - a, c - a), n) / Dot(n, n);
        const mpq_class m2 = Dot(Cross(b - a, in - a), n) / Dot(n, n);
        ASSERT_TRUE(m1 >= 0 && m2 >= 0 && m1 + m2 <= 1) << round;
        bool onLine = false;
        // A zero cross product means that the vertex, the pulled-in point and the projection are
        // collinear; which vertex was used is left open.
        for (const Q3& v : {a, b, c})
            onLine = onLine || IsZero(Cross(in - v, proj - v));
        ASSERT_TRUE(onLine) << round;
    }
}

TEST(TriangleTriplePoint, TableOfMeetingPoints)
{
    // A lies in z = 0, B in x = 1 and C in y = 1, so they meet at (1, 1, 0), whichever triangle
    // comes first.
    const IntTriangle3 A{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    const IntTriangle3 B{{1, -1, -1}, {1, 4, -1}, {1, -1, 4}};
    const IntTriangle3 C{{-1, 1, -1}, {-1, 1, 4}, {4, 1, -1}};
    for (const auto& order : {std::array{&A, &B, &C}, std::array{&B, &A, &C}, std::array{&C, &B, &A}}) {
        const TriplePointResult r = TriangleTriplePoint(*order[0], *order[1], *order[2]);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(Tuple(r.point), (T4{1, 1, 0, 1}));
    }
    // In the first row b leans so that x = 1 + (z + 1) / 5, which is 6/5 at z = 0. The next two
    // meet on an edge and at a corner of A, which count. The fourth has planes meeting at (3, 3,
    // 0), outside A, so a common point of the planes alone is not enough.
    const struct {
        IntTriangle3 b, c;
        std::optional<T4> point;
    } cases[] = {
        {{{1, -1, -1}, {1, 4, -1}, {2, -1, 4}}, C, T4{6, 5, 0, 5}},
        {{{2, -1, -1}, {2, 4, -1}, {2, -1, 4}}, {{-1, 2, -1}, {-1, 2, 4}, {4, 2, -1}}, T4{2, 2, 0, 1}},
        {{{0, -1, -1}, {0, 4, -1}, {0, -1, 4}}, {{-1, 0, -1}, {-1, 0, 4}, {4, 0, -1}}, T4{0, 0, 0, 1}},
        {{{3, -1, -1}, {3, 5, -1}, {3, -1, 5}}, {{-1, 3, -1}, {-1, 3, 5}, {5, 3, -1}}, std::nullopt},
        {{{0, 0, 1}, {4, 0, 1}, {0, 4, 1}}, C, std::nullopt},                            // parallel to A
        {{{1, -1, -1}, {1, 4, -1}, {1, -1, 4}}, {{1, -1, -1}, {1, 4, 4}, {1, 2, 2}}, std::nullopt},  // one line
        {B, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, std::nullopt},                             // without area
    };
    for (const auto& c : cases) {
        const TriplePointResult r = TriangleTriplePoint(A, c.b, c.c);
        ASSERT_EQ(bool(r.found), c.point.has_value());
        if (c.point) {
            EXPECT_EQ(Tuple(r.point), *c.point);
        }
    }
}

TEST(TriangleTriplePoint, AgreesWithRationalPlanesAndBarycentrics)
{
    std::mt19937_64 g(19111);
    int found = 0;
    for (int round = 0; round < 2000; ++round) {
        const int32_t k = round % 3 == 2 ? (1 << 26) : 1;
        IntTriangle3 t[3];
        for (IntTriangle3& x : t)
            x = IntTriangle3{Scaled(g, 3, k), Scaled(g, 3, k), Scaled(g, 3, k)};
        std::vector<QPlane> planes;
        bool flat = false;
        for (const IntTriangle3& x : t) {
            const Q3 n = Cross(Q(x.B) - Q(x.A), Q(x.C) - Q(x.A));
            flat = flat || IsZero(n);
            // Each triangle's plane is written as n·p = d, the form that Corner solves.
            planes.push_back(QPlane{n, Dot(n, Q(x.A))});
        }
        Q3 p;
        // Parallel planes make Corner fail, so coplanar triangles count as having no triple point
        // even where they overlap.
        bool expected = !flat && Corner(planes[0], planes[1], planes[2], p);
        // The point must be in all three closed triangles. The loop is entered only when no normal
        // is zero, which keeps its divisions valid.
        for (int i = 0; i < 3 && expected; ++i) {
            const Q3 a = Q(t[i].A), b = Q(t[i].B), c = Q(t[i].C), n = planes[size_t(i)].n;
            const mpq_class l1 = Dot(Cross(p - a, c - a), n) / Dot(n, n);
            const mpq_class l2 = Dot(Cross(b - a, p - a), n) / Dot(n, n);
            expected = l1 >= 0 && l2 >= 0 && l1 + l2 <= 1;
        }
        const TriplePointResult r = TriangleTriplePoint(t[0], t[1], t[2]);
        ASSERT_EQ(bool(r.found), expected) << round;
        if (expected) {
            ++found;
            ASSERT_TRUE(Canonical(r.point));
            ASSERT_EQ(Q(r.point), p);
        }
    }
    // Few random triples meet, so this makes sure that the point comparison has really been
    // exercised.
    EXPECT_GT(found, 30);
}

TEST(Crossings, TableOfSegmentAndTrianglePairCrossings)
{
    const IntTriangle3 t{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    // Segment and triangle are both closed: starting on the plane, crossing an edge and passing
    // through a corner all count, and the direction does not matter. A segment lying in the plane
    // has no single crossing and reports none.
    const struct {
        IntSegment3 s;
        std::optional<T4> point;
    } cases[] = {
        {{{1, 1, -1}, {1, 1, 1}}, T4{1, 1, 0, 1}}, {{{1, 1, 1}, {1, 1, -1}}, T4{1, 1, 0, 1}},
        {{{1, 1, 0}, {1, 1, 2}}, T4{1, 1, 0, 1}},  {{{2, 2, -1}, {2, 2, 1}}, T4{2, 2, 0, 1}},
        {{{0, 0, -1}, {0, 0, 1}}, T4{0, 0, 0, 1}}, {{{1, 1, 1}, {1, 1, 2}}, std::nullopt},
        {{{3, 3, -1}, {3, 3, 1}}, std::nullopt},   {{{1, 1, 0}, {2, 1, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const SegmentTriangleResult r = SegmentTriangleCrossing(t, c.s);
        ASSERT_EQ(bool(r.found), c.point.has_value());
        if (c.point) {
            EXPECT_EQ(Tuple(r.point), *c.point);
        }
    }
    // This triangle stands in the plane y = 1. Its edge B-C passes z = 0 at (2, 1, 0) and its edge
    // C-A at (1, 1, 0), and the two ends are expected in that edge order.
    TrianglePairSegment seg = CrossingSegment(t, IntTriangle3{{1, 1, -1}, {3, 1, -1}, {1, 1, 1}});
    ASSERT_TRUE(seg.found);
    EXPECT_EQ(Tuple(seg.first), (T4{2, 1, 0, 1}));
    EXPECT_EQ(Tuple(seg.second), (T4{1, 1, 0, 1}));
    // Touching with a single vertex is still found, as a segment whose two ends coincide.
    seg = CrossingSegment(t, IntTriangle3{{1, 1, 0}, {1, 1, 4}, {3, 3, 4}});
    ASSERT_TRUE(seg.found);
    EXPECT_EQ(Tuple(seg.first), (T4{1, 1, 0, 1}));
    EXPECT_EQ(Tuple(seg.second), (T4{1, 1, 0, 1}));
    // Coplanar triangles overlap in an area, not a segment, and are reported as not found.
    EXPECT_FALSE(CrossingSegment(t, IntTriangle3{{1, 1, 0}, {3, 0, 0}, {0, 3, 0}}).found);
    EXPECT_FALSE(CrossingSegment(t, IntTriangle3{{10, 10, -1}, {12, 10, 1}, {10, 12, 1}}).found);

    // Not a crossing test: skew segments whose mutually nearest points lie
    // within both report the point of the first nearest to the second line.
    const IntSegment3 s1{{0, 0, 0}, {4, 0, 0}};
    // The third row runs 5 above s1 and still yields (1, 0, 0). The second has its nearest point
    // at x = 5, past the end of s1, and the last is parallel, so neither gives a point.
    const struct {
        IntSegment3 s2;
        std::optional<T4> point;
    } pairs[] = {
        {{{1, -1, 0}, {1, 3, 0}}, T4{1, 0, 0, 1}},
        {{{5, -1, 0}, {5, 3, 0}}, std::nullopt},
        {{{1, -1, 5}, {1, 3, 5}}, T4{1, 0, 0, 1}},
        {{{0, 1, 0}, {4, 1, 0}}, std::nullopt},
    };
    for (const auto& c : pairs) {
        const SegmentSegmentResult r = SegmentSegmentCrossing(s1, c.s2);
        ASSERT_EQ(bool(r.found), c.point.has_value());
        if (c.point) {
            EXPECT_EQ(Tuple(r.point), *c.point);
        }
    }

    CrossingPointPair pair;
    SegmentTriangleResult r[3];
    // The three crossings are (0, 1, 0), (1, 1, 0) and (2, 1, 0), all within t and all different.
    for (int i = 0; i < 3; ++i)
        r[i] = SegmentTriangleCrossing(t, IntSegment3{{i, 1, -1}, {i, 1, 1}});
    // AddUnique returns the slot of the point, so adding the first again gives 0 and uses no room.
    // With both slots taken, a third distinct point must throw.
    EXPECT_EQ(pair.AddUnique(r[0]), 0);
    EXPECT_EQ(pair.AddUnique(r[1]), 1);
    EXPECT_EQ(pair.AddUnique(r[0]), 0);
    EXPECT_THROW(pair.AddUnique(r[2]), KVS::EOverflow);
    // A result marked as not found is not stored, so even the full pair accepts it and answers 2,
    // one past the last slot.
    r[2].found = 0;
    EXPECT_EQ(pair.AddUnique(r[2]), 2);
}

TEST(Crossings, SegmentTriangleAgreesWithRationals)
{
    std::mt19937_64 g(19114);
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        // Coordinates reach 4 * 2^27 - 1 and differences stay under 7 * 2^27 = 939524096, large
        // but within int32.
        const int32_t k = round % 3 == 2 ? (1 << 27) : 1;
        const IntTriangle3 t{Scaled(g, 3, k), Scaled(g, 3, k), Scaled(g, 3, k)};
        const IntSegment3 s{Scaled(g, 3, k), Scaled(g, 3, k)};
        const Q3 a = Q(t.A), b = Q(t.B), c = Q(t.C), n = Cross(b - a, c - a);
        const Q3 sa = Q(s.a), d = Q(s.b) - sa;
        bool expected = false;
        Q3 p;
        // n·d is zero for a triangle without area, a segment of no length and a segment parallel
        // to or in the plane; none of these may report a crossing. Past this check n is nonzero,
        // so dividing by n·n is valid.
        if (Dot(n, d) != 0) {
            // u is the position along the segment, 0 at s.a and 1 at s.b, and both ends count.
            const mpq_class u = Dot(n, a - sa) / Dot(n, d);
            p = sa + u * d;
            const mpq_class l1 = Dot(Cross(p - a, c - a), n) / Dot(n, n);
            const mpq_class l2 = Dot(Cross(b - a, p - a), n) / Dot(n, n);
            expected = u >= 0 && u <= 1 && l1 >= 0 && l2 >= 0 && l1 + l2 <= 1;
        }
        const SegmentTriangleResult r = SegmentTriangleCrossing(t, s);
        ASSERT_EQ(bool(r.found), expected) << round;
        if (expected) {
            ++found;
            ASSERT_TRUE(Canonical(r.point));
            ASSERT_EQ(Q(r.point), p);
        }
    }
    EXPECT_GT(found, 100);
    // The two x values are 2^32 - 1 apart, which no 32-bit difference can hold, so the call must
    // throw and not wrap.
    EXPECT_THROW(SegmentTriangleCrossing(IntTriangle3{{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}, {0, 1, 0}},
                                         IntSegment3{{0, 0, -1}, {0, 0, 1}}),
                 EFineOverflow);
}
