// The part of an integer triangle inside one convex piece, or inside two at
// once: a convex polygon in the triangle's plane, counter-clockwise about the
// triangle's normal and starting at the first candidate found, or an empty
// array when the common part is empty, a point or a segment.
#pragma once

#include "base/Array.h"
#include "geometry/ConvexPieces.h"
#include "geometry/SpatialPredicates.h"

namespace KVG {

// A candidate corner with the boundary features (a triangle edge or a piece
// plane, compared by identity) along which the boundary arrives at it and
// leaves it, walking V0 -> V1 -> V2.
struct ClipPoint {
    ExactPoint3 point;
    const void* featureA;
    const void* featureB;
};

using ExactPoint3Array = KVS::Array<ExactPoint3>;

ExactPoint3Array& ClipTriangleToPiece(ExactPoint3Array& result, const IntTriangle3& t, const PieceSlice& piece);
ExactPoint3Array& ClipTriangleToPiecePair(ExactPoint3Array& result, const IntTriangle3& t, const PieceSlice& a,
                                          const PieceSlice& b);

} // namespace KVG
