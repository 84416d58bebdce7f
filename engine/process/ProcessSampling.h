// Read-outs of a fitted stochastic field: one realisation sampled on the
// refined node grid of its window, every realisation evaluated at one world
// point, and the stochastic property sampler that adds the value of every
// realisation at every node of the relief's node grid.
//
// The weights come from the same formulas as the flat field's evaluators
// and tables, so a node value and a point evaluation at the node's position
// agree. Points outside the window are evaluated at the clamped grid point
// (each coordinate clamped to its axis; NaN to the lower bound).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/spline/Containers.h"
#include "engine/spline/NodeSampling.h"
#include "engine/process/ProcessField2D.h"
#include "engine/spline/SplineField2D.h"
#include "engine/progress/StageProgress.h"

// count row tables of rowCount x colCount cells; node (i, j) of realisation s
// at tables[s][i][j]. Owned by its holder; empty: null and three zeros.
template <class T>
struct RealizationTable {
    T*** tables = nullptr;
    int32_t count = 0;
    int32_t rowCount = 0;
    int32_t colCount = 0;
};

template <class T>
void FreeRealizationTable(RealizationTable<T>& table) noexcept
{
    FreeTable3DOf(table.tables, table.count, table.rowCount);
    table = RealizationTable<T>{};
}

// Sum over p of a[p] * (sum over q of b[q] * patch[p][q]), in double.
double EvalBicubicPatch(const double (&patch)[4][4], const double (&a)[4], const double (&b)[4]) noexcept;

// Realisation r of the field on (rows a + 1) x (columns a + 1) nodes: the
// table's old rows are freed and replaced. KVS::EParam for a ratio that is
// not a positive divisor of 15360 (nothing changed), for r outside the
// realisations or a field whose grids do not match its window; KVS::EOverflow
// for node counts beyond int32; KVS::EOutOfMemory. On a failure after the
// ratio check the table is left empty. Filled on the calling thread.
template <int Order, class Real>
Table2D<GridNode<Real>>& SampleProcessFieldNodes(const ProcessField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                                 int32_t r, int32_t a);
inline constexpr auto &SampleProcessFieldNodesQuadF = SampleProcessFieldNodes<3, float>,
                      &SampleProcessFieldNodesCubicF = SampleProcessFieldNodes<4, float>;
inline constexpr auto &SampleProcessFieldNodesQuadD = SampleProcessFieldNodes<3, double>,
                      &SampleProcessFieldNodesCubicD = SampleProcessFieldNodes<4, double>;

// One value per realisation at the world point: the array's old block is
// freed and replaced (empty for a field without realisations).
// KVS::EParam for a field whose grids do not match its window;
// KVS::EOutOfMemory; the array is then empty.
template <int Order, class Real>
KVS::Array<Real>& EvaluateProcessField(const ProcessField2D<Real>& field, KVS::Array<Real>& out,
                                       WorldPointOf<Real> point);
inline constexpr auto &EvaluateProcessFieldQuadF = EvaluateProcessField<3, float>,
                      &EvaluateProcessFieldCubicF = EvaluateProcessField<4, float>;
inline constexpr auto &EvaluateProcessFieldQuadD = EvaluateProcessField<3, double>,
                      &EvaluateProcessFieldCubicD = EvaluateProcessField<4, double>;

// The relief's nodes (as SampleField2DNodes*) and, in `realizations` (freed
// and remade at realisations x nodes), the value of every realisation of
// `process` at every node. The process field must be over the relief's
// window (KVS::EParam). A process without realisations leaves both tables
// empty and runs no job. Failures as the relief's node sampling; on a
// failure out is empty (realizations keeps its new size).
template <int Order, class Real>
Table2D<GridNode<Real>>& SampleStochasticPropertyNodes(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                                       ThreadPool& pool, RealizationTable<Real>& realizations,
                                                       int32_t a, const ProcessField2D<Real>& process,
                                                       StageProgress& progress, double lo, double hi);
inline constexpr auto &SampleStochasticPropertyNodesQuadF = SampleStochasticPropertyNodes<3, float>,
                      &SampleStochasticPropertyNodesCubicF = SampleStochasticPropertyNodes<4, float>;
inline constexpr auto &SampleStochasticPropertyNodesQuadD = SampleStochasticPropertyNodes<3, double>,
                      &SampleStochasticPropertyNodesCubicD = SampleStochasticPropertyNodes<4, double>;
