// Which grid cells the faults of a set of networks cross, exactly: the column
// of space above every cell that a fault triangle meets, and the ring of cells
// around those, is cut into convex pieces along the triangles' planes; the
// pieces are numbered row by row, their fault planes and links are written
// into flat tables, and every link across a fault is marked with the fault's
// crossing number.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "geometry/ConvexPieces.h"

namespace TSRO::GRID {

// A network entry built for another metric object than the grid's. Outside
// the coded family; it carries E_FAIL, the code its catch sites report.
TESSARO_DECLARE_UNCODED_FAILURE(EIncompatible);

} // namespace TSRO::GRID

namespace KVG {

// The plane of the triangle A, B, C: normal (B - A) × (C - A), offset N·A at
// 96 bits, reduced. KVG::EFineOverflow; KVS::EDivisionByZero for a triangle
// without area.
PiecePlane PiecePlaneFromTriangle(const IntTriangle3& t);
// Divides normal and offset by the greatest common divisor of their non-zero
// magnitudes. KVS::EDivisionByZero for the all-zero record; KVG::EFineOverflow
// for the most negative offset.
void PiecePlaneReduce(PiecePlane& plane);
// Normal (z, y, x) and offset equal, by checked differences.
bool PiecePlaneEquals(const PiecePlane& a, const PiecePlane& b);
// The six planes of a box: -x, +x, -y, +y, -z, +z, in that order.
void BoxPlanes(const IntBox3& box, PiecePlane out[6]);

// The cells {row, column} that a triangle of vertices in fine units may touch
// in a box: columns from (clamp(min x - 1) - box x0) / 15360 up to, not
// including, (clamp(max x + 15360) - box x0) / 15360, rows likewise, clamps to
// the box. A vertex on a cell border also selects the cell before it.
struct CellRange {
    GridCounts start;
    GridCounts end;
};
CellRange CellRangeOfRect(const IntBox3& box, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY);
CellRange TriangleCellRange(const IntBox3& box, const IntTriangle3& t);

struct FaultCellIncidence {
    std::atomic<int64_t> refCount{1};
    // One group per piece, pieces in id order: the planes other than the six
    // of the piece's cell column.
    KVS::GroupedList<PiecePlane> piecePlanes;
    // One group per piece: {n, n} a link to node n without a fault between;
    // {n, pieceCount + f} across crossing f, this piece in front of it (on the
    // side the triangle normals point to); {pieceCount + f, n} this piece
    // behind it.
    KVS::GroupedList<KVS::IntPair> pieceLinks;
    // Per grid cell, the half-open range of its piece ids.
    RowTable<KVS::IntPair> cellRanges;
    KVS::Array<FaultNetworkEntry> entries;
    int32_t pieceCount = 0;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    FaultCellIncidence() = default;
    FaultCellIncidence(const FaultCellIncidence&) = delete;
    FaultCellIncidence& operator=(const FaultCellIncidence&) = delete;
    ~FaultCellIncidence() { Clear(); }
    void Clear() noexcept;

    // A cell without pieces as a node: pieceCount + row × colCount + col.
    int32_t CellNode(int32_t row, int32_t col) const { return pieceCount + row * colCount + col; }
    KVS::IntPair CellPieceRange(int32_t row, int32_t col) const { return cellRanges.rows[row][col]; }
    // Piece p as a convex piece over its group of planes (the cell column's
    // own six left out). KVS::ERange for an id outside 0 .. pieceCount - 1.
    ConvexPiece FaultPlanesOf(int32_t p) const;

    void AddRef() noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }
    static void Release(FaultCellIncidence* incidence) noexcept;
};

// Builds the incidence of the entries' faults on the grid into `out` (left
// empty on failure). Every entry must hold the grid's very metric object
// (TSRO::GRID::EIncompatible otherwise). KVS::EOverflow for counts leaving
// int32; KVG::EFineOverflow; KVS::EOutOfMemory.
FaultCellIncidence& BuildFaultCellIncidence(FaultCellIncidence& out, const TsroGridMetric& grid,
                                            const KVS::ArraySlice<const FaultNetworkEntry>& entries);

} // namespace KVG
