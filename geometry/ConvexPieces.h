// Convex pieces given by their bounding planes, and the axis-aligned integer
// box with its exact test against a triangle. A piece is never stored as a
// polyhedron: it is a range of closed half-spaces n·p <= offset of a plane
// table that it shares and does not own; an empty range is all of space.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "geometry/ConvexHull.h"
#include "geometry/ExactOps.h"

namespace KVG {

// The planes of one piece as the faces, clipping and contact code take them.
using PieceSlice = KVS::ArraySlice<PiecePlane>;

struct ConvexPiece {
    int32_t first;
    int32_t end;
    const PiecePlane* planes;

    // Inside or on every plane; the first plane that rejects p ends the test.
    bool ContainsPoint(const IntPoint3& p) const;
    // The same for (X/W, Y/W, Z/W) with W > 0, at 288 bits.
    bool ContainsExactPoint(const ExactPoint3& P) const;
    // Some plane of the piece is the same plane (normal and offset equal).
    bool HasPlane(const PiecePlane& plane) const;

    PieceSlice Slice() const { return PieceSlice{first, end, const_cast<PiecePlane*>(planes)}; }
};

// A closed axis-aligned box in fine units.
struct IntBox3 {
    int32_t minX, minY, minZ;
    int32_t maxX, maxY, maxZ;

    bool ContainsPoint(const IntPoint3& p) const;
    // The closed box and the closed triangle share a point (touching
    // included): a triangle vertex in the box, else the origin in the
    // Minkowski difference box - triangle, grown corner by corner. Box and
    // triangle must lie in one fine grid (every coordinate difference below
    // 2^31; KVG::EFineOverflow otherwise). A box without volume (min >= max
    // on some axis) has faces without a normal, on which the hull growth
    // cannot decide: KVS::EParam.
    bool IntersectsTriangle(const IntTriangle3& t) const;
    // The six faces translated by -v: z = min, z = max, x = min, x = max,
    // y = min, y = max, each a quadrilateral counter-clockwise from outside.
    BoxHull StartHull(const IntPoint3& v) const;
};

} // namespace KVG
