// Fitted fields sampled on a refined node grid: a sub-intervals per cell
// along each axis, (rows a + 1) x (columns a + 1) nodes over the field's cell
// window, the outermost ones on the window's edges. Every node gets its
// world position, the relief's value and the relief's upward normal
// (-dz/dx, -dz/dy, 1), slopes per world unit; a property sampling adds the
// property's value at every node. The weights come from tables built once
// per call; the cells are filled by a parallel job on the task's pool, each
// cell writing its own nodes (the far edges by the last cells).
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/spline/Containers.h"
#include "engine/spline/SplineField2D.h"
#include "engine/progress/StageProgress.h"

template <class Real>
struct GridNode {
    Real x, y; // world position
    Real z;    // value of the sampled field
    Real nx, ny, nz; // -dz/dx, -dz/dy, 1
};
using GridNodeF = GridNode<float>;
using GridNodeD = GridNode<double>;
static_assert(sizeof(GridNodeF) == 24 && sizeof(GridNodeD) == 48);

// KVS::EParam unless 1 <= a and a divides the 15360 fine units of a cell.
void CheckSubCellRatio(int32_t a);
// a + 1; KVS::EOverflow for the largest int.
int32_t CheckedInc(int32_t a);

// Frees a node or value table's rows and leaves it empty.
template <class T>
void FreeNodeTable(Table2D<T>& table) noexcept
{
    FreeRows(table.rows, table.rowCount);
    table = Table2D<T>{};
}

// out must be empty (it is overwritten, not freed). Reports from lo to hi.
// KVS::EParam for a bad ratio (nothing changed) or a field whose
// coefficient table does not match its window; KVS::EOverflow for node or
// cell counts beyond int32; KVS::EOutOfMemory; GTSR::Exeptions::EAborted on
// a cancel. On a failure out is left empty.
template <int Order, class Real>
Table2D<GridNode<Real>>& SampleField2DNodes(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                            ThreadPool& pool, int32_t a, StageProgress& progress, double lo,
                                            double hi);
inline constexpr auto &SampleField2DNodesQuadF = SampleField2DNodes<3, float>,
                      &SampleField2DNodesCubicF = SampleField2DNodes<4, float>;
inline constexpr auto &SampleField2DNodesQuadD = SampleField2DNodes<3, double>,
                      &SampleField2DNodesCubicD = SampleField2DNodes<4, double>;

// As above, and values (the caller's table, freed and remade at the node
// grid's size) gets the property's value at every node. The property must be
// a field of the same order over the relief's window (KVS::EParam).
template <int Order, class Real>
Table2D<GridNode<Real>>& SamplePropertyNodes(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                             ThreadPool& pool, Table2D<Real>& values, int32_t a,
                                             const SplineField2D<Real>& property, StageProgress& progress,
                                             double lo, double hi);
inline constexpr auto &SamplePropertyNodesQuadF = SamplePropertyNodes<3, float>,
                      &SamplePropertyNodesCubicF = SamplePropertyNodes<4, float>;
inline constexpr auto &SamplePropertyNodesQuadD = SamplePropertyNodes<3, double>,
                      &SamplePropertyNodesCubicD = SamplePropertyNodes<4, double>;
