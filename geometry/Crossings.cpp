/*
 * Computes exact crossing points by keeping each line parameter as a numerator over a common
 * denominator and dividing only when the final point is made. CrossingSegment runs the edges of
 * each triangle against the other through SegmentTriangleCrossing and collects the results in a
 * CrossingPointPair, which drops repeats. SegmentSegmentCrossing stands apart from that path.
 */
#include "geometry/Crossings.h"

#include "geometry/ExactOps.h"

namespace KVG {

namespace {

Fine96 Dot64By32(const Int64Vec3& a, const IntVec3& b)
{
    Fine96 r;
    a.Dot(r, b);
    return r;
}

} // namespace

SegmentTriangleResult SegmentTriangleCrossing(const IntTriangle3& t, const IntSegment3& s)
{
    SegmentTriangleResult r{};
    const IntVec3 e1 = IntDiff3(t.B, t.A), e2 = IntDiff3(t.C, t.A), w = IntDiff3(s.a, t.A), d = IntDiff3(s.b, s.a);
    const Int64Vec3 n = IntCross3(e1, e2);
    // u, v and tt are the two triangle weights and the segment parameter, each multiplied by det.
    // For A = (0, 0, 0), B = (4, 0, 0), C = (0, 4, 0) and the segment (1, 1, 2) to (1, 1, -2), det
    // = -64, u = v = -16 and tt = -32: weights 1/4, parameter 1/2, point (1, 1, 0).
    const Fine96 det = Dot64By32(n, d);
    const Fine96 u = Dot64By32(IntCross3(w, e2), d);
    const Fine96 v = Dot64By32(IntCross3(e1, w), d);
    const Fine96 tt = Dot64By32(IntCross3(e2, e1), w);
    bool found = false;
    if (det.IsPositive()) {
        found = !u.IsNegative() && !v.IsNegative() && !FineDifference(FineSum(u, v), det).IsPositive() &&
                !tt.IsNegative() && !FineDifference(tt, det).IsPositive();
    } else if (det.IsNegative()) {
        found = !u.IsPositive() && !v.IsPositive() && !FineDifference(FineSum(u, v), det).IsNegative() &&
                !tt.IsPositive() && !FineDifference(tt, det).IsNegative();
    }
    if (!found) {
        r.found = 0;
        return r;
    }
    // The point is (a·det + d·tt) / det; 32-bit coordinates times 96-bit factors fill the 128-bit
    // components.
    FineVec3<4> a, b, X;
    IntVec(s.a).Scale(a, det);
    d.Scale(b, tt);
    a.Add128(X, b);
    r.point = RationalPoint3N128::Make(X.x, X.y, X.z, det);
    r.found = 1;
    return r;
}

SegmentSegmentResult SegmentSegmentCrossing(const IntSegment3& s1, const IntSegment3& s2)
{
    SegmentSegmentResult r{};
    const IntVec3 e = IntDiff3(s1.b, s1.a), w = IntDiff3(s2.a, s1.a), d = IntDiff3(s2.b, s2.a);
    const Int64Vec3 q = IntCross3(e, d);
    Fine128 den, tn, un;
    q.Dot(den, q);
    IntCross3(w, d).Dot(tn, q);
    IntCross3(w, e).Dot(un, q);
    // den is a squared length, so it cannot be negative and one set of bounds is enough. It is
    // zero for parallel or zero-length segments, which must leave before the division.
    if (den.IsZero() || tn.IsNegative() || FineDifference(tn, den).IsPositive() || un.IsNegative() ||
        FineDifference(un, den).IsPositive()) {
        r.found = 0;
        return r;
    }
    FineVec3<5> a, b, X;
    IntVec(s1.a).Scale(a, den);
    e.Scale(b, tn);
    a.Add160(X, b);
    r.point = RationalPoint3::Make(X.x, X.y, X.z, den);
    r.found = 1;
    return r;
}

int32_t CrossingPointPair::AddUnique(const SegmentTriangleResult& result)
{
    if (!result.found)
        return count;
    for (int32_t i = count - 1; i >= 0; --i) {
        // Reduced points with W > 0 are equal exactly when their stored
        // components are.
        if (points[i] == result.point)
            return i;
    }
    // The repeat search comes first, so a full pair still accepts a point it already holds.
    if (count == 2)
        throw KVS::EOverflow();
    points[count] = result.point;
    return count++;
}

TrianglePairSegment CrossingSegment(const IntTriangle3& A, const IntTriangle3& B)
{
    CrossingPointPair pair;
    for (const IntTriangle3* t : {&B, &A}) {
        const IntTriangle3& other = t == &B ? A : B;
        const IntSegment3 edges[3] = {{t->A, t->B}, {t->B, t->C}, {t->C, t->A}};
        // An edge through a vertex, or two edges that meet, yields the same point more than once;
        // AddUnique merges them.
        for (const IntSegment3& edge : edges)
            pair.AddUnique(SegmentTriangleCrossing(other, edge));
    }
    TrianglePairSegment r{};
    r.found = pair.count > 0 ? 1 : 0;
    if (pair.count >= 1) {
        r.first = pair.points[0];
        r.second = pair.count == 2 ? pair.points[1] : pair.points[0];
    }
    return r;
}

} // namespace KVG
