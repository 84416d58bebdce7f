// Exact nearest points of a point to a triangle, the projection of a point
// pulled into a triangle, and the vertex of a tetrahedron nearest to a
// rational point in a metric fixed by the tetrahedron. Results are exact and
// reduced; comparisons of rational distances are made by cross-multiplying.
#pragma once

#include "base/FineKernels.h"
#include "geometry/FineVec3.h"
#include "geometry/RationalPoints.h"
#include "geometry/SpatialPredicates.h"

namespace KVG {

// The vector from P to the nearest point of the closed triangle; among
// equally near edges the later one is taken (they give the same offset). A
// triangle without area throws KVS::EDivisionByZero. The member the kernels
// name IntTriangle3::NearestOffset.
RationalPoint3 NearestOffset(const IntTriangle3& t, const IntPoint3& P);

// The projection P' of P onto the triangle's plane when it lies in the closed
// triangle; otherwise the point where the line from the claiming vertex
// through P' meets the opposite edge, or that vertex itself. A triangle
// without area throws KVS::EDivisionByZero. The member the kernels name
// IntTriangle3::ProjectInside.
RationalPoint3 ProjectInside(const IntTriangle3& t, const IntPoint3& P);

// ((c1·u)² + (c2·u)²) + (c3·u)² for the cross products c of the three pairs
// of opposite edges (384-bit).
FineInt<12> TetrahedronEdgePairSum(const IntTetrahedron& t, const FineVec3<4>& u);

// The vertex with the least edge-pair sum of W·Pi - (X, Y, Z); ties go to the
// vertex smaller in z, then y, then x. Coincident vertices that hold the
// least sum beat neither each other nor the rest, so a later vertex is
// returned then.
IntPoint3 NearestTetrahedronVertex(const IntTetrahedron& t, const RationalPoint3N128& Q);

} // namespace KVG
