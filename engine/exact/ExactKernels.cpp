/*
 * Answers geometric questions on rational and int32 points from the signs of exact integer
 * expressions, cross-multiplying instead of dividing. Homogeneous differences carry the weights of
 * both points as a positive factor, and each rational predicate brings its two sides to a common
 * factor before comparing them. Crosses and Nearer switch to the cheaper integer forms when all
 * their points are small integers, while the circle tests stay wide. The last three functions hand
 * the caller's arrays to the triangulation core.
 */
#include "engine/exact/ExactKernels.h"

#include "base/CheckedArith.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/TriangulationCore.h"
#include "geometry/PlanarPredicates.h"

namespace KVG {

namespace {

template <uint32_t N, uint32_t M>
FineVec2<N + M> ScaleVec(const FineVec2<N>& v, const FineInt<M>& s)
{
    return FineVec2<N + M>{FineProduct(v.x, s), FineProduct(v.y, s)};
}

// q + p in homogeneous form: (Qx·Pw + Px·Qw, Qy·Pw + Py·Qw).
FineVec5 HomogeneousSum(const RationalPoint2& p, const RationalPoint2& q)
{
    return FineVec5{FineSum(FineProduct(q.X, p.W), FineProduct(p.X, q.W)),
                    FineSum(FineProduct(q.Y, p.W), FineProduct(p.Y, q.W))};
}

// 2·circumcentre = N / D with D >= 0 (zero for collinear vertices).
void CircumcentreTerms(const RationalPoint2* v, FineVec2<29>& n, FineInt<28>& d)
{
    const RationalPoint2& a = v[0];
    const RationalPoint2& b = v[1];
    const RationalPoint2& c = v[2];
    const FineVec5 d01 = HomogeneousDifference(a, b);
    const FineVec5 d12 = HomogeneousDifference(b, c);
    const FineVec5 d20 = HomogeneousDifference(c, a);
    const FineInt<10> dd = FineDot5(d01, d12);
    const FineInt<10> ee = FineDot5(d12, d20);
    const FineInt<10> ff = FineDot5(d20, d01);
    const FineVec5 s02 = HomogeneousSum(a, c);
    const FineVec5 s01 = HomogeneousSum(a, b);
    const FineVec5 s12 = HomogeneousSum(b, c);
    // The squared weight supplies what each term lacks, so all three share the factor (Wa·Wb·Wc)^4
    // and can be added. For (0,0), (2,0), (0,2): dd = ee = -4 and ff = 0, so only t2 = (2,2)·16 =
    // (32,32) remains; d is 4² = 16, and 32 / 16 = 2 is twice the centre's coordinate 1.
    const FineVec2<29> t0 = FineScaleVec25By4(FineScaleVec15By10(ScaleVec(s02, ee), ff), FineProduct(b.W, b.W));
    const FineVec2<29> t1 = FineScaleVec25By4(FineScaleVec15By10(ScaleVec(s01, ff), dd), FineProduct(c.W, c.W));
    const FineVec2<29> t2 = FineScaleVec25By4(FineScaleVec15By10(ScaleVec(s12, dd), ee), FineProduct(a.W, a.W));
    n.x = FineAdd29(FineAdd29(t0.x, t1.x), t2.x);
    n.y = FineAdd29(FineAdd29(t0.y, t1.y), t2.y);
    // o is twice the signed area with the factor (Wa·Wb·Wc)². Squaring it matches the factor of n
    // and makes d independent of the vertex order.
    const FineInt<14> o = FineProduct(FineProduct(FineCross5(d20, d01), c.W), b.W);
    d = FineProduct(o, o);
}

int32_t RangeDiff(int32_t a, int32_t b)
{
    int32_t r;
    if (KVS::SubInt32Checked(&r, a, b))
        throw KVS::ERange();
    return r;
}

// Returns to - from; HomogeneousDifference takes its points in the opposite order, start point
// first.
IntPoint2 Offset(IntPoint2 to, IntPoint2 from)
{
    return IntPoint2{RangeDiff(to.x, from.x), RangeDiff(to.y, from.y)};
}

int64_t Cross64(IntPoint2 a, IntPoint2 b)
{
    int64_t r;
    if (KVS::SubInt64Checked(&r, KVS::MulInt32Wide(a.x, b.y), KVS::MulInt32Wide(a.y, b.x)))
        ThrowFineOverflow();
    return r;
}

int64_t Dot64(IntPoint2 a, IntPoint2 b)
{
    int64_t r;
    // The sum leaves int64 only when all four components are -2^31, which gives 2^62 + 2^62 =
    // 2^63.
    if (KVS::AddInt64Checked(&r, KVS::MulInt32Wide(a.x, b.x), KVS::MulInt32Wide(a.y, b.y)))
        ThrowFineOverflow();
    return r;
}

// num / den in [0, 1] (den != 0), each bound closed or open.
bool InUnit(int64_t num, int64_t den, bool lowClosed, bool highClosed)
{
    // 128 bits let den = -2^63 be negated. Changing both signs keeps the fraction, so -3 / -4 is
    // tested as 3 / 4.
    __int128 n = num, d = den;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const bool low = lowClosed ? n >= 0 : n > 0;
    const bool high = highClosed ? n <= d : n < d;
    return low && high;
}

// p lies on the line of a -> b strictly between a and b.
bool StrictlyInside(IntPoint2 a, IntPoint2 b, IntPoint2 p)
{
    const IntPoint2 d = Offset(b, a);
    const IntPoint2 q = Offset(p, a);
    if (Cross64(d, q) != 0)
        return false;
    // t is the position of p along d, scaled by |d|². From (0,0) to (4,0), p = (1,0) gives 4 out
    // of 16, while the ends give 0 and 16 and fail. When a equals b, t is 0 and the answer is
    // false.
    const int64_t t = Dot64(d, q);
    return t > 0 && t < Dot64(d, d);
}

} // namespace

int64_t ExactCrossInt32(IntPoint2 a, IntPoint2 b)
{
    int64_t r;
    // Two int32 products differ by less than 2^63: this cannot overflow.
    KVS::SubInt64Checked(&r, KVS::MulInt32Wide(a.x, b.y), KVS::MulInt32Wide(a.y, b.x));
    return r;
}

FineInt<10> FineCross5(const FineVec5& u, const FineVec5& v)
{
    return FineDifference(FineProduct(u.x, v.y), FineProduct(u.y, v.x));
}

FineInt<10> FineDot5(const FineVec5& u, const FineVec5& v)
{
    return FineSum(FineProduct(u.x, v.x), FineProduct(u.y, v.y));
}

FineInt<5> FineSub5(const FineInt<5>& a, const FineInt<5>& b)
{
    return FineDifference(a, b);
}

FineInt<3> FineNeg3(const FineInt<3>& a)
{
    return FineNegated(a);
}

FineInt<29> FineAdd29(const FineInt<29>& a, const FineInt<29>& b)
{
    return FineSum(a, b);
}

bool Fine128Less(const Fine128& a, const Fine128& b)
{
    return FineLess(a, b);
}

bool Fine1824Equal(const FineInt<57>& a, const FineInt<57>& b)
{
    return FineEqual(a, b);
}

FineInt<3> FineDivide(const FineInt<3>& a, const FineInt<2>& b)
{
    return FineQuotient(a, b);
}

FineVec2<9> FineScaleVec7By2(const FineVec2<7>& v, const FineInt<2>& s)
{
    return ScaleVec(v, s);
}

FineVec2<9> FineScaleVec3By6(const FineVec2<3>& v, const FineInt<6>& s)
{
    return ScaleVec(v, s);
}

FineVec2<25> FineScaleVec15By10(const FineVec2<15>& v, const FineInt<10>& s)
{
    return ScaleVec(v, s);
}

FineVec2<29> FineScaleVec25By4(const FineVec2<25>& v, const FineInt<4>& s)
{
    return ScaleVec(v, s);
}

FineVec2<57> FineScaleVec29By28(const FineVec2<29>& v, const FineInt<28>& s)
{
    return ScaleVec(v, s);
}

FineInt<57> FineMul29By28(const FineInt<29>& a, const FineInt<28>& s)
{
    return FineProduct(a, s);
}

// The first point is subtracted from the second. For x = 1/2 and x = 3/1 the result is 3·2 - 1·1 =
// 5, the true 5/2 times the weights 2·1.
FineVec5 HomogeneousDifference(const RationalPoint2& p, const RationalPoint2& q)
{
    return FineVec5{FineSub5(FineProduct(q.X, p.W), FineProduct(p.X, q.W)),
                    FineSub5(FineProduct(q.Y, p.W), FineProduct(p.Y, q.W))};
}

namespace {
// The sign gives the order only while both denominators are positive. 1/2 against 2/3 gives 1·3 -
// 2·2 = -1, so the first is less.
Fine128 RationalCompare(const RationalValue& p, const RationalValue& q)
{
    Fine128 a, b;
    KVS::MulInt64Wide(a.h, p.numerator, q.denominator);
    KVS::MulInt64Wide(b.h, q.numerator, p.denominator);
    return FineDifference(a, b);
}
} // namespace

RationalValue RationalMax(const RationalValue& p, const RationalValue& q)
{
    return RationalCompare(p, q).IsPositive() ? p : q;
}

RationalValue RationalMin(const RationalValue& p, const RationalValue& q)
{
    return RationalLess(p, q) ? p : q;
}

bool RationalLess(const RationalValue& p, const RationalValue& q)
{
    return RationalCompare(p, q).IsNegative();
}

bool FineSameCircumcentre(const ExactTriangle2& t, const ExactTriangle2& u)
{
    return ExactPredicates::SameCircle(t.V, u.V);
}

bool FineInCircleOrOn(const ExactTriangle2& t, const RationalPoint2& q)
{
    return ExactPredicates::InCircleOrOn(t.V, q);
}

bool FineSegmentsIntersect(const ExactSegment2& s, const RationalPoint2& q0, const RationalPoint2& q1)
{
    return ExactPredicates::Crosses(s.p0, s.p1, q0, q1);
}

bool SegmentsIntersectExact(const IntSegment2& s, const IntSegment2& t)
{
    const IntPoint2 s0{s.x1, s.y1}, s1{s.x2, s.y2}, t0{t.x1, t.y1}, t1{t.x2, t.y2};
    const IntPoint2 d = Offset(s1, s0);
    const IntPoint2 e = Offset(t1, t0);
    const IntPoint2 a = Offset(t0, s0);
    const int64_t D = Cross64(d, e);
    if (D != 0) {
        // T / D is the meeting point's position on s and U / D its position on t; one of them must
        // be strictly inside, which rules out a shared end point. For s from (0,0) to (4,0) and t
        // from (2,0) to (2,3), 6/12 and 0/12 give true; with t moved to x = 4, 12/12 and 0/12 give
        // false.
        const int64_t T = Cross64(a, e);
        const int64_t U = Cross64(a, d);
        return (InUnit(T, D, true, true) && InUnit(U, D, false, false)) ||
               (InUnit(T, D, false, false) && InUnit(U, D, true, true));
    }
    // Parallel segments count only when an end of one lies strictly inside the other. Both ways
    // are tested because either may contain the other; equal segments pass none of the four tests.
    return StrictlyInside(s0, s1, t0) || StrictlyInside(s0, s1, t1) || StrictlyInside(t0, t1, s0) ||
           StrictlyInside(t0, t1, s1);
}

bool IntSegmentCrossesEdge(IntPoint2 a, IntPoint2 b, IntPoint2 q0, IntPoint2 q1)
{
    return IntPredicates::Crosses(a, b, q0, q1);
}

namespace IntPredicates {
bool Crosses(IntPoint2 a, IntPoint2 b, IntPoint2 q0, IntPoint2 q1);
bool Nearer(IntPoint2 a, IntPoint2 b, IntPoint2 c, IntPoint2 k);
} // namespace IntPredicates

bool RationalAsIntPoint(const RationalPoint2& p, IntPoint2& out) noexcept
{
    const auto fits = [](const Fine96& v) {
        // An int32 value is its low word sign-extended, so both upper words must repeat bit 31. -1
        // is FFFFFFFF in all three words and fits; 2^31 has 80000000 below zeros and does not.
        const uint32_t top = (v.h[0] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        return v.h[1] == top && v.h[2] == top;
    };
    if (p.W.h[0] != 1 || p.W.h[1] != 0 || !fits(p.X) || !fits(p.Y))
        return false;
    out = IntPoint2{int32_t(p.X.h[0]), int32_t(p.Y.h[0])};
    return true;
}

namespace {

// The point as an integer point well inside int32 (|x|, |y| < 2^27), when it
// is one: every difference, cross product and square of the integer
// predicates then fits, and they decide as the wide ones do.
bool SmallIntPoint(const RationalPoint2& p, IntPoint2& out)
{
    if (!RationalAsIntPoint(p, out))
        return false;
    // Differences stay below 2^28 and cross products below 2^57 in magnitude, so the checks in the
    // integer path cannot throw. out may be written even when the result is false.
    constexpr int32_t kLimit = 1 << 27;
    return out.x > -kLimit && out.x < kLimit && out.y > -kLimit && out.y < kLimit;
}

} // namespace

namespace ExactPredicates {

bool Equal(const RationalPoint2& p, const RationalPoint2& q)
{
    return FinePointEqual(p, q);
}

bool InCircleOrOn(const RationalPoint2* v, const RationalPoint2& q)
{
    const FineVec5 d01 = HomogeneousDifference(v[0], v[1]);
    const FineVec5 d12 = HomogeneousDifference(v[1], v[2]);
    const FineVec5 d20 = HomogeneousDifference(v[2], v[0]);

    // Lifted values |v_i|² scaled to the common factor W0·W1·W2·W_i.
    FineInt<10> lifted[3];
    for (int i = 0; i < 3; ++i) {
        const FineInt<6> sq = FineSum(FineProduct(v[i].X, v[i].X), FineProduct(v[i].Y, v[i].Y));
        lifted[i] = FineProduct(FineProduct(sq, v[(i + 1) % 3].W), v[(i + 2) % 3].W);
    }
    // g = sum of |v_i|² times the edge opposite v_i, scaled by (W0·W1·W2)².
    const FineInt<15> gx = FineSum(FineSum(FineProduct(lifted[0], d12.x), FineProduct(lifted[1], d20.x)),
                                   FineProduct(lifted[2], d01.x));
    const FineInt<15> gy = FineSum(FineSum(FineProduct(lifted[0], d12.y), FineProduct(lifted[1], d20.y)),
                                   FineProduct(lifted[2], d01.y));
    // The orientation, twice the signed area scaled by the same factor.
    const FineInt<14> o = FineProduct(FineProduct(FineCross5(d20, d01), v[1].W), v[2].W);

    // O times the power of q, up to the positive factor (W0·W1·W2)²·(Wq·W0)²:
    // O·(q - v0)·(q + v0) + g.y·(q - v0).x - g.x·(q - v0).y.
    const FineVec5 qm = HomogeneousDifference(v[0], q);
    const FineVec5 qp = HomogeneousSum(v[0], q);
    const FineInt<24> quadratic = FineProduct(o, FineDot5(qm, qp));
    const FineInt<20> linear = FineDifference(FineProduct(gy, qm.x), FineProduct(gx, qm.y));
    // The linear part is multiplied by Wq·W0 to reach the factor of the quadratic part. For (0,0),
    // (2,0), (0,2), o = 4 and g = (8,-8): q = (1,1) gives 8 - 16 = -8 (inside), (2,2) gives 32 -
    // 32 = 0 (on the circle), (3,3) gives 72 - 48 = 24 (outside).
    const FineInt<24> s = FineSum(quadratic, FineProduct(FineProduct(linear, q.W), v[0].W));
    // Reversing the vertex order flips the signs of both o and s, so the sign wanted of s follows
    // that of o. Zero, on the circle, counts as true.
    return o.IsNegative() ? !s.IsNegative() : !s.IsPositive();
}

bool SameCircle(const RationalPoint2* v, const RationalPoint2* u)
{
    FineVec2<29> n, m;
    FineInt<28> d, e;
    CircumcentreTerms(v, n, d);
    CircumcentreTerms(u, m, e);
    // Tests n / d = m / e by cross-multiplying. Only the centres are compared, not the radii. Both
    // triangles need a nonzero area: with d = e = 0 every product is zero and the answer is true.
    const FineVec2<57> ne = FineScaleVec29By28(n, e);
    const FineVec2<57> md = FineScaleVec29By28(m, d);
    const bool x = Fine1824Equal(ne.x, md.x);
    const bool y = Fine1824Equal(ne.y, md.y);
    return x && y;
}

bool Collinear(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& p)
{
    return FineCross5(HomogeneousDifference(a, b), HomogeneousDifference(a, p)).IsZero();
}

bool Crosses(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& q0, const RationalPoint2& q1)
{
    IntPoint2 ia, ib, i0, i1;
    if (SmallIntPoint(a, ia) && SmallIntPoint(b, ib) && SmallIntPoint(q0, i0) && SmallIntPoint(q1, i1))
        return IntPredicates::Crosses(ia, ib, i0, i1);
    const FineVec5 d = HomogeneousDifference(a, b);
    const FineVec5 e = HomogeneousDifference(q0, q1);
    const FineVec5 off = HomogeneousDifference(a, q0);
    const FineInt<10> D = FineCross5(d, e);
    if (D.IsZero())
        return false;
    // T and U are multiplied by D too, so the divisor becomes D², which is positive, and the range
    // tests need no case for the sign of D.
    const FineInt<20> d2 = FineProduct(D, D);
    // Position on the segment: t = T·Wb / (D·Wq0) in [0, 1].
    const FineInt<20> td = FineProduct(FineCross5(off, e), D);
    if (td.IsNegative())
        return false;
    if (FineLess(FineProduct(d2, q0.W), FineProduct(td, b.W)))
        return false;
    // Position on the side: u = U·Wq1 / (D·Wa) in (0, 1).
    const FineInt<20> ud = FineProduct(FineCross5(off, d), D);
    if (!ud.IsPositive())
        return false;
    return FineLess(FineProduct(ud, q1.W), FineProduct(d2, a.W));
}

bool Nearer(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& c, const RationalPoint2& k)
{
    IntPoint2 ia, ib, ic, ik;
    if (SmallIntPoint(a, ia) && SmallIntPoint(b, ib) && SmallIntPoint(c, ic) && SmallIntPoint(k, ik))
        return IntPredicates::Nearer(ia, ib, ic, ik);
    const FineVec5 ab = HomogeneousDifference(a, b);
    const FineInt<10> cc = FineCross5(ab, HomogeneousDifference(a, c));
    const FineInt<10> ck = FineCross5(ab, HomogeneousDifference(a, k));
    // Both distances are cross products over the same length of ab, but each carries its own
    // point's weight, so it is multiplied by the other's. Squaring removes the side of the line.
    // Equal distances give false.
    const FineInt<24> lhs = FineProduct(FineProduct(cc, cc), FineProduct(k.W, k.W));
    const FineInt<24> rhs = FineProduct(FineProduct(ck, ck), FineProduct(c.W, c.W));
    return FineLess(lhs, rhs);
}

} // namespace ExactPredicates

namespace IntPredicates {

bool InCircleOrOn(const IntPoint2* v, IntPoint2 q)
{
    return InCircumcircleVariantA(IntTriangle2{v[0], v[1], v[2]}, q);
}

bool SameCircle(const IntPoint2* v, const IntPoint2* u)
{
    return TrianglesCocircular(IntTriangle2{v[0], v[1], v[2]}, IntTriangle2{u[0], u[1], u[2]});
}

bool Collinear(IntPoint2 a, IntPoint2 b, IntPoint2 p)
{
    return ExactCrossInt32(Offset(b, a), Offset(p, a)) == 0;
}

bool Crosses(IntPoint2 a, IntPoint2 b, IntPoint2 q0, IntPoint2 q1)
{
    const IntPoint2 d = Offset(b, a);
    const IntPoint2 e = Offset(q1, q0);
    const IntPoint2 off = Offset(q0, a);
    const int64_t D = Cross64(d, e);
    if (D == 0)
        return false;
    // From (0,0) to (4,0) across the side (2,-1) to (2,3), D = 16; the positions are 8/16 on the
    // segment and 4/16 on the side, so they cross. A side that only touches the segment with its
    // end has position 0 or 1 and fails.
    return InUnit(Cross64(off, e), D, true, true) && InUnit(Cross64(off, d), D, false, false);
}

bool Nearer(IntPoint2 a, IntPoint2 b, IntPoint2 c, IntPoint2 k)
{
    const IntPoint2 ab = Offset(b, a);
    // A cross product can come close to 2^63, so its square needs 128 bits. With ab = (4,0),
    // offsets (1,2) and (1,-3) give 64 < 144, so c is nearer.
    const __int128 cc = Cross64(ab, Offset(c, a));
    const __int128 ck = Cross64(ab, Offset(k, a));
    return cc * cc < ck * ck;
}

} // namespace IntPredicates

// The public steps on exact triangles without flags.
using ExactCore = TriangulationCore::Core<ExactTraits<ExactTriangle2>>;

void CarveCavityAroundPoint(const CavityContext& context, const RationalPoint2& point)
{
    ExactCore::InsertPoint(*context.groups, *context.triangles, *context.cavity, point);
}

void CarveAlongEdge(const EdgeCarveContext& context, int32_t index, const ExactTriangle2& triangle)
{
    const int32_t current = *context.current;
    if (current < 0 || current >= context.edges->count)
        throw KVS::ERange();
    // The edge and the start vertices are copied before the carve changes the arrays, so what is
    // passed on stays valid even if triangle refers into one of them.
    const ExactSegment2 edge = context.edges->items[current];
    const RationalPoint2 start[3] = {triangle.V[0], triangle.V[1], triangle.V[2]};
    KVS::DynArray<ExactTriangle2> removed;
    // DynArray does not free itself, so this guard releases the scratch list on return and on a
    // throw. It holds a reference and therefore frees the buffer the list ends with, not the one
    // it began with.
    struct Release {
        KVS::DynArray<ExactTriangle2>& r;
        ~Release() { KVS::DynArrayFree(r); }
    } release{removed};
    ExactCore::CarveAlong(*context.triangles, *context.boundary, removed, edge.p0, edge.p1, index, start);
}

void FillEdgePocket(const PocketContext& context, int32_t first, int32_t last)
{
    // last is inclusive, so a chain of 5 segments allows 0 to 4. One segment and its closing side
    // enclose no area, so the bounds matter only when first < last.
    if (first < last && (first < 0 || last >= context.chain->count))
        throw KVS::ERange();
    ExactCore::FillPocket(*context.chain, first, last, *context.out);
}

} // namespace KVG
