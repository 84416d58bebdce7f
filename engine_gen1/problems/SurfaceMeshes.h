// The display meshes of a fitted first-generation surface: the meshes read
// the surface through a view of what they need, filled here from the field.
#pragma once

#include <cstdint>

#include "engine_gen1/meshes/FaultCutMesh.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace TSRO {

// The field's window, fine box, shared incidence and pieces, coefficients and
// metric; valid while the field lives.
KVG::SurfaceFieldView SurfaceView(const TsroSurfaceField& field) noexcept;

// KVG::TessellateField and KVG::TessellateFieldWithFaults over the field.
KVG::TsroQuadMesh& TessellateField(const TsroSurfaceField& field, KVG::TsroQuadMesh& result, int32_t a,
                                   const KVG::QuadRelaxationControl& control = {});
KVG::TsroTriMesh& TessellateFieldWithFaults(const TsroSurfaceField& field, KVG::TsroTriMesh& result, int32_t a,
                                            KVS::DynArray<KVG::FaultTraceSegment>* traces);

} // namespace TSRO
