#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <tuple>
#include <random>
#include <vector>

#include "engine_gen1/faults/FaultPredicates.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "engine_gen1/faults/tests/FaultOracle.h"

using namespace KVG;
using namespace faultoracle;

namespace {

PlainExactTriangle Tri(const V3& a, const V3& b, const V3& c, const Mpz& spread = Mpz(1))
{
    return PlainExactTriangle{Exact(a, spread), Exact(b, spread), Exact(c, spread)};
}

// The answer of f, or nothing when it refused with KVG::EFineOverflow.
template <class F>
std::optional<bool> Answer(F&& f)
{
    try {
        return f();
    } catch (const EFineOverflow&) {
        return std::nullopt;
    }
}

// Oracle answers for non-degenerate input.
bool OracleInsideSphere(const V3& p0, const V3& p1, const V3& p2, const V3& q)
{
    const V3 o = Circumcentre(p0, p1, p2);
    return !(Dot(p0 - o, p0 - o) < Dot(q - o, q - o));
}

bool OracleInTriangle(const V3& p0, const V3& p1, const V3& p2, const V3& q)
{
    const V3 e0 = p1 - p0, e2 = p2 - p0, d = q - p0;
    const V3 n = Cross(e0, e2);
    if (Dot(n, d).Sign() != 0)
        return false;
    const Q nn = Dot(n, n);
    const Q beta = Dot(Cross(d, e2), n) / nn, gamma = Dot(Cross(e0, d), n) / nn;
    return beta.Sign() >= 0 && gamma.Sign() >= 0 && !(Q(1) < beta + gamma);
}

bool OracleEdgePair(const V3& a0, const V3& a1, const V3& b0, const V3& b1)
{
    const V3 dA = a1 - a0, dB = b1 - b0, c = b0 - a0;
    const V3 n = Cross(dA, dB);
    if (IsZero(n))
        return false;
    const Q nn = Dot(n, n);
    const Q t = Dot(Cross(c, dB), n) / nn, u = Dot(Cross(c, dA), n) / nn;
    return t.Sign() >= 0 && !(Q(1) < t) && u.Sign() > 0 && u < Q(1);
}

// Parameter of q along a0 → a1 when q is on the line (non-degenerate edge).
std::optional<Q> OracleLineParameter(const V3& a0, const V3& a1, const V3& q)
{
    const V3 d = a1 - a0, e = q - a0;
    if (!IsZero(Cross(d, e)))
        return std::nullopt;
    return Dot(e, d) / Dot(d, d);
}

// A triangle of random coordinates and points on, inside and outside its
// circumsphere, in its plane and off it, for the random trials.
struct Scene {
    V3 p0, p1, p2, o;
};

// The three vertices share one weight, as the points of one construction do.
Scene RandomScene(std::mt19937_64& g, unsigned bits, unsigned weightBits)
{
    for (;;) {
        const Mpz w = RandomBits(g, weightBits);
        const auto point = [&] { return V3{RandomOver(g, bits, w), RandomOver(g, bits, w), RandomOver(g, bits, w)}; };
        Scene s{point(), point(), point(), {}};
        if (IsZero(Cross(s.p1 - s.p0, s.p2 - s.p0)))
            continue;
        s.o = Circumcentre(s.p0, s.p1, s.p2);
        return s;
    }
}

// The widths a random trial draws from: the integer points of the fine grid,
// the rational points the constructions make, and numerators and weights at
// the top of ExactPoint3, where the checked sums must refuse rather than wrap.
struct Band {
    unsigned bits;
    unsigned denominatorBits;
    unsigned spreadBits;
    bool mayOverflow;
};
const Band kBands[] = {{31, 1, 1, false}, {96, 64, 1, false}, {128, 96, 1, false}, {150, 100, 60, true},
                       {190, 150, 30, true}, {223, 191, 1, true}};

} // namespace

