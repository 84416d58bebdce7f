// The quad display mesh of a fitted first-generation surface: every cell of
// the surface's window split into a × a sub-cells, one quad for every
// sub-cell of a cell part whose centre lies in the part, corners shared where
// the parts' fields continue, sides open across faults and marked with the
// fault they lie on. The corners are then relaxed in the plane, so that the
// staircase outlines along faults become smooth while the window border stays
// in place, and given world positions and the field value at the moved
// position.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/progress/StageProgress.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "engine_gen1/meshes/QuadOutlines.h"
#include "geometry/ConvexPieces.h"

namespace KVG
{

// What the display meshes read of a fitted surface: its cell window [low,
// high) in absolute (row, column) cells, its fine box, the fault pieces of
// its grid, the parts of the window's cells (their cell table relative to the
// window's low cell), one float coefficient per virtual coefficient and the
// grid metric. Nothing is owned.
struct SurfaceFieldView {
    GridCounts low;
    GridCounts high;
    IntBox3 box;
    const FaultCellIncidence* incidence;
    const FaultCellPieces* pieces;
    const float* coefficients;
    int32_t coefficientCount;
    const TsroGridMetric* metric;
};

// Vertices in world coordinates (Z the field value), one per corner number;
// the quads; a third array this mesh leaves empty. Owns its arrays.
struct TsroQuadMesh {
    KVS::Array<WorldPoint3F> vertices;
    KVS::Array<MeshQuad> quads;
    KVS::Array<uint8_t> extra;

    TsroQuadMesh() = default;
    TsroQuadMesh(const TsroQuadMesh&) = delete;
    TsroQuadMesh& operator=(const TsroQuadMesh&) = delete;
    ~TsroQuadMesh() { Clear(); }
    void Clear() noexcept;
};

// How long the relaxation may run: at most maxIterations sweeps (more is
// GTSR::Exeptions::ECalcImpossible), and the progress item, when given, is
// asked after every sweep whether to stop (GTSR::Exeptions::EAborted); it
// hears positions from `from` to `to` by the share of the cap used.
struct QuadRelaxationControl {
    int32_t maxIterations = 100000;
    StageProgress* progress = nullptr;
    double from = 0.0;
    double to = 0.0;
};

// Fills `result` (emptied first) with the relaxed quad mesh of a × a
// sub-cells per cell and returns it. KVS::EInternal for an a that is not a
// positive divisor of 15360 and for links that do not fit together; what
// SurfaceViewHasCells throws; KVS::EOverflow (the exact plane
// tests and the table sizes); what the control says. On any failure the
// result is left empty.
TsroQuadMesh& TessellateField(const SurfaceFieldView& surface, TsroQuadMesh& result, int32_t a,
                              const QuadRelaxationControl& control = {});

// The relaxation and the output step alone, over the quads, the fine corner
// positions and the value and slopes at each corner ({value, slopeX, slopeY},
// slopes per cell length). KVS::EInternal when the two corner arrays differ
// in length; what the control says.
struct CornerSlope {
    float value;
    float slopeX;
    float slopeY;
};
TsroQuadMesh& RelaxQuadMesh(TsroQuadMesh& result, const KVS::Array<IntPoint2>& positions,
                            const KVS::Array<CornerSlope>& slopes, const KVS::Array<MeshQuad>& quads,
                            const TsroGridMetric& metric, const IntBox3& box, const QuadRelaxationControl& control);

// Whether the view has cells: KVS::EInvalidPtr for a missing part (pieces,
// incidence, metric, or coefficients when there are any) or a negative
// coefficient count; TSRO::GRID::EIncompatible for a reversed window, pieces
// made for another window or more virtual coefficients than coefficients.
bool SurfaceViewHasCells(const SurfaceFieldView& surface);

// 15360 is a multiple of a > 0.
inline bool IsSubdivisionFactor(int32_t a) noexcept
{
    return a > 0 && kFineCellSide % a == 0;
}

} // namespace KVG
