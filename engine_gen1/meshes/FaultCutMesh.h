// The triangle display mesh of a fitted surface cut exactly by its faults:
// every cell part covered by a regular a × a sub-cell mesh of its own field,
// each mesh triangle of a cut part clipped exactly to the part's region, so
// that the mesh ends on the fault surfaces and the two sides of a fault are
// separate sheets. Vertices are shared where the parts' fields continue;
// every triangle side says what lies across it. On request the fault traces:
// segments that join the surface's trace on the front of each fault to its
// trace on the back.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/meshes/MeshExactOps.h"

namespace KVG
{

// Corners in the orientation of the cell-mesh triangle it came from; link k
// of side corner k → corner k + 1: a triangle number below T (the triangle
// across, with the side reversed), T + 2·fault + s for a side on a fault (s
// 0 on the side whose stencil is not below the other's, else 1), INT_MAX for
// nothing across.
struct MeshTriangle {
    int32_t corners[3];
    int32_t links[3];
};

struct TsroTriMesh {
    KVS::Array<WorldPoint3F> vertices;
    KVS::Array<MeshTriangle> triangles;

    TsroTriMesh() = default;
    TsroTriMesh(const TsroTriMesh&) = delete;
    TsroTriMesh& operator=(const TsroTriMesh&) = delete;
    ~TsroTriMesh() { Clear(); }
    void Clear() noexcept;
};

// A segment across a fault from the surface's front trace to its back trace.
struct FaultTraceSegment {
    WorldPoint3F front;
    WorldPoint3F back;
};

// Fills `result` (emptied first) and returns it; `traces`, when not null, is
// emptied and given the fault traces. KVS::EInternal for an a that is not a
// positive divisor of 15360 (before anything is allocated) and for
// inconsistent exact loops; what SurfaceViewHasCells throws;
// KVG::EFineOverflow, KVS::EDivisionByZero, KVS::EOverflow, KVS::ERange,
// KVS::EOutOfMemory. Every working array is freed on every path; on a
// failure the result is left empty (trace segments already made stay).
TsroTriMesh& TessellateFieldWithFaults(const SurfaceFieldView& surface, TsroTriMesh& result, int32_t a,
                                       KVS::DynArray<FaultTraceSegment>* traces);

// The 2a² triangles of the sub-cell mesh of one cell for one part's nine
// coefficients (stencil order), from the cell's lower-left fine corner, two
// per sub-square, rows outer (out replaced).
KVS::Array<IntTriangle3>& BuildCellMesh(KVS::Array<IntTriangle3>& out, const SurfaceFieldView& surface,
                                        const double coefficients[9], IntPoint2 corner, int32_t a);

// The world point of a layout point of a fault: the first of the fault's
// triangles (fine corners and layout corners, in the same order) whose layout
// holds the point, by its barycentric weights. Layout triangles without area
// are passed over, as is a result that is not finite; false when no
// triangle gives one.
bool LayoutPointToWorld(const KVS::ArraySlice<const IntTriangle3>& triangles, const LayoutTriangle* layout,
                        const TsroGridMetric& metric, LayoutPoint p, WorldPoint3F& out);

} // namespace KVG
