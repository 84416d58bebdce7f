/*
 * Evaluates a fitted spline field, and optionally a second one, on the nodes of a refined grid.
 * Both public templates forward to Sample, which validates its input, builds the weight tables,
 * allocates the results and runs NodeKernel over the cells on the pool. The workers share one
 * read-only kernel and write disjoint nodes, so they need no locking. The node table reaches the
 * caller only after the whole job has succeeded.
 */
#include "engine/spline/NodeSampling.h"

#include "base/CheckedArith.h"
#include "engine/spline/NodeSamplingKernels.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"

namespace {

using namespace nodegrid;

// Everything the cell kernel reads; shared by the workers, written by none.
template <int N, class Real>
struct NodeKernel {
    const SplineField2D<Real>* field;
    const SplineField2D<Real>* property; // null: nodes only
    GridNode<Real>** out;
    // Written whenever property is set, so the two must be null or non-null together.
    Real** values;
    const NodeTables<N>* tables;
    int32_t a;
    double inverseA;

    void operator()(int32_t begin, int32_t stop) const
    {
        const SplineField2D<Real>& f = *field;
        const int32_t row0 = f.cellLo.row, col0 = f.cellLo.col;
        const int32_t nR = f.cellHi.row - row0, nC = f.cellHi.col - col0;
        for (int32_t k = begin; k < stop; ++k) {
            // Cells are numbered row by row: with nC = 5, k = 13 is relative row 2, column 3.
            const int32_t ri = k / nC, rj = k % nC; // relative cell
            const int32_t ci = row0 + ri, cj = col0 + rj;
            double c[N][N], pc[N][N];
            // Coefficient tables start at the window's corner, hence the relative indices. The
            // last cell reads up to row nR + N - 2, exactly the final row that RequireSplineField
            // guarantees.
            LoadBlock<N>(f.coefficients.rows, ri, rj, c);
            if (property)
                LoadBlock<N>(property->coefficients.rows, ri, rj, pc);
            // A cell leaves its far edge to its neighbour, and only the last cell writes it. With
            // a = 4 and two cells, the first fills nodes 0 to 3 and the second 4 to 8, so no node
            // has two writers.
            const int32_t lastV = ri == nR - 1 ? a : a - 1;
            const int32_t lastU = rj == nC - 1 ? a : a - 1;
            for (int32_t sv = 0; sv <= lastV; ++sv) {
                const double* Vv = tables->values.Row(sv, N);
                const double* Sv = tables->slopes.Row(sv, N);
                const int32_t i = sv + a * ri;
                // Unlike the table index i, the coordinate counts from the grid's origin, because
                // the metric maps absolute positions. With a = 4, ci = 10 and sv = 2 it is 42 / 4
                // = 10.5.
                const double v = double(sv + a * ci) * inverseA;
                for (int32_t su = 0; su <= lastU; ++su) {
                    const double* Vu = tables->values.Row(su, N);
                    const int32_t j = su + a * rj;
                    const double u = double(su + a * cj) * inverseA;
                    out[i][j] = Node<N, Real>(*f.metric, c, Vv, Sv, Vu, tables->slopes.Row(su, N), u, v);
                    if (property)
                        values[i][j] = Real(Combine<N>(pc, Vv, Vu));
                }
            }
        }
    }
};

template <int N, class Real>
Table2D<GridNode<Real>>& Sample(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out, ThreadPool& pool,
                                Table2D<Real>* values, int32_t a, const SplineField2D<Real>* property,
                                StageProgress& progress, double lo, double hi)
{
    CheckSubCellRatio(a);
    RequireSplineField<N>(field);
    // The kernel applies one relative cell index and one set of weights to both fields, so their
    // windows must be identical. World positions come from the relief's metric alone.
    if (property) {
        RequireSplineField<N>(*property);
        if (!(property->cellLo == field.cellLo) || !(property->cellHi == field.cellHi))
            throw KVS::EParam();
    }
    const NodeTables<N> tables(a);
    const int32_t nR = field.cellHi.row - field.cellLo.row, nC = field.cellHi.col - field.cellLo.col;
    // Adjacent cells share their border nodes: 5 cells with a = 4 need 21 nodes, not 25. An
    // overflow here throws before the caller's values table is touched.
    const int32_t cols = NodeCount(nC, a), rows = NodeCount(nR, a);
    if (values) {
        // The old table goes before the new one is allocated, so a failed allocation leaves values
        // empty. Once the counts are set the caller owns the new table, even if the job later
        // fails or is cancelled.
        FreeNodeTable(*values);
        values->rows = AllocTable2D<Real>(rows, cols);
        values->rowCount = rows;
        values->colCount = cols;
    }
    out = Table2D<GridNode<Real>>{};
    OwnedTable2D<GridNode<Real>> nodes(AllocTable2D<GridNode<Real>>(rows, cols), rows, cols);
    const int32_t cells = WindowCellCount(field.cellLo, field.cellHi);
    // The kernel points at locals of this function, so the job must be finished before they go out
    // of scope.
    const NodeKernel<N, Real> kernel{&field, property, nodes.rows, values ? values->rows : nullptr, &tables, a,
                                     1.0 / double(a)};
    RunCellJob(pool, kernel, cells, progress, lo, hi);
    // A cancel or error thrown by the job skips this line, and out stays empty.
    out = nodes.Release();
    return out;
}

} // namespace

