// The loops of the cell-mesh triangles of a fault-cut part: the boundary of
// each triangle's intersection with its part as closed chains of exact
// edges, made tidy (no T-junctions, no cancelled pairs, no collinear
// neighbours), and the points where a loop meets a side of its triangle
// copied into the loops of the triangle across that side, so that the two
// triangles are cut at the same points and the mesh has no cracks.
//
// Loops are oriented so that the part lies on the side of each edge where a
// triangle wound like the cell-mesh triangle has that edge as a side: outer
// loops run with the corner order, holes against it. Points compare by their
// stored components (ExactPoint3::Equals): every point of one clipping comes
// from one construction.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/FaultContainers.h"

namespace KVG {

// One triangle of a part's cell mesh with its loops.
struct ClippedCellTriangle {
    IntTriangle3 corners;
    ExactEdgeArray loops;
};

namespace ClippedCellTriangleArray {
// Frees every triangle's loops, then the array.
void Free(KVS::Array<ClippedCellTriangle>& array) noexcept;
} // namespace ClippedCellTriangleArray

// Reorders and rewrites the edges in place: edges split where another edge
// starts strictly inside them, pairs of reverse edges removed, the rest
// chained into closed loops (each a consecutive run), collinear neighbours
// merged. KVS::EInternal when the edges do not close into loops.
void NormalizeLoops(ExactEdgeArray& edges);

// Splits the first loop edge that holds p strictly inside; nothing when p is
// already a loop point or off the loops.
void SplitLoopsAtPoint(ExactEdgeArray& loops, const ExactPoint3& p);

// The first triangle of items[begin, end) whose corners, read cyclically,
// hold b followed by a; INT_MAX when none.
int32_t FindTriangleByReversedSide(const KVS::ArraySlice<const ClippedCellTriangle>& range, const IntPoint3& a,
                                   const IntPoint3& b);

// What ShareSidePoints reads: the clipped triangles of every part (indexed by
// part number, empty for parts without pieces), the cell parts and their
// stencils, the cell window [row0, row1) × [col0, col1) in absolute cells
// (the pieces' cell table is relative to its low corner), and the cell and
// part being worked on.
struct SidePointContext {
    KVS::Array<ClippedCellTriangle>* partTriangles;
    const FaultCellPieces* pieces;
    int32_t row0;
    int32_t col0;
    int32_t row1;
    int32_t col1;
    int32_t row;
    int32_t col;
    int32_t part;
};

// For every loop point of triangle t of the current part strictly inside its
// side a → b: the point is inserted into the loops of the triangle across the
// side, in the same part, or else in each part of the neighbouring cell
// across the side whose field continues into the current part's. A side on
// the window's border has no neighbour. KVS::EInternal when the triangle
// across is t itself, or when the side is neither shared in the part nor on
// the cell's boundary.
void ShareSidePoints(const SidePointContext& context, int32_t t, const IntPoint3& a, const IntPoint3& b);

} // namespace KVG
