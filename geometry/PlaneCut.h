// Two operations on convex pieces for the cell incidence of fault networks:
// whether two pieces are neighbours across a common face, and the cut of a
// piece by one more plane.
#pragma once

#include "base/Array.h"
#include "geometry/ConvexPieces.h"

namespace KVG {

// Two planes are opposite when their normals and offsets sum to zero.
bool OppositePlanes(const PiecePlane& p, const PiecePlane& q);

// A and B touch along the first opposite pair of their planes (A's order
// outer, B's inner) over more than a point or a segment: three distinct
// corners of the common face are found. The member the kernels name
// PiecesShareFace of piece A.
bool PiecesShareFace(const PieceSlice& a, const PieceSlice& b);

using PlaneArray = KVS::Array<PiecePlane>;

// The planes of the part of the piece inside E that still bound something:
// those meeting at a corner strictly inside E, in the order their first such
// corner is found, then E when E cuts the piece or holds one of its faces
// (E itself, or a multiple of a piece plane). An empty array when no corner
// lies strictly inside E.
PlaneArray& ClipPieceByPlane(PlaneArray& result, const PieceSlice& piece, const PiecePlane& E);

} // namespace KVG