void CheckSubCellRatio(int32_t a)
{
    // The sign test comes first because a remainder by zero is undefined. 4 divides 15360 and
    // passes, while 7 leaves 2 and is refused.
    if (a <= 0 || kFinePerCell % a != 0)
        throw KVS::EParam();
}

int32_t CheckedInc(int32_t a)
{
    int32_t r;
    // A true result signals overflow, and r is then not used.
    if (KVS::IncInt32Checked(&r, a))
        throw KVS::EOverflow();
    return r;
}

template <int Order, class Real>
Table2D<GridNode<Real>>& SampleField2DNodes(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                            ThreadPool& pool, int32_t a, StageProgress& progress, double lo,
                                            double hi)
{
    // The nulls are cast because Real cannot be deduced from a bare nullptr.
    return Sample<Order>(field, out, pool, static_cast<Table2D<Real>*>(nullptr), a,
                         static_cast<const SplineField2D<Real>*>(nullptr), progress, lo, hi);
}

template <int Order, class Real>
Table2D<GridNode<Real>>& SamplePropertyNodes(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                             ThreadPool& pool, Table2D<Real>& values, int32_t a,
                                             const SplineField2D<Real>& property, StageProgress& progress,
                                             double lo, double hi)
{
    return Sample<Order>(field, out, pool, &values, a, &property, progress, lo, hi);
}

// The template bodies are visible only here, so other translation units link against these
// instantiations. Order counts the coefficients per axis, 3 for quadratic and 4 for cubic, and a
// new combination needs its own line.
template Table2D<GridNodeF>& SampleField2DNodes<3, float>(const SplineField2DF&, Table2D<GridNodeF>&, ThreadPool&,
                                                          int32_t, StageProgress&, double, double);
template Table2D<GridNodeD>& SampleField2DNodes<3, double>(const SplineField2DD&, Table2D<GridNodeD>&, ThreadPool&,
                                                           int32_t, StageProgress&, double, double);
template Table2D<GridNodeF>& SampleField2DNodes<4, float>(const SplineField2DF&, Table2D<GridNodeF>&, ThreadPool&,
                                                          int32_t, StageProgress&, double, double);
template Table2D<GridNodeD>& SampleField2DNodes<4, double>(const SplineField2DD&, Table2D<GridNodeD>&, ThreadPool&,
                                                           int32_t, StageProgress&, double, double);
template Table2D<GridNodeF>& SamplePropertyNodes<3, float>(const SplineField2DF&, Table2D<GridNodeF>&, ThreadPool&,
                                                           Table2D<float>&, int32_t, const SplineField2DF&,
                                                           StageProgress&, double, double);
template Table2D<GridNodeD>& SamplePropertyNodes<3, double>(const SplineField2DD&, Table2D<GridNodeD>&, ThreadPool&,
                                                            Table2D<double>&, int32_t, const SplineField2DD&,
                                                            StageProgress&, double, double);
template Table2D<GridNodeF>& SamplePropertyNodes<4, float>(const SplineField2DF&, Table2D<GridNodeF>&, ThreadPool&,
                                                           Table2D<float>&, int32_t, const SplineField2DF&,
                                                           StageProgress&, double, double);
template Table2D<GridNodeD>& SamplePropertyNodes<4, double>(const SplineField2DD&, Table2D<GridNodeD>&, ThreadPool&,
                                                            Table2D<double>&, int32_t, const SplineField2DD&,
                                                            StageProgress&, double, double);
