/*
 * Supplies the sign tests that HullPolyhedron uses to place a new point or the origin against
 * faces and edges, and the copy that ends a Splice. The tests work on differences of integer
 * points and widen the products before taking a sign. They keep no state.
 */
#include "geometry/ConvexHull.h"

namespace KVG {

void CopyPointSlice(IntPoint3* items, int16_t start, int16_t end, const PointSlice& slice)
{
    for (int k = 0; k < end - start; ++k)
        items[start + k] = slice.items[slice.begin + k];
}

bool IsBeyondPolygonEdge(const BeyondContext& context, int16_t a, int16_t b)
{
    const IntPoint3& A = context.points[a];
    const IntPoint3& B = context.points[b];
    const IntVec3 e = IntDiff3(B, A);
    const IntVec3 pa = IntDiff3(context.P, A);
    FineVec3<3> en;
    e.Cross(en, context.n);
    Fine128 t;
    en.Dot(t, pa);
    if (t.IsPositive())
        return true;
    if (t.IsNegative())
        return false;
    // P is on the edge's line, where |AB|² - |PA|² - |PB|² is negative only outside the segment.
    // With A at 0 and B at 4, P at 6 gives 16 - 36 - 4 = -24, beyond; P at 4 gives 0, not beyond.
    Fine64 le, la, lb;
    e.LengthSquared(le);
    pa.LengthSquared(la);
    IntDiff3(context.P, B).LengthSquared(lb);
    return FineDifference(FineDifference(le, la), lb).IsNegative();
}

namespace HullDetail {

bool OriginBehindSide(const IntPoint3& P, const IntPoint3& a, const IntPoint3& b)
{
    const Int64Vec3 c = IntCross3(IntDiff3(a, P), IntDiff3(b, P));
    Fine96 v;
    c.Dot(v, IntVec(P));
    return !v.IsNegative();
}

Int64Vec3 FaceNormal(const IntPoint3& v0, const IntPoint3& v1, const IntPoint3& v2)
{
    return IntCross3(IntDiff3(v1, v0), IntDiff3(v2, v0));
}

Fine96 FaceSide(const Int64Vec3& n, const IntPoint3& v0, const IntPoint3& P)
{
    Fine96 v;
    n.Dot(v, IntDiff3(P, v0));
    return v;
}

bool OriginOutsideFacePlane(const Int64Vec3& n, const IntPoint3& v0)
{
    Fine96 v;
    n.Dot(v, IntVec(v0));
    return !v.IsPositive();
}

} // namespace HullDetail

} // namespace KVG
