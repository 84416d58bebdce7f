// A rifted field resampled on the adopted sub-cell grid of ratio a: the
// cells cut into sub-cells whose vertices the adaptation moves toward the
// rifts (SubCellGrid.h), one quad per sub-cell, and one vertex per node and
// side of the rifts that meet there, so the mesh tears open along them. The
// relief's vertices carry its world position and value at the moved node;
// a property resampled on the same mesh carries, per vertex, its own value
// at the same moved node (one row per realisation of a stochastic one).
//
// Copies of a node: its separating edges N, E, S, W (the sides going up,
// right, down and left from it) number the sectors around it from 0 at the
// sub-cell below left; a node with fewer than two such edges has one copy; a
// border node has one more when its inward edge separates. The first value
// of node (r, c) is the running sum of the copies before it, rows first.
// Quad (R, C) lists the vertices of the corners (R, C + 1), (R + 1, C + 1),
// (R + 1, C), (R, C): counter-clockwise in the grid frame.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/process/ProcessField2D.h"
#include "engine/spline/SplineField2D.h"
#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/RiftMeshRecords.h"
#include "engine/rift/RiftPropertyGrids.h"
#include "engine/rift/SubCellGrid.h"

// The vertex count of every node and the first vertex of each, from the side
// flags of a cut: rows + 1 by cols + 1 firsts and the total. KVS::EInternal
// for a flag on a side along the window border; KVS::EOverflow beyond int32.
struct NodeCopies {
    OwnedTable2D<int32_t> first;
    int32_t total = 0;
};
void CountNodeCopies(const Table2D<SubcellSides>& sides, NodeCopies& out);

// The copy of node X that sub-cell `quadrant` of X uses (0 below left, 1
// below right, 2 above right, 3 above left), X at (r, c) of a sub-grid of
// rows x cols sub-cells.
int32_t NodeCopyOf(const Table2D<SubcellSides>& sides, int32_t r, int32_t c, int quadrant) noexcept;

// The relief: `mesh` emptied first, left empty on a failure. The block and
// the switch magnitude go to the cut (the adaptation's weights and largest
// residual), and so does the progress span. Failures: those of CutCells
// (a ratio outside IsSubcellGridRatio: KVS::EInternal), KVS::EOverflow,
// KVS::EOutOfMemory, KVS::EInternal for inconsistent flags.
template <int K, class Real>
void ResampleRiftField(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh, int32_t a,
                       const MeshAdoptionParameters<Real>& block, Real switchMagnitude,
                       const AdoptionProgress& progress = AdoptionProgress{});

// A deterministic property fitted on the relief's grid and window: the mesh
// and one value per vertex. KVS::EParam when the property's window or
// coefficient grid is not that of the relief (checked before anything is
// read). Both destinations are emptied first and left empty on a failure.
template <int K, class Real>
void ResampleDeterminedProperty(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh,
                                KVS::Array<Real>& values, int32_t a, const SplineField2D<Real>& property,
                                const MeshAdoptionParameters<Real>& block, Real switchMagnitude,
                                const AdoptionProgress& progress = AdoptionProgress{});

// A stochastic property: one row of values per realisation (no rows for
// none). Checks and failures as the deterministic one, for every grid.
template <int K, class Real>
void ResampleStochasticProperty(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh,
                                OwnedTable2D<Real>& values, int32_t a, const ProcessField2D<Real>& property,
                                const MeshAdoptionParameters<Real>& block, Real switchMagnitude,
                                const AdoptionProgress& progress = AdoptionProgress{});

#define RESAMPLE_MEMBERS(Suffix, K, Real)                                                                         \
    inline void ResampleRiftField##Suffix(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh, \
                                          int32_t a, const MeshAdoptionParameters<Real>& block,                 \
                                          Real switchMagnitude)                                                 \
    {                                                                                                           \
        ResampleRiftField<K, Real>(relief, mesh, a, block, switchMagnitude);                                    \
    }                                                                                                           \
    inline void ResampleDeterminedProperty##Suffix(                                                             \
        const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh, KVS::Array<Real>& values,       \
        int32_t a, const SplineField2D<Real>& property, const MeshAdoptionParameters<Real>& block,              \
        Real switchMagnitude)                                                                                   \
    {                                                                                                           \
        ResampleDeterminedProperty<K, Real>(relief, mesh, values, a, property, block, switchMagnitude);         \
    }                                                                                                           \
    inline void ResampleStochasticProperty##Suffix(                                                             \
        const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh, OwnedTable2D<Real>& values,     \
        int32_t a, const ProcessField2D<Real>& property, const MeshAdoptionParameters<Real>& block,             \
        Real switchMagnitude)                                                                                   \
    {                                                                                                           \
        ResampleStochasticProperty<K, Real>(relief, mesh, values, a, property, block, switchMagnitude);         \
    }
RESAMPLE_MEMBERS(QuadF, 3, float)
RESAMPLE_MEMBERS(QuadD, 3, double)
RESAMPLE_MEMBERS(CubicF, 4, float)
RESAMPLE_MEMBERS(CubicD, 4, double)
#undef RESAMPLE_MEMBERS
