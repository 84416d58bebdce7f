// The exact candidate points the convex-piece code builds from planes and a
// triangle: the crossing of a triangle edge with a plane, the point where two
// planes meet the triangle's plane, and the corner of three planes. Each
// returns the homogeneous numerators and weight unreduced, so that the
// caller can test them against further planes without dividing.
#pragma once

#include "base/FineKernels.h"
#include "geometry/ExactOps.h"

namespace KVG {

// The crossing of edge a -> b with the plane: den = n·(b - a), num = d - n·a,
// point (den·a + num·(b - a)) / den. Exists when num/den lies in [0, 1] with
// den != 0 (an edge parallel to the plane has none).
struct EdgeCrossingPoint {
    bool exists;
    Fine96 den;
    FineVec3<4> X;
};
EdgeCrossingPoint EdgeCrossing(const PiecePlane& plane, const IntPoint3& a, const IntPoint3& b);

// The point where planes A and B meet the plane of the triangle with normal
// N through V0: (D·V0 + w × N) / D with D = (nA × nB)·N. Exists when D != 0
// and the point lies in the closed triangle V0, V1, V2.
struct PlanePairTrianglePoint {
    bool exists;
    Fine192 D;
    FineVec3<7> X;
};
PlanePairTrianglePoint PlanePairPoint(const PiecePlane& A, const PiecePlane& B, const IntTriangle3& t,
                                      const Int64Vec3& N);

// The corner of three planes: X = dp·(nq × nr) + dq·(nr × np) + dr·(np × nq),
// W = (np × nq)·nr; W = 0 when the normals are dependent.
struct PlaneCorner {
    FineVec3<7> X;
    Fine192 W;
};
PlaneCorner ThreePlaneCorner(const PiecePlane& p, const PiecePlane& q, const PiecePlane& r);

// The corner where planes a, b and P meet, in the form of the shared-face
// test: X = (da·nb - db·na) × nP + dP·(na × nb), W = (na × nb)·nP.
PlaneCorner PlanePairOnPlane(const PiecePlane& a, const PiecePlane& b, const PiecePlane& P);

inline ExactPoint3 Canonical(const FineVec3<7>& X, const Fine192& W)
{
    return ExactPoint3Make(X.x, X.y, X.z, W);
}

} // namespace KVG
