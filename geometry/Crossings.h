// Exact crossings of integer segments and triangles in 3D, and the segment
// along which two triangles cross. Points come out reduced with W > 0, so
// equal points compare equal component by component.
#pragma once

#include <cstdint>

#include "geometry/RationalPoints.h"
#include "geometry/SpatialPredicates.h"

namespace KVG {

struct SegmentTriangleResult {
    RationalPoint3N128 point;  // meaningful only when found
    uint8_t found;
};

struct SegmentSegmentResult {
    RationalPoint3 point;  // meaningful only when found
    uint8_t found;
};

// The crossing of the closed segment with the closed triangle (end points,
// edges and vertices count). A segment parallel to the triangle's plane,
// lying in it included, gives none.
SegmentTriangleResult SegmentTriangleCrossing(const IntTriangle3& t, const IntSegment3& s);

// Not a crossing test: the two lines are never tested for meeting. It
// answers found when the mutually nearest points of the two lines both lie
// within the closed segments, and gives the point of s1 nearest to the line
// of s2; for skew segments that point lies on s1 only. Parallel or
// degenerate segments give found = 0. Nothing in the system decides a
// crossing with it.
SegmentSegmentResult SegmentSegmentCrossing(const IntSegment3& s1, const IntSegment3& s2);

// The distinct crossing points of one triangle pair, in the order found.
struct CrossingPointPair {
    int32_t count = 0;
    RationalPoint3N128 points[2];

    // The index of the equal stored point, or of the added one; a result not
    // found adds nothing and gives count. A third distinct point throws
    // KVS::EOverflow.
    int32_t AddUnique(const SegmentTriangleResult& result);
};

struct TrianglePairSegment {
    RationalPoint3N128 first;
    RationalPoint3N128 second;
    uint8_t found;
};

// The ends of the segment in which two triangles cross: the crossings of B's
// edges with A, then of A's edges with B; one point gives both ends.
// Coplanar triangles give none. The member the kernels name
// IntTriangle3::CrossingSegment.
TrianglePairSegment CrossingSegment(const IntTriangle3& A, const IntTriangle3& B);

} // namespace KVG
