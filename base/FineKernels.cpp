#include "base/FineKernels.h"

#include <initializer_list>

#include "base/CheckedArith.h"

namespace KVG {

namespace {

// Coordinates are expected within 2^31 of each other; a difference that
// does not fit would silently wrap, so it is an overflow like any other.
int32_t Diff(int32_t a, int32_t b)
{
    int32_t r;
    if (KVS::SubInt32Checked(&r, a, b))
        ThrowFineOverflow();
    return r;
}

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

// Ordering key of a candidate vertex: metric, then y, then x.
bool KeyLess(const Fine256& s, IntPoint2 v, const Fine256& t, IntPoint2 w)
{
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
    const int32_t d1x = Diff(B.x, A.x), d1y = Diff(B.y, A.y), d1z = Diff(B.z, A.z);
    const int32_t d2x = Diff(C.x, A.x), d2y = Diff(C.y, A.y), d2z = Diff(C.z, A.z);
    IntNormal3 n;
    n.nx = CrossDiff(KVS::MulInt32Wide(d1y, d2z), KVS::MulInt32Wide(d1z, d2y));
    n.ny = CrossDiff(KVS::MulInt32Wide(d1z, d2x), KVS::MulInt32Wide(d1x, d2z));
    n.nz = CrossDiff(KVS::MulInt32Wide(d1x, d2y), KVS::MulInt32Wide(d1y, d2x));
    return n;
}

bool IntTriangle3::IsCoplanarWith(const IntTriangle3& other) const
{
    const IntNormal3 n = Normal();
    for (const IntPoint3& u : {other.A, other.B, other.C}) {
        const int32_t ex = Diff(u.x, A.x), ey = Diff(u.y, A.y), ez = Diff(u.z, A.z);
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
        a = c;
        b = c;
    }

    // Replace the two larger values by their remainders modulo the smallest
    // (a zero remainder by the smallest itself) until all three agree; the
    // common value is the greatest common divisor.
    while (!(a == b && b == c)) {
        Fine96* smallest;
        Fine96* others[2];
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
            const Fine96 r = FineRemainder(*o, *smallest);
            *o = r.IsZero() ? *smallest : r;
        }
    }

    if (a == Fine96::FromInt32(1))
        return;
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

Fine256 IntTriangle2::EdgeMetric(const FineVec2<3>& D) const
{
    const int32_t ex[3] = {Diff(B.x, A.x), Diff(C.x, B.x), Diff(A.x, C.x)};
    const int32_t ey[3] = {Diff(B.y, A.y), Diff(C.y, B.y), Diff(A.y, C.y)};
    Fine256 squares[3];
    for (int k = 0; k < 3; ++k) {
        const Fine128 c = FineDifference(FineProductInt32(D.y, ex[k]), FineProductInt32(D.x, ey[k]));
        squares[k] = FineProduct(c, c);
    }
    return FineSum(FineSum(squares[0], squares[1]), squares[2]);
}

IntPoint2 IntTriangle2::NearestVertex(const RationalPoint2& P) const
{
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
    const int32_t dx = Diff(p1.x, p0.x), dy = Diff(p1.y, p0.y);
    const int32_t wx = Diff(q0.x, p0.x), wy = Diff(q0.y, p0.y);
    const int32_t ex = Diff(q1.x, q0.x), ey = Diff(q1.y, q0.y);

    const int64_t den = CrossDiff(KVS::MulInt32Wide(dx, ey), KVS::MulInt32Wide(dy, ex));
    const int64_t num = CrossDiff(KVS::MulInt32Wide(wx, dy), KVS::MulInt32Wide(wy, dx));

    // X / den = q0.x + (num / den)·e.x, and the same for Y.
    RationalPoint2 r;
    r.X = Sub96(Add96(Mul64By32(den, q0.x), Mul64By32(num, q1.x)), Mul64By32(num, q0.x));
    r.Y = Sub96(Add96(Mul64By32(den, q0.y), Mul64By32(num, q1.y)), Mul64By32(num, q0.y));
    r.W = Fine64::FromInt64(den);
    if (den < 0) {
        r.X = FineNegated(r.X);
        r.Y = FineNegated(r.Y);
        r.W = FineMagnitude(r.W);
    }
    r.Reduce();
    return r;
}

} // namespace KVG
