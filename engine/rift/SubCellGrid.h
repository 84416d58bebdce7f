// The sub-cell grid of a rifted field's outputs: every cell of the field
// window divided into a x a sub-cells, each sub-cell of a cut cell given the
// piece (rift cell entry) it belongs to, the sub-cell sides where the field
// jumps flagged, and the sub-grid's vertices moved toward the rifts.
//
// Sub-cell (r, c) of the window lies in cell (lo.row + r / a, lo.col + c / a);
// sub-grid vertex (r, c), r in 0..rows, c in 0..cols, lies at fine
// (15360 (lo.col) + c h, 15360 (lo.row) + r h) with h = 15360 / a.
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/progress/StageProgress.h"
#include "engine/rift/RiftFieldContext.h"

// Ratios of the sub-cell grid (cutting, adopted-grid resampling, slope
// sampling at sub-cell centres): 15360 / (2a) whole, so a divides 7680 (the
// 40 divisors 1, 2, 3, ..., 3840, 7680). Ratios of the rift-cut
// triangulation: a divides 15360. A caller that takes a ratio from outside
// checks it with these before anything else.
constexpr bool IsSubcellGridRatio(int32_t a) noexcept
{
    return a >= 1 && a <= kFinePerCell / 2 && (kFinePerCell / 2) % a == 0;
}
constexpr bool IsTriangulationRatio(int32_t a) noexcept
{
    return a >= 1 && a <= kFinePerCell && kFinePerCell % a == 0;
}
// KVS::EInternal for a sub-cell grid ratio the caller should have refused.
void RequireSubcellGridRatio(int32_t a);
// KVS::EParam for a triangulation ratio outside the rule.
void RequireTriangulationRatio(int32_t a);

// The sub-grid size of the window [lo, hi) at ratio a: cell rows and
// columns times a, KVS::EOverflow beyond int32, KVS::ERange for a reversed
// window.
struct SubcellGridSize {
    int32_t rows;
    int32_t cols;
};
SubcellGridSize SubcellGridOf(CellPair lo, CellPair hi, int32_t a);

// `table` remade as rows x cols copies of value (its old rows freed first;
// left empty on a failure).
template <class T>
void AssignFilledTable(OwnedTable2D<T>& table, int32_t rows, int32_t cols, T value)
{
    table.Reset();
    OwnedTable2D<T> fresh(AllocTable2DFilled<T>(rows, cols, value), rows, cols);
    table.Swap(fresh);
}

// The four sides of a sub-cell: [0] toward column - 1, [1] toward row + 1,
// [2] toward column + 1, [3] toward row - 1; 1 where the field jumps across
// it.
struct SubcellSides {
    uint8_t side[4];
};

// A sub-grid vertex's move in sub-cell units: du along the columns, dv along
// the rows.
struct SubcellShift {
    double du;
    double dv;
};

// The three results of a cut: pieces rows x cols (the entry owning each
// sub-cell of a cut cell, 0 in cells without entries), sides rows x cols,
// shifts (rows + 1) x (cols + 1).
struct SubcellCut {
    OwnedTable2D<int32_t> pieces;
    OwnedTable2D<SubcellSides> sides;
    OwnedTable2D<SubcellShift> shifts;
};

// The weights of the vertex adaptation: grid inertia, (not read), rotation,
// dilatation, curve inertia, curve smoothing.
template <class Real>
struct MeshAdoptionParameters {
    Real item[6];
};

// Where the adaptation's solve reports: a sink (null: nowhere) and the range
// its iterations move across.
struct AdoptionProgress {
    StageProgress* sink = nullptr;
    double from = 0.0;
    double to = 0.0;
};

// Cuts the cells of the context's field window into a x a sub-cells: pieces
// by digitising each entry's outline, side flags where the pieces' shared
// coefficient blocks differ, then the vertex adaptation (MeshAdoption.h) with
// the parameters and the residual `tolerance`. What `out` held is freed
// first; on a failure it is left empty.
//
// A sub-cell of a cut cell that no digitised outline claims goes to the
// entry holding its centre, so every sub-cell of a cut cell names an entry
// of its own cell.
//
// KVS::EInternal for a ratio outside IsSubcellGridRatio and for inconsistent
// geometry; KVS::EOverflow for a sub-grid beyond int32; KVG::EFineOverflow
// from the exact points; GTSR::Exeptions::EAborted when the sink asks to
// stop; KVS::EOutOfMemory.
template <int K, class Real>
void CutCells(const RiftFieldContextT<K, Real>& context, int32_t a, const MeshAdoptionParameters<Real>& parameters,
              Real tolerance, SubcellCut& out, const AdoptionProgress& progress = AdoptionProgress{});

#define CUT_CELLS_MEMBER(Name, K, Real)                                                                         \
    inline void Name(const RiftFieldContextT<K, Real>& context, int32_t a,                                      \
                     const MeshAdoptionParameters<Real>& parameters, Real tolerance, SubcellCut& out,           \
                     const AdoptionProgress& progress = AdoptionProgress{})                                             \
    {                                                                                                           \
        CutCells<K, Real>(context, a, parameters, tolerance, out, progress);                                    \
    }
CUT_CELLS_MEMBER(CutCellsQuadF, 3, float)
CUT_CELLS_MEMBER(CutCellsQuadD, 3, double)
CUT_CELLS_MEMBER(CutCellsCubicF, 4, float)
CUT_CELLS_MEMBER(CutCellsCubicD, 4, double)
#undef CUT_CELLS_MEMBER

// Only the piece table and the side flags (no adaptation): what the cut
// meshes and the tests of the flags need. Failures as CutCells.
template <int K, class Real>
void CutCellPieces(const RiftFieldContextT<K, Real>& context, int32_t a, SubcellCut& out);

// The integer fine coordinate X / W, truncated toward zero;
// KVG::EFineOverflow when it does not fit int32.
int32_t TruncatedFine(const KVG::Fine96& X, const KVG::Fine64& W);
