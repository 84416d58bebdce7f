/*
 * Finds where three triangle planes meet by exact integer arithmetic and accepts the point when it
 * lies in all three triangles. Each triangle becomes two edges and their cross product; plane
 * offsets between the first corners give one line vector per triangle, whose dot products with the
 * edges are barycentric weights scaled by the determinant. Comparing those against the determinant
 * avoids division, and the point is built after all three tests pass.
 */
#include "geometry/TriplePoint.h"

#include "geometry/ExactOps.h"

namespace KVG {

namespace {

struct Plane {
    IntVec3 e1, e2;
    Int64Vec3 n;
};

Plane PlaneOf(const IntTriangle3& t)
{
    Plane p{IntDiff3(t.B, t.A), IntDiff3(t.C, t.A), {}};
    p.n = IntCross3(p.e1, p.e2);
    return p;
}

Fine96 Offset(const Int64Vec3& n, const IntPoint3& from, const IntPoint3& to)
{
    Fine96 r;
    n.Dot(r, IntDiff3(from, to));
    return r;
}

// d1·n1 - d2·n2 at 160 bits.
FineVec3<5> Line(const Fine96& d1, const Int64Vec3& n1, const Fine96& d2, const Int64Vec3& n2)
{
    FineVec3<5> a, b;
    n1.Scale(a, d1);
    n2.Scale(b, d2);
    // The output is also the left operand here.
    a.Sub160(a, b);
    return a;
}

} // namespace

TriplePointResult TriangleTriplePoint(const IntTriangle3& A, const IntTriangle3& B, const IntTriangle3& C)
{
    TriplePointResult result{};
    const Plane pa = PlaneOf(A), pb = PlaneOf(B), pc = PlaneOf(C);
    const Fine96 dBA = Offset(pb.n, B.A, A.A), dCA = Offset(pc.n, C.A, A.A), dCB = Offset(pc.n, C.A, B.A);
    const Fine96 dAB = Offset(pa.n, A.A, B.A), dAC = Offset(pa.n, A.A, C.A), dBC = Offset(pb.n, B.A, C.A);
    // Cyclic order gives all three entries the same determinant. For A, (L × na) / det is the
    // point relative to A.A.
    const FineVec3<5> L[3] = {Line(dBA, pc.n, dCA, pb.n), Line(dCB, pa.n, dAB, pc.n), Line(dAC, pb.n, dBC, pa.n)};
    const Plane* planes[3] = {&pa, &pb, &pc};
    Fine192 p[3], q[3];
    for (int k = 0; k < 3; ++k) {
        // L × (e1 × e2) = e1(L·e2) - e2(L·e1), so the weight of e1 is p/det and that of e2 is
        // -q/det.
        L[k].Dot(p[k], planes[k]->e2);
        L[k].Dot(q[k], planes[k]->e1);
    }
    FineVec3<4> ab;
    pa.n.Cross(ab, pb.n);
    Fine192 det;
    ab.Dot(det, pc.n);
    if (det.IsZero()) {
        result.found = 0;
        return result;
    }
    const bool positive = det.IsPositive();
    for (int k = 0; k < 3; ++k) {
        // The two weights sum to (p - q)/det, which may not exceed 1; a negative det reverses the
        // comparisons.
        const Fine192 pq = FineDifference(p[k], q[k]);
        const bool inside = positive
                                ? !p[k].IsNegative() && !q[k].IsPositive() && Fine192LessEqual(pq, det)
                                : !p[k].IsPositive() && !q[k].IsNegative() && Fine192GreaterEqual(pq, det);
        if (!inside) {
            result.found = 0;
            return result;
        }
    }
    FineVec3<7> ln, dv, X;
    L[0].Cross(ln, pa.n);
    IntVec(A.A).Scale(dv, det);
    dv.Add224(X, ln);
    result.found = 1;
    result.point = ExactPoint3Make(X.x, X.y, X.z, det);
    return result;
}

} // namespace KVG
