// The last stage of the exact clipping of a cell-mesh triangle: the triangle
// is triangulated exactly with every point of its loops as a vertex
// (Bowyer-Watson insertion in co-circular groups) and every loop edge as a
// side (the triangles an edge crosses removed and both sides re-triangulated);
// the sides on loops are flagged, and the triangles reachable from a flagged
// one without crossing a flagged side are the region inside the loops.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/meshes/MeshExactOps.h"

namespace KVG {

// The exact triangles that cover the region inside the loops
// (items[begin, end), normalised and oriented as ClippedLoops.h says), in the
// order of the final triangulation (out replaced). No loops, no facets.
// KVS::EInternal when a loop edge cannot be made a side (a cavity that does
// not close, no triangle across a crossed side, an edge missing at the end);
// KVG::EFineOverflow; the working arrays are freed on every path.
KVS::Array<ExactFacet>& ClipTriangleByLoops(KVS::Array<ExactFacet>& out, const IntTriangle3& triangle,
                                             const KVS::ArraySlice<const ExactEdge>& loops);

// Marks triangle k and every triangle reachable from it across sides whose
// flag is 0 (the first triangle of the list with the reversed side is the one
// across), and returns how many it marked. An explicit stack: the region can
// hold any number of triangles.
int32_t FloodUnflagged(const ExactTriangleArray& triangles, uint8_t* marks, int32_t k);

// The triangle turned so that its side V1 → V2 is a → b, flags with it.
// KVS::EInternal when it has no such side.
ExactTriangle RotateTriangleToSide(const ExactTriangle& t, const ExactEdge& side);

} // namespace KVG
