/*
 * Turns a fitted field into display meshes by wrapping it in a light view and handing that view,
 * with the caller's result mesh, to the KVG tessellators.
 */
#include "engine_gen1/problems/SurfaceMeshes.h"

namespace TSRO {

KVG::SurfaceFieldView SurfaceView(const TsroSurfaceField& field) noexcept
{
    // The coefficients go in as a pointer and a count, so take a new view after that array has
    // been resized.
    return KVG::SurfaceFieldView{KVG::GridCounts{field.cellLow.row, field.cellLow.col},
                                 KVG::GridCounts{field.cellHigh.row, field.cellHigh.col},
                                 field.box,
                                 field.incidence,
                                 field.pieces,
                                 field.coefficients.items,
                                 field.coefficients.count,
                                 field.metric.get()};
}

KVG::TsroQuadMesh& TessellateField(const TsroSurfaceField& field, KVG::TsroQuadMesh& result, int32_t a,
                                   const KVG::QuadRelaxationControl& control)
{
    // The view is a temporary that ends with this statement; the mesh must not refer to it
    // afterwards.
    return KVG::TessellateField(SurfaceView(field), result, a, control);
}

KVG::TsroTriMesh& TessellateFieldWithFaults(const TsroSurfaceField& field, KVG::TsroTriMesh& result, int32_t a,
                                            KVS::DynArray<KVG::FaultTraceSegment>* traces)
{
    return KVG::TessellateFieldWithFaults(SurfaceView(field), result, a, traces);
}

} // namespace TSRO
