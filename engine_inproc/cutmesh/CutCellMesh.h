// The cut-cell mesh of a fault-cut quadratic surface: the fault traces
// clipped into the cells of a window exactly (fine units, 15360 per cell
// side, from the grid origin), every cell within two cells of a fault
// triangulated with its fault pieces as edges, one coefficient copy per
// region of each node's support that the faults separate, the cut cells
// (the parts of a cell on which one set of nine coefficients acts) and their
// contacts across the faults.
//
// Local cell (i, j) is window cell (row0 + i, col0 + j), J x K cells; the
// (J + 2) x (K + 2) coefficient nodes, node (a, b) acting on cells
// max(a - 2, 0) <= i < min(a + 1, J), the same for b and j. coef[k][l] of a
// cut cell is node (i + k, j + l) of its cell.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/rift/CutCellTriangulation.h"
#include "engine_inproc/deformation/FitResult.h"
#include "engine/spline/CellWindow.h"

namespace InProcess {

using KVG::RationalPoint2;
using KVG::RationalTriangle2;

// The part of one fault segment in one closed cell: start, end (equal for a
// single point) and the fault's index.
using FaultPiece = KVG::RiftCellPiece;

// A cut cell across a fault, with the smallest fault index over the
// contacts with it.
struct CutCellNeighbour {
    int32_t cutCell;
    int32_t fault;
};

struct CutCell {
    int32_t coef[3][3];
    KVS::Array<RationalTriangle2> triangles;
    KVS::Array<CutCellNeighbour> neighbours;
};

// The coefficient indices first <= n < end of one node's copies.
struct NodeRange {
    int32_t first;
    int32_t end;
};

// The cut cells of one cell; first == end for a plain cell (no fault piece
// within two cells of it).
struct CutCellRange {
    int32_t first;
    int32_t end;
};

// {count block, items, count}: copies share the cut cells; the last release
// frees each cut cell's two arrays, the items and the count block.
struct SharedCutCells {
    int64_t* refCount = nullptr;
    CutCell* items = nullptr;
    int32_t count = 0;

    SharedCutCells Share() const noexcept
    {
        if (refCount)
            ++*refCount;
        return *this;
    }
    // Drops this holder's reference and empties it.
    void Release() noexcept;
};

// A zeroed record is empty. Shared parts are held by plain counts (one
// thread); the fault list belongs to the record.
struct FaultSurface {
    FitResult* fit = nullptr;
    GridMetric2D* metric = nullptr;
    CellWindow window{};
    FaultSegmentList faults{};
    int32_t coefficientCount = 0;
    SharedCutCells cutCells{};
    SharedTable2D<NodeRange> nodes{};    // (J + 2) x (K + 2)
    SharedTable2D<CutCellRange> cells{};  // J x K

    // Releases the cells, the nodes and the cut cells, frees the fault
    // list, drops the metric and then the fit; the record is left zeroed.
    static void ReleaseShared(FaultSurface& surface) noexcept;
};

// Visits the coefficients that act with coefficient p of node (row, col)
// (window coordinates): in every cell of the node's support, the nine of a
// plain cell (each node's first copy), else the nine of each of its cut
// cells whose copy of the node is p. visit(q) returns false to end the walk
// there; the result is false when it was ended so.
template <class Visit>
bool ForEachCoefficientBeside(const FaultSurface& s, int32_t row, int32_t col, int32_t p, Visit&& visit)
{
    const CellWindow& w = s.window;
    for (int32_t r = std::max(row - 2, w.lower.row); r <= row && r < w.upper.row; ++r)
        for (int32_t c = std::max(col - 2, w.lower.col); c <= col && c < w.upper.col; ++c) {
            const CutCellRange cuts = s.cells.rows[r - w.lower.row][c - w.lower.col];
            if (cuts.first == cuts.end) {
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        if (!visit(s.nodes.rows[r - w.lower.row + a][c - w.lower.col + b].first))
                            return false;
                continue;
            }
            for (int32_t q = cuts.first; q < cuts.end; ++q) {
                const CutCell& cut = s.cutCells.items[q];
                if (cut.coef[row - r][col - c] != p)
                    continue;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        if (!visit(cut.coef[a][b]))
                            return false;
            }
        }
    return true;
}

// The point of segment s at the clip parameter t (of SegmentClipState), in
// lowest terms with W > 0; KVG::EFineOverflow.
RationalPoint2 FaultSegmentPointAt(const FaultSegment& s, const KVG::RationalValue& t);

// The grid's extent {x0, y0, x1, y1}.
struct GridRect {
    float x0, y0, x1, y1;
};

// Fills the zeroed `surface` for the fault segments of `fit` on the grid of
// cellCounts (rows in the low, columns in the high half), rectangle and angle
// (degrees), over the cells [lowCorner, highCorner). The surface takes one
// reference of each shared part, the fit's included; the caller's own
// reference is untouched.
//
// GTSR::GRID::EInvalidMetric for fewer than one row or column, or an empty
// or reversed window; KVS::EOverflow for a window beyond 32 bits, more
// triangles than INT_MAX - (number of faults) or lists beyond INT_MAX;
// KVS::EInternal for fault segments that cross, touch an interior point or
// overlap, a piece that is an edge of no triangle of its cell and a 65th
// region in one node's support; KVG::EFineOverflow for exact arithmetic
// beyond its width; KVS::EOutOfMemory. On a failure the surface is left
// zeroed (its reference to the fit dropped) and must not be released.
void BuildCutCellMesh(FaultSurface& surface, FitResult* fit, uint64_t cellCounts, const GridRect& rectangle,
                      float angle, CellPair lowCorner, CellPair highCorner);

// The same from fault segments already in fine units (one group per fault,
// segments of non-zero length inside the window), on a given metric; the
// surface holds no fit. The segments are copied. Failures as above, and
// KVS::ERange for a group outside the items.
void BuildCutCellMeshFromSegments(FaultSurface& surface, const GridMetric2DRef& metric, CellPair lowCorner,
                                  CellPair highCorner, const FaultSegmentList& faults);

} // namespace InProcess
