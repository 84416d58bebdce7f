// The hexahedral display mesh of a stratum (the volume between two fitted
// surfaces on one cell-part layout): every cell part of the window split
// into a × a columns and L layers, one cell for every small cell whose centre
// lies in the part, corners shared where the field continues, every side
// naming what lies beyond it (a cell, the window border, a fault, the bottom
// or the top of the stratum). The corners are then relaxed in three
// directions so that the stepped fault surfaces become fair while the
// lattice keeps its shape and the border, bottom and top stay in place, and
// given world positions and the stratum's value at the moved position.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/meshes/HexFacePatches.h"

namespace KVG
{

// What the volume mesh reads of a stratum: the window, box, pieces and
// metric of its surface base (the view's coefficients are not read) and how
// it gives the nine stencil values of a part at a depth t in [0, 1] (0 the
// upper surface) with their derivatives per unit of t. Nothing is owned.
struct StratumVolumeView {
    SurfaceFieldView surface;
    const void* context;
    void (*partCoefficients)(const void* context, int32_t part, double t, double values[9], double slopes[9]);
};

// Vertices in world coordinates (Z the stratum's value), one per corner
// number; the cells; a third array this mesh leaves empty. Owns its arrays.
struct TsroVolumeMesh {
    KVS::Array<WorldPoint3F> vertices;
    KVS::Array<HexCell> cells;
    KVS::Array<uint8_t> extra;

    TsroVolumeMesh() = default;
    TsroVolumeMesh(const TsroVolumeMesh&) = delete;
    TsroVolumeMesh& operator=(const TsroVolumeMesh&) = delete;
    ~TsroVolumeMesh() { Clear(); }
    void Clear() noexcept;
};

// A corner on the lattice: fine x and y and its level 0 .. L.
struct VolumeCornerPosition {
    int32_t x;
    int32_t y;
    int32_t level;
};

// The stratum at a corner: its value, the derivative per unit of depth t
// (the whole stratum; a layer is 1 / L of it) and the slopes along X and Y
// per cell length.
struct VolumeCornerValue {
    float value;
    float depthSlope;
    float slopeX;
    float slopeY;
};

// The relaxation runs under the same control as the quad mesh's: a cap on
// its sweeps (more is GTSR::Exeptions::ECalcImpossible) and an abort asked
// after every sweep (GTSR::Exeptions::EAborted).
using VolumeRelaxationControl = QuadRelaxationControl;

// Fills `result` (emptied first) with the relaxed mesh of L layers and a × a
// columns per cell part and returns it. KVS::EInternal for an a that is not a
// positive divisor of 15360, for ambiguous or missing neighbours and links
// that do not answer each other; KVS::ERange for L below 1; what
// SurfaceViewHasCells throws and KVS::EInvalidPtr for a view without its
// coefficient source; KVS::EOverflow (the exact plane tests and the table
// sizes); what the control says. On any failure the result is left empty.
TsroVolumeMesh& BuildVolumeMesh(const StratumVolumeView& stratum, TsroVolumeMesh& result, int32_t L, int32_t a,
                                const VolumeRelaxationControl& control = {});

// The relaxation and the output step alone. The cells' corners must number
// positions (KVS::EInternal otherwise, and when the two corner arrays differ
// in length); L below 1 is KVS::ERange. Faces of patches whose key is
// neither a pair of equal values nor `bottom` nor `top` are fault faces.
// Elements of the nominal lattice without extent (no area, no volume, a
// beyond-corner in their plane) add no term. What the control says.
TsroVolumeMesh& RelaxVolumeMesh(TsroVolumeMesh& result, const KVS::Array<VolumeCornerPosition>& positions,
                                const KVS::Array<VolumeCornerValue>& values, const KVS::Array<HexCell>& cells,
                                CellSide bottom, CellSide top, const TsroGridMetric& metric, const IntBox3& box,
                                int32_t L, const VolumeRelaxationControl& control = {});

// The boundary face patches of the mesh's cells (BuildHexFacePatches) into
// `patches`, which it returns.
KVS::Array<HexFacePatch>& BuildHexMeshFaces(const TsroVolumeMesh& mesh, KVS::Array<HexFacePatch>& patches);

} // namespace KVG