TEST(FaultPredicates, CircumcentreCases)
{
    const V3 a = IntV3(0, 0, 0), b = IntV3(4, 0, 0), c = IntV3(0, 6, 0), d = IntV3(4, 6, 0);
    // Translated congruent triangles differ; a reordered triangle does not; two
    // triangles of four co-circular points sharing an edge agree.
    EXPECT_FALSE(ExactTriangle::SameCircumcentre(Tri(a, b, c), Tri(a + IntV3(1, 0, 0), b + IntV3(1, 0, 0),
                                                                   c + IntV3(1, 0, 0))));
    EXPECT_TRUE(ExactTriangle::SameCircumcentre(Tri(a, b, c), Tri(c, a, b)));
    EXPECT_TRUE(ExactTriangle::SameCircumcentre(Tri(a, b, c), Tri(b, d, c)));
    EXPECT_TRUE(ExactTriangle::SameCircumcentre(Tri(a, b, c), Tri(c, b, a, Mpz(97))));
    // The circle through a point and its antipode on the sphere, in another
    // plane, has the same centre; one slightly off does not.
    const V3 o = Circumcentre(a, b, c);
    const V3 antipode = Q(2) * o - a;
    // b reflected across the plane through o with normal (1, 0, 1).
    const V3 m = IntV3(1, 0, 1);
    const V3 reflected = b - (Q(2) * Dot(b - o, m) / Dot(m, m)) * m;
    EXPECT_TRUE(ExactTriangle::SameCircumcentre(Tri(a, b, c), Tri(a, antipode, reflected)));
    EXPECT_FALSE(ExactTriangle::SameCircumcentre(Tri(a, b, c), Tri(a, antipode, reflected + IntV3(0, 1, 0))));
    // Degenerate triangles: two always agree; one matches a proper triangle
    // only when its own numerator is zero, which it is for a point triangle at
    // the origin.
    const PlainExactTriangle line = Tri(a, b, IntV3(8, 0, 0));
    EXPECT_TRUE(ExactTriangle::SameCircumcentre(line, Tri(c, d, IntV3(8, 6, 0))));
    EXPECT_TRUE(ExactTriangle::SameCircumcentre(Tri(a, a, a), Tri(a, b, c)));
}

