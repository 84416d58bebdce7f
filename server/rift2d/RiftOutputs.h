// The rift output engine's surfaces as the rifted outcome carries them: the
// relief and the attribute properties either as triangles cut along the
// rifts, or resampled on the adopted sub-cell grid as quad meshes with
// vertex normals. The engine's blocks change hands without a copy (the
// outcome's records have the engine's layouts under the names the clients
// know).
//
// Kept apart from the run, which also reaches the sparse solver: the two
// sides name different progress-range records alike.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/process/ProcessField2D.h"
#include "engine/spline/SplineField2D.h"
#include "engine/progress/StageProgress.h"
#include "engine/rift/RiftFieldContext.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/OutcomeRecords.h"

// The ratios each output takes: a triangulation needs 15360 / a whole, the
// sub-cell grid (resampling, slope sampling at sub-cell centres) 15360 /
// (2 a) whole.
bool IsRiftTriangulationRatio(int32_t a) noexcept;
bool IsRiftSubcellRatio(int32_t a) noexcept;

// A lower bound of the bytes one surface output over the cell window
// [lo, hi) at ratio a holds at once, so a size the machine cannot hold is
// refused before the first block: the 2 a^2 triangles of every cell (with a
// property's corner values), or the sub-cell grid's cut, adaptation system
// and mesh. UINT64_MAX when it does not fit 64 bits; 0 for an empty window
// or a ratio below 1.
uint64_t RiftSurfaceBytes(CellPair lo, CellPair hi, int32_t a, bool resampling, uint32_t realBytes) noexcept;

// The relief cut along the rifts at ratio a. The destination is emptied
// first and written only on success. Failures: the engine's (KVS::EParam for
// a ratio it refuses, KVS::EOutOfMemory for a mesh beyond memory,
// KVG::EFineOverflow).
template <int K, class Real>
void RiftReliefTriangles(const RiftFieldContextT<K, Real>& relief, int32_t a,
                         KVS::Array<SurfaceTriangleT<Real>>& triangles);

// A property on the relief's triangles: per triangle the property's values
// at its corners (one row per realisation of a stochastic property).
// KVS::EParam for a property over another window or grid than the relief's.
template <int K, class Real>
void BuildRiftOutputMesh(const RiftFieldContextT<K, Real>& relief, int32_t a, const SplineField2D<Real>& property,
                         KVS::Array<SurfaceTriangleT<Real>>& triangles, KVS::Array<TripleT<Real>>& values);
template <int K, class Real>
void BuildRiftOutputMesh(const RiftFieldContextT<K, Real>& relief, int32_t a, const ProcessField2D<Real>& property,
                         KVS::Array<SurfaceTriangleT<Real>>& triangles, RowTable<TripleT<Real>>& values);

// Where the adaptation of a resampled mesh reports: the stage and the one
// position it reports at (so a stop request is heard while it runs).
struct MeshAdoptionReport {
    StageProgress* stage = nullptr;
    double position = 0.0;
};

// The relief resampled at ratio a with the adaptation weights of `block` and
// the switch magnitude, with its vertex normals; a mesh without vertices is
// left empty. Failures: the engine's (KVS::EInternal for a ratio outside the
// sub-cell rule, GTSR::Exeptions::EAborted when the stage asks to stop,
// KVS::EOverflow, KVS::EOutOfMemory).
template <int K, class Real>
void RiftReliefMesh(const RiftFieldContextT<K, Real>& relief, int32_t a, const ResamplingParametersT<Real>& block,
                    Real magnitude, const MeshAdoptionReport& report, SurfaceMeshT<Real>& mesh);

// A property resampled on the relief's adopted mesh: the mesh and per
// vertex the property's value (one row per realisation).
template <int K, class Real>
void ResampleRiftOutput(const RiftFieldContextT<K, Real>& relief, int32_t a, const ResamplingParametersT<Real>& block,
                        Real magnitude, const MeshAdoptionReport& report, const SplineField2D<Real>& property,
                        SurfaceMeshT<Real>& mesh, KVS::Array<Real>& values);
template <int K, class Real>
void ResampleRiftOutput(const RiftFieldContextT<K, Real>& relief, int32_t a, const ResamplingParametersT<Real>& block,
                        Real magnitude, const MeshAdoptionReport& report, const ProcessField2D<Real>& property,
                        SurfaceMeshT<Real>& mesh, RowTable<Real>& values);
