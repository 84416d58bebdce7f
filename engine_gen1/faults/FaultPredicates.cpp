/*
 * Decides where exact rational points lie relative to segments, triangles and circumcentres
 * without dividing. Differences are scaled by positive denominators, so the sign or zero test of a
 * whole number gives the geometric answer. The number in each vector or integer type counts 32-bit
 * words and grows with every multiplication so that the product fits. The circle tests share one
 * pair of terms that a caller can compute once, while the two slice searches compare vertices and
 * do no arithmetic.
 */
#include "engine_gen1/faults/FaultPredicates.h"

#include <climits>

namespace KVG {

namespace {

// Homogeneous point differences: Q·W_P - P·W_Q is (Q - P) scaled by W_P·W_Q,
// which is positive for every point these predicates see.
using Num = FineVec3<7>;
using Vec416 = FineVec3<13>;

Num Numerators(const ExactPoint3& p)
{
    return Num{p.X, p.Y, p.Z};
}

template <uint32_t N, uint32_t M>
FineVec3<N + M> Scaled(const FineVec3<N>& v, const FineInt<M>& s)
{
    FineVec3<N + M> r;
    return v.Scale(r, s);
}

template <uint32_t N, uint32_t M>
FineVec3<N + M> Cross(const FineVec3<N>& a, const FineVec3<M>& b)
{
    FineVec3<N + M> r;
    return a.Cross(r, b);
}

template <uint32_t N, uint32_t M>
FineInt<N + M> Dot(const FineVec3<N>& a, const FineVec3<M>& b)
{
    FineInt<N + M> r;
    return a.Dot(r, b);
}

template <uint32_t N>
FineVec3<N> Diff(const FineVec3<N>& a, const FineVec3<N>& b)
{
    FineVec3<N> r;
    return a.Sub(r, b);
}

template <uint32_t N>
FineVec3<N> Sum(const FineVec3<N>& a, const FineVec3<N>& b)
{
    FineVec3<N> r;
    return a.Add(r, b);
}

// p + q, scaled by the same factor.
Vec416 ScaledSum(const ExactPoint3& p, const ExactPoint3& q)
{
    return Sum(Scaled(Numerators(p), q.W), Scaled(Numerators(q), p.W));
}

template <uint32_t N>
bool IsZeroVector(const FineVec3<N>& v)
{
    return v.x.IsZero() && v.y.IsZero() && v.z.IsZero();
}

// 2·O·D and D for the circumcentre O of P0, P1, P2, both scaled by
// W0⁴·W1⁴·W2⁴.
using CircumTerms = CircumsphereTerms;

// The three weighted pair sums add up to 2·O times the squared length of e2 × e0, which is D. For
// (0,0,0), (2,0,0), (0,2,0) with every W = 1, d01 = d12 = -4 and d20 = 0, so only c remains: N =
// 16·(2,2,0) = (32,32,0), D = 16, and N / D is twice the centre (1,1,0).
CircumTerms Circumcentre(const PlainExactTriangle& t)
{
    const ExactPoint3& P0 = t.V0;
    const ExactPoint3& P1 = t.V1;
    const ExactPoint3& P2 = t.V2;
    const Vec416 e0 = ScaledDifference(P1, P0);
    const Vec416 e1 = ScaledDifference(P2, P1);
    const Vec416 e2 = ScaledDifference(P0, P2);
    const FineInt<26> d01 = Dot(e0, e1);
    const FineInt<26> d12 = Dot(e1, e2);
    const FineInt<26> d20 = Dot(e2, e0);

    const auto term = [](const Vec416& pair, const FineInt<26>& first, const FineInt<26>& second,
                         const FineInt<6>& w) {
        // Without w² a term lacks two factors of the W of the vertex missing from its pair; the
        // three terms must have one scale before they can be added.
        const FineInt<12> w2 = FineProduct(w, w);
        return Scaled(Scaled(Scaled(pair, first), second), w2);
    };
    CircumTerms r;
    const FineVec3<77> a = term(ScaledSum(P0, P2), d12, d20, P1.W);
    const FineVec3<77> b = term(ScaledSum(P0, P1), d20, d01, P2.W);
    const FineVec3<77> c = term(ScaledSum(P1, P2), d01, d12, P0.W);
    r.N = Sum(Sum(a, b), c);

    const FineVec3<38> n = Scaled(Scaled(Cross(e2, e0), P2.W), P1.W);
    r.D = NormSquared(n);
    return r;
}

} // namespace

CircumsphereTerms ExactTriangle::Circumsphere(const PlainExactTriangle& t)
{
    return Circumcentre(t);
}

bool ExactTriangle::SameCircumcentre(const PlainExactTriangle& a, const PlainExactTriangle& b)
{
    return SameCircumcentre(Circumcentre(a), Circumcentre(b));
}

bool ExactTriangle::SameCircumcentre(const CircumsphereTerms& A, const CircumsphereTerms& B)
{
    // Cross-multiplying compares the two quotients N / D, and each triangle's own scale cancels
    // because its N and D share it.
    if (!Fine4896Equal(FineProduct(A.N.x, B.D), FineProduct(B.N.x, A.D)))
        return false;
    if (!Fine4896Equal(FineProduct(A.N.y, B.D), FineProduct(B.N.y, A.D)))
        return false;
    return Fine4896Equal(FineProduct(A.N.z, B.D), FineProduct(B.N.z, A.D));
}

bool ExactTriangle::InsideCircumsphere(const PlainExactTriangle& t, const ExactPoint3& q)
{
    return InsideCircumsphere(t, Circumcentre(t), q);
}

// The vector d is P0 + q - 2·O, scaled, so its dot product with q - P0 has the sign of |q - O|² -
// |P0 - O|². For the triangle (0,0,0), (2,0,0), (0,2,0), q = (1,1,0) gives d = (-16,-16,0) and r =
// -32, inside; q = (3,3,0) gives r = 96, outside.
bool ExactTriangle::InsideCircumsphere(const PlainExactTriangle& t, const CircumsphereTerms& c, const ExactPoint3& q)
{
    const ExactPoint3& P0 = t.V0;
    const Vec416 v = ScaledDifference(q, P0);
    const Vec416 s = ScaledSum(P0, q);
    const auto component = [&](const FineInt<13>& sc, const FineInt<77>& nc) {
        return FineDifference(FineProduct(sc, c.D), FineProduct(FineProduct(nc, P0.W), q.W));
    };
    const FineVec3<89> d{component(s.x, c.N.x), component(s.y, c.N.y), component(s.z, c.N.z)};
    const FineInt<102> r = Dot(v, d);
    return !r.IsPositive();
}

// With c joining the starts and f the ends, each product with n is a nearest point's parameter
// along its line, or that parameter minus 1, times a positive factor. The first two signs bound
// the parameter on a, the last two the one on b. Zero passes for a and fails for b, so a segment b
// that merely starts on a is rejected.
bool TestEdgePairExact(const ExactEdge& a, const ExactEdge& b)
{
    const Vec416 dA = ScaledDifference(a.end, a.start);
    const Vec416 dB = ScaledDifference(b.end, b.start);
    const Vec416 c = ScaledDifference(b.start, a.start);
    const Vec416 f = ScaledDifference(b.end, a.end);
    const FineVec3<26> n = Cross(dA, dB);
    if (NormSquared(n).IsZero())
        return false;
    if (Dot(Cross(c, dB), n).IsNegative())
        return false;
    if (Dot(Cross(f, dB), n).IsPositive())
        return false;
    if (!Dot(Cross(c, dA), n).IsPositive())
        return false;
    return Dot(Cross(f, dA), n).IsNegative();
}

bool ExactTriangle::ContainsEdgeMidpoint(const PlainExactTriangle& t, const ExactEdge& b)
{
    const ExactPoint3& P0 = t.V0;
    const ExactPoint3& B0 = b.start;
    const ExactPoint3& B1 = b.end;
    const Vec416 e0 = ScaledDifference(t.V1, P0);
    const Vec416 e2 = ScaledDifference(t.V2, P0);
    const FineVec3<19> p0 = Scaled(Scaled(Numerators(P0), B0.W), B1.W);
    // This is twice the midpoint's offset from P0, which avoids halving; the bound below doubles
    // nn to match.
    const FineVec3<19> s = Sum(Diff(Scaled(Scaled(Numerators(B0), B1.W), P0.W), p0),
                               Diff(Scaled(Scaled(Numerators(B1), B0.W), P0.W), p0));
    const FineVec3<26> n = Cross(e0, e2);
    const FineInt<52> nn = NormSquared(n);
    const FineInt<58> beta = Dot(Cross(s, e2), n);
    const FineInt<58> gamma = Dot(Cross(e0, s), n);
    if (!Dot(n, s).IsZero())
        return false;
    if (beta.IsNegative() || gamma.IsNegative())
        return false;
    // The W factors bring beta, gamma and the bound to one scale. For the triangle (0,0,0),
    // (2,0,0), (0,2,0) and the segment (0,0,0) to (2,2,0), g = 16 + 16 equals the bound 2·16, so a
    // midpoint on the edge opposite P0 is contained.
    const FineInt<64> bound = FineProduct(FineProduct(FineSum(nn, nn), B0.W), B1.W);
    const FineInt<64> g = FineSum(FineProduct(beta, t.V1.W), FineProduct(gamma, t.V2.W));
    return !FineDifference(g, bound).IsPositive();
}

bool ExactTriangle::ContainsPoint(const PlainExactTriangle& t, const ExactPoint3& q)
{
    const ExactPoint3& P0 = t.V0;
    const Vec416 e0 = ScaledDifference(t.V1, P0);
    const Vec416 e2 = ScaledDifference(t.V2, P0);
    const Vec416 d = ScaledDifference(q, P0);
    const FineVec3<26> n = Cross(e0, e2);
    const FineInt<52> beta = Dot(Cross(d, e2), n);
    const FineInt<52> gamma = Dot(Cross(e0, d), n);
    const FineInt<52> nn = NormSquared(n);
    // The plane needs its own test because beta and gamma ignore the part of d along n.
    if (!Dot(n, d).IsZero())
        return false;
    if (beta.IsNegative() || gamma.IsNegative())
        return false;
    const FineInt<58> g = FineSum(FineProduct(beta, t.V1.W), FineProduct(gamma, t.V2.W));
    return !FineDifference(g, FineProduct(nn, q.W)).IsPositive();
}

namespace {

// The terms of a point against a segment: the cross product of the direction
// with the offset of Q, and the dot products p = a·dA and q = dA·dA.
struct SegmentTerms {
    FineVec3<26> x;
    FineInt<26> p;
    FineInt<26> q;
    Vec416 a;
};

SegmentTerms Terms(const ExactEdge& e, const ExactPoint3& q)
{
    SegmentTerms t;
    const Vec416 dA = ScaledDifference(e.end, e.start);
    t.a = ScaledDifference(q, e.start);
    t.x = Cross(dA, t.a);
    t.p = Dot(t.a, dA);
    t.q = NormSquared(dA);
    return t;
}

// p·W1 - q·WQ: the parameter of Q along the edge against 1.
FineInt<32> BeyondEnd(const SegmentTerms& t, const ExactEdge& e, const ExactPoint3& q)
{
    // For the edge (0,0,0) to (4,0,0) and the point (1,0,0), t.p = 4 and t.q = 16 give -12: before
    // the end. Zero means exactly at the end.
    return FineDifference(FineProduct(t.p, e.end.W), FineProduct(t.q, q.W));
}

} // namespace

bool ExactEdge::LineContains(const ExactEdge& e, const ExactPoint3& q)
{
    // An edge of zero length has a zero cross product with every offset, so this holds for every
    // point.
    return IsZeroVector(Terms(e, q).x);
}

bool ExactEdge::PointAhead(const ExactEdge& e, const ExactPoint3& q)
{
    const SegmentTerms t = Terms(e, q);
    return IsZeroVector(t.x) && t.p.IsPositive();
}

bool ExactEdge::ContainsPointStrictly(const ExactEdge& e, const ExactPoint3& q)
{
    const SegmentTerms t = Terms(e, q);
    if (!IsZeroVector(t.x))
        return false;
    if (!t.q.IsPositive() || !t.p.IsPositive())
        return false;
    return BeyondEnd(t, e, q).IsNegative();
}

bool ExactEdge::ContainsPoint(const ExactEdge& e, const ExactPoint3& q)
{
    const SegmentTerms t = Terms(e, q);
    if (!IsZeroVector(t.x))
        return false;
    // Without this branch a zero-length edge would accept every point, since x, p and q are all
    // zero there; only its own point may count.
    if (t.q.IsPositive()) {
        if (t.p.IsNegative())
            return false;
        return !BeyondEnd(t, e, q).IsPositive();
    }
    return IsZeroVector(t.a);
}

int32_t ExactTriangleSlice::FindReverseEdge(const KVS::ArraySlice<const ExactTriangle>& slice, const ExactEdge& e)
{
    for (int32_t i = slice.begin; i < slice.end; ++i) {
        if (slice.items[i].HasReverseEdge(e))
            return i;
    }
    return INT32_MAX;
}

int32_t IndexTriangleSlice::FindReverseEdge(const KVS::ArraySlice<const IndexTriangle>& slice, int32_t p, int32_t q)
{
    for (int32_t i = slice.begin; i < slice.end; ++i) {
        const IndexTriangle& t = slice.items[i];
        // The triangle (4, 7, 9) has the edge 4 → 7, so p = 7, q = 4 finds it and p = 4, q = 7
        // does not.
        if ((t.a == q && t.b == p) || (t.b == q && t.c == p) || (t.c == q && t.a == p))
            return i;
    }
    return INT32_MAX;
}

} // namespace KVG
