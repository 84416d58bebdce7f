// The exact triangles of every cut cell of a fault-cut surface as float
// triangles in world coordinates, grouped by cut cell, for drawing.
#pragma once

#include "base/Array.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"

namespace InProcess {

// The vertices in the order of the cut cell's triangle.
struct CutCellWorldTriangle {
    float x0, y0, x1, y1, x2, y2;
};

using CutCellTriangleList = KVS::GroupedList<CutCellWorldTriangle>;

// Clears `out`, then fills it: one group {first, end} per cut cell, in
// cut-cell order (empty for a cut cell without triangles); no groups and no
// items for a surface without cut cells. Each vertex is moved to the fine
// integer point toward zero, then mapped grid to world by the surface's
// metric. KVG::EFineOverflow for a vertex beyond int32, KVS::EDivisionByZero
// for a zero denominator, KVS::EOverflow for more than INT_MAX triangles,
// KVS::EInvalidPtr for a surface with cut cells and no metric,
// KVS::EOutOfMemory; `out` is left empty on a failure.
CutCellTriangleList& CutCellWorldTriangles(const FaultSurface& surface, CutCellTriangleList& out);

} // namespace InProcess