TEST(FaultPredicates, CircumsphereCases)
{
    const V3 p0 = IntV3(3, -2, 5), p1 = IntV3(11, 4, -1), p2 = IntV3(-6, 9, 2);
    const V3 o = Circumcentre(p0, p1, p2);
    const PlainExactTriangle t = Tri(p0, p1, p2);
    const Q tiny(1, 1u << 30);
    struct Case {
        V3 q;
        bool inside;
    } cases[] = {
        {p0, true},
        {p2, true},
        {o, true},
        {Q(2) * o - p1, true},                      // antipode of a vertex, on the sphere
        {o + (Q(1) + tiny) * (p1 - o), false},      // just outside
        {o + (Q(1) - tiny) * (p1 - o), true},       // just inside
        {o + (Q(1) + tiny) * (o - p0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExactTriangle::InsideCircumsphere(t, Exact(c.q)), c.inside);
        EXPECT_EQ(ExactTriangle::InsideCircumsphere(t, Exact(c.q, Mpz(12345))), c.inside);
    }
    // Every point is inside the sphere of a degenerate triangle.
    EXPECT_TRUE(ExactTriangle::InsideCircumsphere(Tri(p0, p1, Q(2) * p1 - p0), Exact(IntV3(1000000, 0, 0))));
}

TEST(FaultPredicates, EdgeAndSegmentCases)
{
    const auto E = [](const V3& a, const V3& b) { return ExactEdge{Exact(a), Exact(b)}; };
    const V3 o = IntV3(0, 0, 0), x4 = IntV3(4, 0, 0);
    // Parallel and collinear edges never cross.
    EXPECT_FALSE(TestEdgePairExact(E(o, x4), E(IntV3(0, 1, 0), IntV3(4, 1, 0))));
    EXPECT_FALSE(TestEdgePairExact(E(o, x4), E(IntV3(1, 0, 0), IntV3(3, 0, 0))));
    // B crosses A at A's start: counts; A meets B at B's start or end: does not.
    EXPECT_TRUE(TestEdgePairExact(E(o, x4), E(IntV3(0, -1, 0), IntV3(0, 1, 0))));
    EXPECT_TRUE(TestEdgePairExact(E(o, x4), E(IntV3(4, -1, 0), IntV3(4, 1, 0))));
    EXPECT_FALSE(TestEdgePairExact(E(o, x4), E(IntV3(2, 0, 0), IntV3(2, 2, 0))));
    EXPECT_FALSE(TestEdgePairExact(E(o, x4), E(IntV3(2, -2, 0), IntV3(2, 0, 0))));
    EXPECT_FALSE(TestEdgePairExact(E(o, x4), E(IntV3(5, -1, 0), IntV3(5, 1, 0))));
    // Skew lines whose nearest points lie on both segments.
    EXPECT_TRUE(TestEdgePairExact(E(o, x4), E(IntV3(2, -1, 3), IntV3(2, 1, 3))));

    const ExactEdge e = E(IntV3(1, 2, 3), IntV3(7, 5, 9));
    const V3 ahead = IntV3(13, 8, 15), behind = IntV3(-5, -1, -3), mid = IntV3(3, 3, 5);
    struct Case {
        V3 q;
        bool closed, open, ahead, line;
    } cases[] = {
        {IntV3(1, 2, 3), true, false, false, true},
        {IntV3(7, 5, 9), true, false, true, true},
        {mid, true, true, true, true},
        {ahead, false, false, true, true},
        {behind, false, false, false, true},
        {IntV3(3, 3, 6), false, false, false, false},
    };
    for (const Case& c : cases) {
        for (const Mpz& spread : {Mpz(1), Mpz(1000003)}) {
            const ExactPoint3 q = Exact(c.q, spread);
            EXPECT_EQ(ExactEdge::ContainsPoint(e, q), c.closed);
            EXPECT_EQ(ExactEdge::ContainsPointStrictly(e, q), c.open);
            EXPECT_EQ(ExactEdge::PointAhead(e, q), c.ahead);
            EXPECT_EQ(ExactEdge::LineContains(e, q), c.line);
        }
    }
    // A degenerate edge holds only its start (closed), nothing strictly, and
    // its line is everything.
    const ExactEdge dot = E(IntV3(2, 2, 2), IntV3(2, 2, 2));
    EXPECT_TRUE(ExactEdge::ContainsPoint(dot, Exact(IntV3(2, 2, 2), Mpz(5))));
    EXPECT_FALSE(ExactEdge::ContainsPoint(dot, Exact(IntV3(2, 2, 3))));
    EXPECT_FALSE(ExactEdge::ContainsPointStrictly(dot, Exact(IntV3(2, 2, 2))));
    EXPECT_TRUE(ExactEdge::LineContains(dot, Exact(IntV3(9, -9, 9))));
}

TEST(FaultPredicates, TriangleContainmentCases)
{
    const V3 p0 = IntV3(0, 0, 0), p1 = IntV3(6, 0, 3), p2 = IntV3(0, 6, 3);
    const PlainExactTriangle t = Tri(p0, p1, p2);
    const V3 e0 = p1 - p0, e2 = p2 - p0;
    const auto at = [&](const Q& b, const Q& c) { return p0 + b * e0 + c * e2; };
    const V3 off = (Q(1, 1u << 20)) * Cross(e0, e2);
    const Q half(1, 2), third(1, 3), tiny(1, 1u << 25);
    struct Case {
        V3 q;
        bool in;
    } cases[] = {
        {p0, true}, {p1, true}, {p2, true}, {at(half, half), true}, {at(half, 0), true}, {at(0, third), true},
        {at(third, third), true}, {at(third, third) + off, false}, {at(half + tiny, half), false},
        {at(Q(0) - tiny, half), false}, {at(half, Q(0) - tiny), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExactTriangle::ContainsPoint(t, Exact(c.q, Mpz(7))), c.in);
        // The same point as the midpoint of a segment through it, written with
        // two different weights.
        const V3 d = IntV3(5, -3, 2);
        const ExactEdge b{Exact(c.q - d, Mpz(3)), Exact(c.q + d, Mpz(11))};
        EXPECT_EQ(ExactTriangle::ContainsEdgeMidpoint(t, b), c.in);
    }
    // A degenerate triangle holds every point and every segment.
    const PlainExactTriangle flat = Tri(p0, p1, Q(2) * p1);
    EXPECT_TRUE(ExactTriangle::ContainsPoint(flat, Exact(IntV3(100, -100, 7))));
    EXPECT_TRUE(ExactTriangle::ContainsEdgeMidpoint(flat, ExactEdge{Exact(IntV3(1, 1, 1)), Exact(IntV3(9, 9, 9))}));
}

// Random trials against the oracle at every band: answers must agree, and
// only the bands at the top of the widths may refuse with EFineOverflow.
TEST(FaultPredicates, AgreeWithRationalOracle)
{
    std::mt19937_64 g(20261216);
    int refused = 0;
    for (const Band& band : kBands) {
        int answered = 0, skipped = 0;
        for (int trial = 0; trial < 40; ++trial) {
            const Scene s = RandomScene(g, band.bits, band.denominatorBits);
            const Mpz spread = RandomBits(g, band.spreadBits);
            std::vector<std::pair<std::optional<bool>, bool>> checks;
            // Runs a check only when every point it uses is representable:
            // the oracle's points can be wider than an ExactPoint3.
            const auto check = [&](std::initializer_list<std::pair<const V3*, const Mpz*>> points, auto&& run,
                                   bool want) {
                for (const auto& [p, k] : points) {
                    if (!FitsExact(*p, *k)) {
                        ++skipped;
                        return;
                    }
                }
                checks.push_back({Answer(run), want});
            };
            const Mpz one(1);
            const V3 e0 = s.p1 - s.p0, e2 = s.p2 - s.p0;
            const Q b = RandomCoordinate(g, 2, 3), c = RandomCoordinate(g, 2, 3);
            const V3 inPlane = s.p0 + b * e0 + c * e2;
            const V3 far = RandomPoint(g, band.bits, band.denominatorBits);
            const V3 onSphere = Q(2) * s.o - s.p1;
            const V3 onEdge = s.p1 + b * (s.p2 - s.p1);
            const V3 beyond = s.p2 + Q(1, 1u << 20) * (s.p2 - s.p1);
            if (!FitsExact(s.p0, spread) || !FitsExact(s.p1, spread) || !FitsExact(s.p2, spread)) {
                ++skipped;
                continue;
            }
            const PlainExactTriangle t = Tri(s.p0, s.p1, s.p2, spread);
            for (const V3* q : {&inPlane, &far, &onSphere, &onEdge, &beyond, &s.o, &s.p1}) {
                const auto point = [&] { return Exact(*q, spread); };
                check({{q, &spread}}, [&] { return ExactTriangle::InsideCircumsphere(t, point()); },
                      OracleInsideSphere(s.p0, s.p1, s.p2, *q));
                check({{q, &spread}}, [&] { return ExactTriangle::ContainsPoint(t, point()); },
                      OracleInTriangle(s.p0, s.p1, s.p2, *q));
                const ExactEdge edge{t.V1, t.V2};
                const std::optional<Q> u = OracleLineParameter(s.p1, s.p2, *q);
                const bool closed = u && u->Sign() >= 0 && !(Q(1) < *u);
                const bool open = u && u->Sign() > 0 && *u < Q(1);
                check({{q, &spread}}, [&] { return ExactEdge::ContainsPoint(edge, point()); }, closed);
                check({{q, &spread}}, [&] { return ExactEdge::ContainsPointStrictly(edge, point()); }, open);
                check({{q, &spread}}, [&] { return ExactEdge::PointAhead(edge, point()); }, u && u->Sign() > 0);
                check({{q, &spread}}, [&] { return ExactEdge::LineContains(edge, point()); }, u.has_value());
            }
            const V3 d = RandomPoint(g, band.bits, band.denominatorBits);
            const V3 m0 = inPlane - d, m1 = inPlane + d;
            check({{&m0, &spread}, {&m1, &one}},
                  [&] { return ExactTriangle::ContainsEdgeMidpoint(t, ExactEdge{Exact(m0, spread), Exact(m1)}); },
                  OracleInTriangle(s.p0, s.p1, s.p2, inPlane));
            // A through the point in the plane, B from a point of the triangle's
            // edge through it and as far again: they meet inside B.
            const V3 a0 = far, a1 = inPlane + (inPlane - far);
            const V3 b0 = onEdge, b1 = onEdge + Q(2) * (inPlane - onEdge);
            for (const auto& [x0, x1, y0, y1] : {std::tuple{&a0, &a1, &b0, &b1}, std::tuple{&b0, &b1, &a0, &a1},
                                                 std::tuple{&a0, &inPlane, &b0, &b1}}) {
                check({{x0, &spread}, {x1, &one}, {y0, &one}, {y1, &spread}},
                      // The pointers by value: clang 14 captures no structured binding.
                      [&, x0 = x0, x1 = x1, y0 = y0, y1 = y1] {
                          return TestEdgePairExact(ExactEdge{Exact(*x0, spread), Exact(*x1)},
                                                   ExactEdge{Exact(*y0), Exact(*y1, spread)});
                      },
                      OracleEdgePair(*x0, *x1, *y0, *y1));
            }
            check({{&onSphere, &one}},
                  [&] { return ExactTriangle::SameCircumcentre(t, Tri(s.p1, onSphere, s.p2)); }, true);
            check({{&far, &one}}, [&] { return ExactTriangle::SameCircumcentre(t, Tri(s.p0, s.p1, far)); },
                  Circumcentre(s.p0, s.p1, far) == s.o);
            check({}, [&] { return ExactTriangle::SameCircumcentre(t, Tri(s.p2, s.p0, s.p1)); }, true);

            for (const auto& [got, want] : checks) {
                if (!got) {
                    EXPECT_TRUE(band.mayOverflow) << "refused at " << band.bits << " bits";
                    ++refused;
                } else {
                    EXPECT_EQ(*got, want) << "band " << band.bits << " trial " << trial;
                    ++answered;
                }
            }
        }
        // Every band answers a good share; where the oracle's derived points
        // outgrow an ExactPoint3 their checks are skipped.
        EXPECT_GT(answered, 400) << band.bits << " bits, " << skipped << " skipped";
    }
    (void)refused;
}

// Numerators and weights at the very top of ExactPoint3, of opposite signs:
// the dot products of the edge vectors leave 832 bits, and the predicates
// that use them must refuse rather than answer from wrapped values.
TEST(FaultPredicates, RefuseAtTheTopOfTheWidths)
{
    Mpz M, W;
    mpz_setbit(M.get(), 223);
    mpz_sub_ui(M.get(), M.get(), 1);
    mpz_setbit(W.get(), 191);
    mpz_sub_ui(W.get(), W.get(), 1);
    Mpz m;
    mpz_neg(m.get(), M.get());
    const auto point = [&](const Mpz& x, const Mpz& y, const Mpz& z) {
        return ExactPoint3{ToFine<7>(x), ToFine<7>(y), ToFine<7>(z), ToFine<6>(W)};
    };
    const PlainExactTriangle t{point(M, M, M), point(m, m, m), point(M, m, M)};
    const ExactPoint3 q = point(m, M, m);
    // With the first vertex repeated, e0·e1 = -3·(2·M·W)², beyond 2^831.
    const PlainExactTriangle back{t.V0, t.V1, t.V0};
    EXPECT_THROW(ExactTriangle::InsideCircumsphere(back, q), EFineOverflow);
    EXPECT_THROW(ExactTriangle::SameCircumcentre(t, back), EFineOverflow);
    // The rest answer correctly or refuse.
    const V3 c0 = Cartesian(t.V0), c1 = Cartesian(t.V1), c2 = Cartesian(t.V2), cq = Cartesian(q);
    const auto agree = [](std::optional<bool> got, bool want) { return !got || *got == want; };
    EXPECT_TRUE(agree(Answer([&] { return ExactTriangle::ContainsPoint(t, q); }), OracleInTriangle(c0, c1, c2, cq)));
    EXPECT_TRUE(agree(Answer([&] { return ExactTriangle::ContainsPoint(t, t.V2); }), true));
    EXPECT_TRUE(agree(Answer([&] { return TestEdgePairExact(ExactEdge{t.V0, t.V1}, ExactEdge{t.V2, q}); }),
                      OracleEdgePair(c0, c1, c2, cq)));
    EXPECT_TRUE(agree(Answer([&] { return ExactEdge::ContainsPoint(ExactEdge{t.V0, t.V1}, q); }), false));
    EXPECT_THROW(ExactEdge::PointAhead(ExactEdge{t.V0, t.V1}, t.V1), EFineOverflow);
}

TEST(FaultPredicates, ReverseEdgeSearches)
{
    const ExactPoint3 a = Exact(IntV3(0, 0, 0)), b = Exact(IntV3(1, 0, 0)), c = Exact(IntV3(0, 1, 0)),
                      d = Exact(IntV3(1, 1, 0));
    const ExactTriangle tris[] = {ExactTriangle::FromPoints(a, b, c), ExactTriangle::FromPoints(b, d, c)};
    const KVS::ArraySlice<const ExactTriangle> all{0, 2, tris};
    EXPECT_EQ(ExactTriangleSlice::FindReverseEdge(all, ExactEdge{c, b}), 0);
    EXPECT_EQ(ExactTriangleSlice::FindReverseEdge(all, ExactEdge{b, c}), 1);
    EXPECT_EQ(ExactTriangleSlice::FindReverseEdge(all, ExactEdge{a, b}), INT32_MAX);  // own direction
    EXPECT_EQ(ExactTriangleSlice::FindReverseEdge(KVS::ArraySlice<const ExactTriangle>{1, 1, tris}, ExactEdge{c, b}),
              INT32_MAX);
    EXPECT_EQ(ExactTriangleSlice::FindReverseEdge(KVS::ArraySlice<const ExactTriangle>{1, 2, tris}, ExactEdge{c, b}),
              INT32_MAX);

    const IndexTriangle idx[] = {{0, 1, 2}, {1, 3, 2}};
    EXPECT_EQ(IndexTriangleSlice::FindReverseEdge(KVS::ArraySlice<const IndexTriangle>{0, 2, idx}, 2, 1), 0);
    EXPECT_EQ(IndexTriangleSlice::FindReverseEdge(KVS::ArraySlice<const IndexTriangle>{0, 2, idx}, 1, 2), 1);
    EXPECT_EQ(IndexTriangleSlice::FindReverseEdge(KVS::ArraySlice<const IndexTriangle>{0, 2, idx}, 0, 1), INT32_MAX);
}
