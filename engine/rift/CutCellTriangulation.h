// The exact triangulation of one grid cell cut by rift pieces, and the
// lookups the rift context makes on the triangles of all cut cells: edges by
// direction, rotations that bring an edge to V1 -> V2, and the triangle across
// an edge, in the same cell or in the edge-adjacent one.
//
// Points are RationalPoint2 in fine units with W > 0 in lowest terms, so
// equal points have equal members. Every triangle made here is clockwise in
// (u, v) with v up: cross(V1 - V0, V2 - V0) < 0, the interior to the right of
// each directed edge.
#pragma once

#include <climits>
#include <cstdint>

#include "base/Array.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/rift/RiftPredicates.h"

namespace KVG {

// The part of one rift segment inside one closed cell; start = end when the
// segment only touches the cell.
struct RiftCellPiece {
    RationalPoint2 start;
    RationalPoint2 end;
    int32_t line;
};

// A closed cell rectangle in fine units, X0 < X1 and Y0 < Y1.
struct FineRect {
    int32_t X0;
    int32_t Y0;
    int32_t X1;
    int32_t Y1;
};

// The rectangle split into triangles whose vertices are its corners and the
// piece end points, every piece with distinct ends an edge. KVS::EParam for
// an empty rectangle or a piece point outside it (or with W <= 0);
// KVS::EInternal when a piece cannot be recovered as an edge (pieces that
// cross each other).
KVS::Array<RationalTriangle2> TriangulateCellWithPieces(const FineRect& cell, const RiftCellPiece* pieces,
                                                        int32_t count);

// No triangle across the edge.
constexpr int32_t kNoTriangle = INT_MAX;

// The link of one triangle edge: (n, n) an ordinary edge to triangle n;
// (n, INT_MAX - L) the start -> end side of a rift piece of line L;
// (INT_MAX - L, n) its end -> start side; n is kNoTriangle when nothing lies
// across.
struct EdgeLink {
    int32_t a;
    int32_t b;
};

// A triangle with the links of its edges; link[k] belongs to V[k] -> V[k + 1].
struct LinkedTriangle {
    RationalTriangle2 tri;
    EdgeLink link[3];
};

// The triangle has the directed edge q -> p.
bool TriangleHasReversedEdge(const RationalTriangle2& t, const RationalPoint2& p, const RationalPoint2& q);

// The first index in [first, end) whose triangle has the directed edge p -> q
// (FindTriangleWithReversedEdge: q -> p); kNoTriangle when none does.
int32_t FindTriangleWithEdge(const LinkedTriangle* triangles, int32_t first, int32_t end, const RationalPoint2& p,
                             const RationalPoint2& q);
int32_t FindTriangleWithReversedEdge(const LinkedTriangle* triangles, int32_t first, int32_t end,
                                     const RationalPoint2& p, const RationalPoint2& q);

// A copy turned cyclically, vertices and links together, so that V1 -> V2 is
// p -> q (RotateTriangleToReversedEdge: q -> p); KVS::EInternal when the
// triangle has no such edge.
LinkedTriangle RotateTriangleToEdge(const LinkedTriangle& t, const RationalPoint2& p, const RationalPoint2& q);
LinkedTriangle RotateTriangleToReversedEdge(const LinkedTriangle& t, const RationalPoint2& p,
                                            const RationalPoint2& q);

// The triangles of a window of cells: cell (r, c) (0-based within the
// window, whose first cell is lo) owns triangles[ranges[r·cols + c]].
struct CellTriangleLayout {
    const LinkedTriangle* triangles;
    const KVS::IntPair* ranges;  // {first, end} per cell, row-major
    int32_t rows;
    int32_t cols;
    CellPair lo;
};

// The triangle across the edge p -> q of a triangle of cell (r, c): the one
// with q -> p in the same cell, else, for an edge on a side of the cell, the
// one with q -> p in the cell beyond that side; kNoTriangle when there is
// none.
int32_t FindNeighbourTriangle(const CellTriangleLayout& layout, int32_t r, int32_t c, const RationalPoint2& p,
                              const RationalPoint2& q);

// The triangles of every cell of a rows x cols window (cell (r, c) is grid
// cell lo + (r, c); `pieces` row-major, one list per cell) that has a piece
// within reachBefore cells before it or reachAfter cells after it along both
// axes, each triangulated with its pieces; triangleRanges gets {first, end}
// per cell (first == end for a cell out of reach). Both sides of a piece are
// edge 1 of their triangles, marked (0, INT_MAX - line) on the start -> end
// side and (INT_MAX - line, 0) on the other; every other link is
// kNoTriangle. KVS::EInternal for a piece no triangle has as an edge.
void TriangulateReachedCells(const KVS::DynArray<RiftCellPiece>* pieces, int32_t rows, int32_t cols, CellPair lo,
                             int32_t reachBefore, int32_t reachAfter, KVS::DynArray<LinkedTriangle>& triangles,
                             KVS::Array<KVS::IntPair>& triangleRanges);

// Links every edge of those triangles to the triangle across it
// (FindNeighbourTriangle); a marked edge keeps its mark and gets the
// triangle in its zero.
void LinkCellTriangles(KVS::DynArray<LinkedTriangle>& triangles, const KVS::Array<KVS::IntPair>& triangleRanges,
                       int32_t rows, int32_t cols, CellPair lo);

} // namespace KVG
