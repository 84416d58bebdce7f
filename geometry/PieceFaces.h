// The boundary of a convex piece from its planes: the exact corners and, for
// every plane that really bounds the piece, the cycle of corners around its
// face, counter-clockwise seen from outside. Corners are reduced with W > 0,
// so the faces of neighbouring pieces meet bit for bit.
#pragma once

#include "base/Array.h"
#include "geometry/ConvexPieces.h"

namespace KVG {

// One corner found from one triple of planes (slice order).
struct PieceVertex {
    const PiecePlane* planeA;
    const PiecePlane* planeB;
    const PiecePlane* planeC;
    ExactPoint3 point;
};

// The faces of a piece: items are corners, groups {first, end} item ranges,
// one per face.
using PieceFaceList = KVS::GroupedList<ExactPoint3, KVS::IntPair>;

// Fills faces (the caller passes it empty; its buffers are replaced) with one
// group per bounding plane, in slice order of the planes, each face starting
// at its corner found first. A plane that bounds no face (fewer than three
// corners: redundant, touching at a corner or along an edge) is dropped, and
// so is a plane that repeats an accepted one (it would give the same face
// again). Fewer than four planes or an empty region give an empty list.
// KVS::ERange for a negative slice length; on every exception the list is
// left as it was (or empty when the failure came while filling it).
PieceFaceList& ConvexPieceFaces(PieceFaceList& faces, const PieceSlice& planes);

} // namespace KVG
