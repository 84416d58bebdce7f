/*
 * Builds intersection points as numerators over a weight that may be negative, and decides
 * existence by comparing signs and sizes instead of dividing. The two triangle functions measure
 * planes from a triangle or edge vertex and report whether the point lies within bounds; the two
 * corner functions work from the plane offsets and leave a zero weight to the caller.
 */
#include "geometry/PieceArithmetic.h"

namespace KVG {

EdgeCrossingPoint EdgeCrossing(const PiecePlane& plane, const IntPoint3& a, const IntPoint3& b)
{
    EdgeCrossingPoint r{};
    const Int64Vec3 n = NormalVec(plane.normal);
    const IntVec3 e = IntDiff3(b, a);
    n.Dot(r.den, e);
    const Fine96 num = FineNegated(PlaneExcessInt(plane, a));
    // Tests 0 <= num/den <= 1, with both comparisons turned round for a negative den. For the
    // plane z = 5 and an edge from z = 2 to z = 8, den = 6 and num = 3, and the point has z = (6·2
    // + 3·6)/6 = 5.
    if (r.den.IsPositive())
        r.exists = !num.IsNegative() && !FineDifference(num, r.den).IsPositive();
    else if (r.den.IsNegative())
        r.exists = !num.IsPositive() && !FineDifference(num, r.den).IsNegative();
    if (!r.exists)
        return r;
    FineVec3<4> base, step;
    IntVec(a).Scale(base, r.den);
    e.Scale(step, num);
    base.Add128(r.X, step);
    return r;
}

PlanePairTrianglePoint PlanePairPoint(const PiecePlane& A, const PiecePlane& B, const IntTriangle3& t,
                                      const Int64Vec3& N)
{
    PlanePairTrianglePoint r{};
    const Int64Vec3 nA = NormalVec(A.normal), nB = NormalVec(B.normal);
    const Fine96 aA = FineNegated(PlaneExcessInt(A, t.A));
    const Fine96 aB = FineNegated(PlaneExcessInt(B, t.A));
    FineVec3<5> w, wb;
    nB.Scale(w, aA);
    nA.Scale(wb, aB);
    w.Sub160(w, wb);
    FineVec3<4> ab;
    nA.Cross(ab, nB);
    ab.Dot(r.D, N);
    if (r.D.IsZero())
        return r;
    FineVec3<7> base, wn;
    IntVec(t.A).Scale(base, r.D);
    w.Cross(wn, N);
    base.Add224(r.X, wn);
    Fine192 s1, s2;
    // With N = (B - A) × (C - A), s1/D and s2/D are the barycentric weights of t.B and t.C, so the
    // point is inside when neither is negative and their sum is at most 1.
    w.Dot(s1, IntDiff3(t.C, t.A));
    w.Dot(s2, IntDiff3(t.A, t.B));
    const Fine192 s = FineSum(s1, s2);
    if (r.D.IsPositive())
        r.exists = !s1.IsNegative() && !s2.IsNegative() && !FineDifference(s, r.D).IsPositive();
    else
        r.exists = !s1.IsPositive() && !s2.IsPositive() && !FineDifference(s, r.D).IsNegative();
    return r;
}

PlaneCorner ThreePlaneCorner(const PiecePlane& p, const PiecePlane& q, const PiecePlane& r)
{
    const Int64Vec3 np = NormalVec(p.normal), nq = NormalVec(q.normal), nr = NormalVec(r.normal);
    FineVec3<4> qr, rp, pq;
    nq.Cross(qr, nr);
    nr.Cross(rp, np);
    np.Cross(pq, nq);
    FineVec3<7> a, b, c;
    qr.Scale(a, p.offset);
    rp.Scale(b, q.offset);
    pq.Scale(c, r.offset);
    PlaneCorner corner;
    a.Add224(corner.X, b);
    corner.X.Add224(corner.X, c);
    pq.Dot(corner.W, nr);
    return corner;
}

PlaneCorner PlanePairOnPlane(const PiecePlane& a, const PiecePlane& b, const PiecePlane& P)
{
    // Expanding the cross product gives the same X and W as ThreePlaneCorner(a, b, P), with two
    // normal cross products instead of three.
    const Int64Vec3 na = NormalVec(a.normal), nb = NormalVec(b.normal), nP = NormalVec(P.normal);
    FineVec3<5> u, v;
    nb.Scale(u, a.offset);
    na.Scale(v, b.offset);
    u.Sub160(u, v);
    FineVec3<7> un, scaled;
    u.Cross(un, nP);
    FineVec3<4> ab;
    na.Cross(ab, nb);
    ab.Scale(scaled, P.offset);
    PlaneCorner corner;
    un.Add224(corner.X, scaled);
    ab.Dot(corner.W, nP);
    return corner;
}

} // namespace KVG
