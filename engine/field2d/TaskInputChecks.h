// The engine's checks of a flat 2D field input record (interfaces/TaskInputs.h)
// that may come from another process.
#pragma once

#include "engine/spline/EngineExceptions.h"
#include "interfaces/TaskInputs.h"

// Refuses, with GTSR::Exeptions::EInvalidParam, what no fit can use: a
// negative array count or a non-null count without a block; a NaN or
// infinite origin, angle, coordinate, value, weight, normal, triangle vertex,
// integral value, surface weight, anisotropy component or precision; NaN
// global bounds (infinite ones mean none); a negative precision. An infinite
// point limit (inert) and a NaN area bound (none) are accepted. A zero cell
// step or an empty window is left to the metric and the coefficient counts,
// which throw GTSR::GRID::EInvalidMetric for them.
void CheckFlatField2DInputF(const FlatField2DInputF& record);
void CheckFlatField2DInputD(const FlatField2DInputD& record);

// The same for a rifted 2D field record (which has no area integrals), and
// also a NaN or infinite rift coordinate or coherence weight, a negative
// rift or coherence count or a count without a block (EInvalidParam); fewer
// coherence weights than rifts throws KVS::EParam.
void CheckRiftField2DInputF(const RiftField2DInputF& record);
void CheckRiftField2DInputD(const RiftField2DInputD& record);

// The same for a flat 3D field record: a negative layer count or a count
// without a block; a NaN or infinite corner, angle, surface weight,
// coordinate, value or point weight; a solver kind other than 0 to 3; for
// kinds 1 and 2 a missing residual cell, or a residual that is not a finite
// number above 0 (no iteration could ever meet it). Cell counts and zero
// steps are left to the metric (GTSR::GRID::EInvalidMetric), all-zero
// smoothing weights to the stencil.
void CheckFlatField3DInputF(const FlatField3DInputF& record);
void CheckFlatField3DInputD(const FlatField3DInputD& record);
