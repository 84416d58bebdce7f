// The exact display mesh of a fitted fault-cut surface: every cell of the
// window in a x a sub-cells, a regular lattice of two triangles per sub-cell
// far from the faults; in a cell with cut cells each sub-cell is cut exactly
// along the fault segments and every piece drawn with the coefficients of
// the cut cell that holds it, so the surface breaks cleanly along the
// faults. Vertices are moved by the surface's deformation fit to their world
// position at their depth.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"

namespace InProcess {

struct DisplayVertex {
    float x;
    float y;
    float z;
    float nx;
    float ny;
    float nz;
};

struct DisplayTriangle {
    DisplayVertex v[3];
};

// The vertex of a surface whose cell-local position (u, v) in cell (row,
// col) the nine coefficient values c act on (c[k][l]: node (row + k, col +
// l)): the value and slopes there, the world position by the metric, and
// with the fit the deformed position and normal (without one the normal of
// the depth surface, (-dz/dx, -dz/dy, 1)).
DisplayVertex SurfaceVertexAt(const FaultSurface& surface, int32_t row, int32_t col, const double c[3][3], double u,
                              double v);

// Whether a is a sub-cell factor of the mesh: a >= 1 dividing 15360, so
// that a sub-cell side is a whole number of fine units.
bool DisplayMeshFactor(int32_t a) noexcept;

// The mesh of a factor a. The caller frees the triangles (KVS::MemFree of
// items). KVS::EInternal for a factor DisplayMeshFactor refuses (before
// anything else is looked at), for values that do not cover the
// coefficients and for a piece that no cut cell or more than one holds; KVS::EInvalidPtr for a surface without a metric; the exact
// triangulation's refusals; KVG::EFineOverflow; KVS::EOverflow,
// KVS::EOutOfMemory. Nothing stays allocated on a failure.
KVS::Array<DisplayTriangle> BuildSurfaceDisplayMesh(const FittedFaultSurface& surface, int32_t a);

} // namespace InProcess
