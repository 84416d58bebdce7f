// Operations on cell pieces that the display meshes, the stratum cells and
// the fault-network scene share with the cell pieces themselves: clipping
// surface triangles to the region of a cell node, points against pieces, the
// cells around a point, the faces of a piece inside a tetrahedron, and the
// height samples and triangles of one cell of a display mesh.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "geometry/PieceFaces.h"

namespace KVG {

// Replaces out with the edges of the triangles clipped to the regions of the
// node pairs, in pair order, then triangle order: {p, q} (p != q, both pieces)
// the common part of pieces p and q, {p, p} piece p, {c, c} for a cell without
// pieces the slab of the grid's Z range. Each piece is its group of planes.
// The edges are then tidied (TidyExactEdges). An empty pair list gives the
// triangles' outline: every edge whose reverse is not already held is
// appended, a held reverse is erased instead. KVS::EInternal for a pair
// {p, q} naming a cell, or a node id outside the incidence.
ExactEdgeArray& ClipTrianglesToNodes(const FaultCellIncidence& incidence, ExactEdgeArray& out,
                                     const KVS::ArraySlice<const KVS::IntPair>& nodes,
                                     const KVS::ArraySlice<const IntTriangle3>& triangles);

// Splits every edge at each point where another edge starts strictly inside
// it, then removes pairs of edges that are each other's reverse.
void TidyExactEdges(ExactEdgeArray& edges);

// The point lies in one of the listed pieces (boundary included); false for
// an empty list. KVS::ERange for an id outside the incidence.
bool CellPiecesContainPoint(const FaultCellIncidence& incidence, const KVS::ArraySlice<const int32_t>& pieces,
                            const IntPoint3& p);

// For each piece c of the part, in order: {c, c}, then {c, m} for each link of
// c whose smaller end m is below c and a piece of the same part (out
// replaced). KVS::ERange for a part outside the pieces.
void PartLinkPairs(const FaultCellIncidence& incidence, const FaultCellPieces& pieces, int32_t part,
                   KVS::DynArray<KVS::IntPair>& out);

// The cells, relative to the box, whose closed squares hold the point; two
// along an axis on a cell border, clipped to the box (empty outside it).
CellRange CellRangeOfPoint(const IntBox3& box, int32_t x, int32_t y);

// The planes of tetrahedron p0 .. p3 ((p0, p1, p2), (p3, p0, p2), (p3, p1, p0),
// (p3, p2, p1)) followed by the planes of piece g (out replaced).
void TetrahedronPlanesSource(KVS::Array<PiecePlane>& out, const IntPoint3 tetrahedron[4],
                             const FaultCellIncidence& incidence, int32_t g);
// The faces of piece g cut to the tetrahedron.
PieceFaceList& PieceInTetrahedronFaces(const FaultCellIncidence& incidence, PieceFaceList& out, int32_t g,
                                       const IntPoint3 tetrahedron[4]);

// The height sampler of one display-mesh cell: its 3 × 3 coefficient block
// (row k along Y, column l along X), the three quadratic weights of every node
// position along Y and along X, the metric's Z map and the limits.
struct CellHeightSampler {
    const double (*coefficients)[3];
    const double (*rowWeights)[3];
    const double (*colWeights)[3];
    const TsroGridMetric* metric;
    float lower;
    float upper;
};

// Entry (i, j): Σk wi[k]·Σl wj[l]·C[k][l] in double, then float × the Z scale
// + the Z offset in single precision, clamped to the limits, truncated.
// KVG::EFineOverflow for a value without an int32 form (a NaN).
RowTable<int32_t> CellNodeHeights(int32_t rows, int32_t columns, const CellHeightSampler& sampler);

// Two triangles per sub-cell of side d, a × a sub-cells from the corner, rows
// outer (out replaced): (x, y), (x + d, y), (x + d, y + d) and (x + d, y + d),
// (x, y + d), (x, y), with the heights of those nodes.
void CellSubTriangles(KVS::Array<IntTriangle3>& out, IntPoint2 corner, int32_t a, int32_t d,
                      const RowTable<int32_t>& heights);

} // namespace KVG
