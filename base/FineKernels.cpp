/*
 * Computes exact answers to questions about integer triangles, lines and circles: plane
 * membership, line intersection, nearest vertex, point containment and circumcircle position.
 * Small helpers widen each product and turn a failed check into an exception, so the kernels read
 * as plain formulas. IntersectLinesRational hands its raw fraction to RationalPoint2::Reduce, and
 * NearestVertex ranks vertices by passing ScaledOffset results through EdgeMetric to KeyLess.
 * CircleTerms prepares values that Circumcentre divides and CirclePower takes as an argument, so
 * CirclePower needs terms made from the same triangle. No state is kept between calls.
 */
#include "base/FineKernels.h"

#include <initializer_list>

#include "base/CheckedArith.h"

namespace KVG {

int32_t FineDiff32(int32_t a, int32_t b)
{
    int32_t r;
    if (KVS::SubInt32Checked(&r, a, b))
        ThrowFineOverflow();
    return r;
}

namespace {

int64_t CrossDiff(int64_t p, int64_t q)
{
    int64_t r;
    if (KVS::SubInt64Checked(&r, p, q))
        ThrowFineOverflow();
    return r;
}

Fine96 Mul64By32(int64_t a, int32_t b)
{
    Fine96 r;
    KVS::MulInt64ByInt32Wide(r.h, a, b);
    return r;
}

Fine96 Add96(const Fine96& a, const Fine96& b)
{
    Fine96 r;
    if (Add96Checked(r.h, a.h, b.h))
        ThrowFineOverflow();
    return r;
}

Fine96 Sub96(const Fine96& a, const Fine96& b)
{
    Fine96 r;
    if (Sub96Checked(r.h, a.h, b.h))
        ThrowFineOverflow();
    return r;
}

// A coordinate difference of the planar predicates: values that do not fit
// the 32-bit assumption come from outside the fine grid and are refused.
int32_t RangeDiff(int32_t a, int32_t b)
{
    int32_t r;
    if (KVS::SubInt32Checked(&r, a, b))
        throw KVS::ERange();
    return r;
}

int64_t Cross32(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    return CrossDiff(KVS::MulInt32Wide(ax, by), KVS::MulInt32Wide(ay, bx));
}

int64_t Dot32(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    int64_t r;
    // The sum leaves int64 only when both products are 2^62, which takes all four arguments at
    // -2^31: 2^62 + 2^62 = 2^63.
    if (KVS::AddInt64Checked(&r, KVS::MulInt32Wide(ax, bx), KVS::MulInt32Wide(ay, by)))
        ThrowFineOverflow();
    return r;
}

Fine128 Mul64Wide(int64_t a, int64_t b)
{
    Fine128 r;
    KVS::MulInt64Wide(r.h, a, b);
    return r;
}

// The three edge crosses c0, c1, c2 of the point-in-triangle tests.
void EdgeCrosses(const IntTriangle2& t, IntPoint2 p, int64_t c[3])
{
    // All differences are taken before the first cross, so an out-of-range coordinate raises
    // KVS::ERange before any product is formed.
    const int32_t e0x = RangeDiff(t.B.x, t.A.x), e0y = RangeDiff(t.B.y, t.A.y);
    const int32_t e1x = RangeDiff(t.C.x, t.B.x), e1y = RangeDiff(t.C.y, t.B.y);
    const int32_t e2x = RangeDiff(t.A.x, t.C.x), e2y = RangeDiff(t.A.y, t.C.y);
    const int32_t p0x = RangeDiff(p.x, t.A.x), p0y = RangeDiff(p.y, t.A.y);
    const int32_t p1x = RangeDiff(p.x, t.B.x), p1y = RangeDiff(p.y, t.B.y);
    c[0] = Cross32(e0x, e0y, p0x, p0y);
    c[1] = Cross32(e1x, e1y, p1x, p1y);
    // e2 is parallel to A - C, so the offset from A gives the same value.
    c[2] = Cross32(e2x, e2y, p0x, p0y);
}

// Ordering key of a candidate vertex: metric, then y, then x.
bool KeyLess(const Fine256& s, IntPoint2 v, const Fine256& t, IntPoint2 w)
{
    // Both metrics are sums of squares, hence non-negative, so this difference cannot overflow.
    const Fine256 d = FineDifference(s, t);
    if (!d.IsZero())
        return d.IsNegative();
    if (v.y != w.y)
        return v.y < w.y;
    return v.x < w.x;
}

} // namespace

IntNormal3 IntTriangle3::Normal() const
{
    const int32_t d1x = FineDiff32(B.x, A.x), d1y = FineDiff32(B.y, A.y), d1z = FineDiff32(B.z, A.z);
    const int32_t d2x = FineDiff32(C.x, A.x), d2y = FineDiff32(C.y, A.y), d2z = FineDiff32(C.z, A.z);
    IntNormal3 n;
    n.nx = CrossDiff(KVS::MulInt32Wide(d1y, d2z), KVS::MulInt32Wide(d1z, d2y));
    n.ny = CrossDiff(KVS::MulInt32Wide(d1z, d2x), KVS::MulInt32Wide(d1x, d2z));
    n.nz = CrossDiff(KVS::MulInt32Wide(d1x, d2y), KVS::MulInt32Wide(d1y, d2x));
    return n;
}

// Takes the dot product of the normal with each vertex's offset from A; all three must be exactly
// zero, with no tolerance. If this triangle is degenerate its normal is zero, so every dot product
// vanishes and the result is true.
bool IntTriangle3::IsCoplanarWith(const IntTriangle3& other) const
{
    const IntNormal3 n = Normal();
    for (const IntPoint3& u : {other.A, other.B, other.C}) {
        const int32_t ex = FineDiff32(u.x, A.x), ey = FineDiff32(u.y, A.y), ez = FineDiff32(u.z, A.z);
        const Fine96 dot = Add96(Add96(Mul64By32(n.nx, ex), Mul64By32(n.ny, ey)), Mul64By32(n.nz, ez));
        if (!dot.IsZero())
            return false;
    }
    return true;
}

void RationalPoint2::Reduce()
{
    Fine96 a = FineMagnitude(X);
    Fine96 b = FineMagnitude(Y);
    // The divisor search runs on |W|: a negative W would never meet the
    // positive remainders of X and Y. W itself keeps its sign.
    Fine96 c = FineMagnitude(FineWidened<3>(W));

    // A zero would stall the remainder search, so it is replaced by a nonzero neighbour, which
    // leaves the common divisor unchanged: (0, 6, 4) is searched as (6, 6, 4).
    if (!a.IsZero()) {
        if (b.IsZero())
            b = a;
        if (c.IsZero())
            c = a;
    } else if (!b.IsZero()) {
        a = b;
        if (c.IsZero())
            c = b;
    } else {
        if (c.IsZero())
            throw KVS::EDivisionByZero();
        // With X = Y = 0 the divisor becomes |W|, so the point reduces to (0, 0, 1) or (0, 0, -1).
        a = c;
        b = c;
    }

    // Replace the two larger values by their remainders modulo the smallest
    // (a zero remainder by the smallest itself) until all three agree; the
    // common value is the greatest common divisor.
    while (!(a == b && b == c)) {
        Fine96* smallest;
        Fine96* others[2];
        // The three values are positive here, so the differences inside FineLess cannot overflow.
        // Once a is ruled out, the smaller of b and c is the overall minimum.
        if (!FineLess(b, a) && !FineLess(c, a)) {
            smallest = &a;
            others[0] = &b;
            others[1] = &c;
        } else if (FineLess(c, b)) {
            smallest = &c;
            others[0] = &a;
            others[1] = &b;
        } else {
            smallest = &b;
            others[0] = &a;
            others[1] = &c;
        }
        for (Fine96* o : others) {
            // Keeping the smallest in place of a zero remainder keeps all values positive, and
            // every pass lowers at least one larger value, so the loop ends. For example (12, 18,
            // 8) becomes (4, 2, 8), then (2, 2, 2).
            const Fine96 r = FineRemainder(*o, *smallest);
            *o = r.IsZero() ? *smallest : r;
        }
    }

    if (a == Fine96::FromInt32(1))
        return;
    // All three quotients are exact and are computed before any member is assigned, so an
    // exception leaves the point as it was.
    const Fine96 x = FineQuotient(X, a);
    const Fine96 y = FineQuotient(Y, a);
    const Fine64 w = FineQuotient(W, a);
    X = x;
    Y = y;
    W = w;
}

FineVec2<3> RationalPoint2::ScaledOffset(IntPoint2 v, const RationalPoint2& P)
{
    const int64_t w = P.W.ToInt64();
    FineVec2<3> r;
    r.x = Sub96(Mul64By32(w, v.x), P.X);
    r.y = Sub96(Mul64By32(w, v.y), P.Y);
    return r;
}

// Squaring each cross drops its sign, so the triangle's orientation does not matter. For A(0,0),
// B(4,0), C(0,4) and P = (1,1), the offset of A is (-1,-1), the crosses are -4, 8, -4 and the
// metric is 96; B and C both give 224.
Fine256 IntTriangle2::EdgeMetric(const FineVec2<3>& D) const
{
    const int32_t ex[3] = {FineDiff32(B.x, A.x), FineDiff32(C.x, B.x), FineDiff32(A.x, C.x)};
    const int32_t ey[3] = {FineDiff32(B.y, A.y), FineDiff32(C.y, B.y), FineDiff32(A.y, C.y)};
    Fine256 squares[3];
    for (int k = 0; k < 3; ++k) {
        const Fine128 c = FineDifference(FineProductInt32(D.y, ex[k]), FineProductInt32(D.x, ey[k]));
        squares[k] = FineProduct(c, c);
    }
    return FineSum(FineSum(squares[0], squares[1]), squares[2]);
}

IntPoint2 IntTriangle2::NearestVertex(const RationalPoint2& P) const
{
    // All three offsets carry the same factor W, so their metrics rank as the unscaled ones would.
    // With W = 0 the offsets are identical, and the vertex is chosen by y, then x.
    const Fine256 sa = EdgeMetric(RationalPoint2::ScaledOffset(A, P));
    const Fine256 sb = EdgeMetric(RationalPoint2::ScaledOffset(B, P));
    const Fine256 sc = EdgeMetric(RationalPoint2::ScaledOffset(C, P));
    // Keys differ unless the vertices are identical, so "not greater" only
    // matters for a degenerate triangle, where it keeps the nearest point
    // instead of falling through to a farther C.
    if (!KeyLess(sb, B, sa, A) && !KeyLess(sc, C, sa, A))
        return A;
    if (!KeyLess(sc, C, sb, B))
        return B;
    return C;
}

RationalPoint2 IntersectLinesRational(IntPoint2 p0, IntPoint2 p1, IntPoint2 q0, IntPoint2 q1)
{
    const int32_t dx = FineDiff32(p1.x, p0.x), dy = FineDiff32(p1.y, p0.y);
    const int32_t wx = FineDiff32(q0.x, p0.x), wy = FineDiff32(q0.y, p0.y);
    const int32_t ex = FineDiff32(q1.x, q0.x), ey = FineDiff32(q1.y, q0.y);

    // The lines meet at q0 + (num / den)·e. For p (0,0)-(2,2) and q (0,2)-(2,0), den = -8 and num
    // = -4, giving X = Y = W = -8; the sign flip and the reduction then yield (1, 1, 1).
    const int64_t den = CrossDiff(KVS::MulInt32Wide(dx, ey), KVS::MulInt32Wide(dy, ex));
    const int64_t num = CrossDiff(KVS::MulInt32Wide(wx, dy), KVS::MulInt32Wide(wy, dx));

    // X / den = q0.x + (num / den)·e.x, and the same for Y.
    RationalPoint2 r;
    r.X = Sub96(Add96(Mul64By32(den, q0.x), Mul64By32(num, q1.x)), Mul64By32(num, q0.x));
    r.Y = Sub96(Add96(Mul64By32(den, q0.y), Mul64By32(num, q1.y)), Mul64By32(num, q0.y));
    r.W = Fine64::FromInt64(den);
    // X, Y and W change sign together, which keeps the point the same. This must happen here
    // because Reduce preserves signs.
    if (den < 0) {
        r.X = FineNegated(r.X);
        r.Y = FineNegated(r.Y);
        r.W = FineMagnitude(r.W);
    }
    r.Reduce();
    return r;
}

bool IntTriangle2::ContainsPoint(IntPoint2 p) const
{
    int64_t c[3];
    EdgeCrosses(*this, p, c);
    // For the clockwise A(0,0), B(0,4), C(4,0), the point (1,1) gives -4, -8, -4. The point (0,2)
    // gives 0, -8, -8, so it passes here but fails the strict test.
    return c[0] <= 0 && c[1] <= 0 && c[2] <= 0;
}

bool IntTriangle2::ContainsPointStrictly(IntPoint2 p) const
{
    int64_t c[3];
    EdgeCrosses(*this, p, c);
    return c[0] < 0 && c[1] < 0 && c[2] < 0;
}

IntCircleTerms IntTriangle2::CircleTerms() const
{
    const int32_t e0x = RangeDiff(B.x, A.x), e0y = RangeDiff(B.y, A.y);
    const int32_t e1x = RangeDiff(C.x, B.x), e1y = RangeDiff(C.y, B.y);
    const int32_t e2x = RangeDiff(A.x, C.x), e2y = RangeDiff(A.y, C.y);

    const int64_t d01 = Dot32(e0x, e0y, e1x, e1y);
    const int64_t d12 = Dot32(e1x, e1y, e2x, e2y);
    const int64_t d20 = Dot32(e2x, e2y, e0x, e0y);
    const Fine128 p1 = Mul64Wide(d12, d20);
    const Fine128 p2 = Mul64Wide(d20, d01);
    const Fine128 p3 = Mul64Wide(d01, d12);
    const int64_t c = Cross32(e2x, e2y, e0x, e0y);

    IntCircleTerms t;
    t.C2 = Mul64Wide(c, c);
    // Since the edges sum to zero, w0 = -d20·|e1|², and likewise for the others. For A(0,0),
    // B(0,4), C(4,0) the weights are 0, 256, 256, C2 is 256 and M is (1024, 1024).
    const Fine128 w0 = FineSum(p1, p2);
    const Fine128 w1 = FineSum(p2, p3);
    const Fine128 w2 = FineSum(p3, p1);
    t.M.x = FineSum(FineSum(FineProductInt32(w0, A.x), FineProductInt32(w1, B.x)), FineProductInt32(w2, C.x));
    t.M.y = FineSum(FineSum(FineProductInt32(w0, A.y), FineProductInt32(w1, B.y)), FineProductInt32(w2, C.y));
    return t;
}

Fine192 IntTriangle2::CirclePower(const IntCircleTerms& terms, IntPoint2 q) const
{
    const int32_t ax = RangeDiff(q.x, A.x), ay = RangeDiff(q.y, A.y);
    // N = |q|² - |v0|² = a·q + a·v0.
    const int64_t k = Dot32(ax, ay, q.x, q.y);
    const int64_t l = Dot32(ax, ay, A.x, A.y);
    int64_t n;
    if (KVS::AddInt64Checked(&n, l, k))
        ThrowFineOverflow();
    // With a = q - A, the result n·C2 - M·a needs no division, because M already holds 2C² times
    // the centre. In the example at CircleTerms, q = (4,4) gives 32·256 - 8192 = 0, on the circle,
    // and q = (2,2) gives 2048 - 4096 = -2048, inside.
    const Fine192 s = FineSum(FineProductInt32(terms.M.x, ax), FineProductInt32(terms.M.y, ay));
    return FineDifference(FineProduct(Fine64::FromInt64(n), terms.C2), s);
}

IntPoint2 IntTriangle2::Circumcentre() const
{
    const IntCircleTerms t = CircleTerms();
    // Collinear vertices make this divisor zero, which FineQuotient reports as
    // KVS::EDivisionByZero. Otherwise M = (1024, 1024) over 512 gives the centre (2, 2).
    const FineInt<5> divisor = FineProductInt32(t.C2, 2);
    const FineInt<5> x = FineQuotient(t.M.x, divisor);
    const FineInt<5> y = FineQuotient(t.M.y, divisor);
    // Only after this check does the lowest half alone hold the whole signed value.
    if (x.NotInt32() || y.NotInt32())
        ThrowFineOverflow();
    return IntPoint2{int32_t(x.h[0]), int32_t(y.h[0])};
}

} // namespace KVG
