/*
 * Evaluates a quadratic or cubic spline field, and if asked a second field over the same cells, on
 * a regular grid of nodes with a steps per cell side. The public entry points fix the order and
 * number type and hand on to Sample, which checks its input, builds the basis tables, allocates
 * the output and runs the kernel over the cells on the pool. Workers share the kernel read-only
 * and write straight into the output rows, each node belonging to exactly one cell. The finished
 * node table reaches out only after the job has succeeded.
 */
#include "engine/NodeSampling.h"

#include "base/CheckedArith.h"
#include "engine/NodeSamplingKernels.h"

namespace {

using namespace nodegrid;

// Everything the cell kernel reads; shared by the workers, written by none.
template <int N, class Real>
struct NodeKernel {
    const SplineField2D<Real>* field;
    const SplineField2D<Real>* property; // null: nodes only
    GridNode<Real>** out;
    Real** values;
    const NodeTables<N>* tables;
    // Steps per cell side; a cell touches a + 1 nodes along a side, counting the edge it shares
    // with its neighbour.
    int32_t a;
    double inverseA;

    // Handles the cells [begin, stop), numbered row by row: with nC = 3, k = 7 is relative row 2,
    // column 1. The coefficients are loaded once per cell and serve all its nodes.
    void operator()(int32_t begin, int32_t stop) const
    {
        const SplineField2D<Real>& f = *field;
        const int32_t row0 = f.cellLo.row, col0 = f.cellLo.col;
        const int32_t nR = f.cellHi.row - row0, nC = f.cellHi.col - col0;
        for (int32_t k = begin; k < stop; ++k) {
            const int32_t ri = k / nC, rj = k % nC; // relative cell
            const int32_t ci = row0 + ri, cj = col0 + rj;
            double c[N][N], pc[N][N];
            LoadBlock<N>(f.coefficients.rows, ri, rj, c);
            if (property)
                LoadBlock<N>(property->coefficients.rows, ri, rj, pc);
            // A shared edge is left to the next cell, and only the last cell writes its closing
            // edge, so no two workers write the same node. With a = 4 and nC = 3 the cells write
            // columns 0-3, 4-7 and 8-12.
            const int32_t lastV = ri == nR - 1 ? a : a - 1;
            const int32_t lastU = rj == nC - 1 ? a : a - 1;
            for (int32_t sv = 0; sv <= lastV; ++sv) {
                const double* Vv = tables->values.Row(sv, N);
                const double* Sv = tables->slopes.Row(sv, N);
                const int32_t i = sv + a * ri;
                // The table index counts from the window's corner, the spline parameter from the
                // field's own cell 0. With a = 4, row0 = 10, ri = 2 and sv = 1, i is 9 but v is 49
                // / 4 = 12.25.
                const double v = double(sv + a * ci) * inverseA;
                for (int32_t su = 0; su <= lastU; ++su) {
                    const double* Vu = tables->values.Row(su, N);
                    const int32_t j = su + a * rj;
                    const double u = double(su + a * cj) * inverseA;
                    out[i][j] = Node<N, Real>(*f.metric, c, Vv, Sv, Vu, tables->slopes.Row(su, N), u, v);
                    // pc is filled only under this same test, so the two conditions must stay
                    // alike.
                    if (property)
                        values[i][j] = Real(Combine<N>(pc, Vv, Vu));
                }
            }
        }
    }
};

// N is the number of coefficients per direction, N x N to a cell. values and property must be
// given together or both be null: the kernel tests property alone before it writes through values.
template <int N, class Real>
Table2D<GridNode<Real>>& Sample(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out, ThreadPool& pool,
                                Table2D<Real>* values, int32_t a, const SplineField2D<Real>* property,
                                StageProgress& progress, double lo, double hi)
{
    CheckSubCellRatio(a);
    RequireSplineField<N>(field);
    if (property) {
        RequireSplineField<N>(*property);
        // The kernel reads both coefficient tables with the same relative cell, so the two windows
        // must be equal and not merely of the same size.
        if (!(property->cellLo == field.cellLo) || !(property->cellHi == field.cellHi))
            throw KVS::EParam();
    }
    const NodeTables<N> tables(a);
    const int32_t nR = field.cellHi.row - field.cellLo.row, nC = field.cellHi.col - field.cellLo.col;
    const int32_t cols = NodeCount(nC, a), rows = NodeCount(nR, a);
    if (values) {
        // The old values are released only after every argument check, so a refused call leaves
        // them as they were.
        FreeNodeTable(*values);
        values->rows = AllocTable2D<Real>(rows, cols);
        values->rowCount = rows;
        values->colCount = cols;
    }
    out = Table2D<GridNode<Real>>{};
    GridNode<Real>** nodes = AllocTable2D<GridNode<Real>>(rows, cols);
    try {
        const int32_t cells = WindowCellCount(field.cellLo, field.cellHi);
        // The kernel points at the local basis tables and the caller's fields, so it must not be
        // used after this call returns.
        const NodeKernel<N, Real> kernel{&field, property, nodes, values ? values->rows : nullptr, &tables, a,
                                         1.0 / double(a)};
        RunCellJob(pool, kernel, cells, progress, lo, hi);
    } catch (...) {
        // The nodes still belong to this function here. out was emptied before the allocation and
        // stays empty; values keeps its new table, which the caller owns.
        FreeRows(nodes, rows);
        throw;
    }
    out.rows = nodes;
    out.rowCount = rows;
    out.colCount = cols;
    return out;
}

} // namespace

// The ratio must be a positive divisor of kFinePerCell. Testing the sign first keeps a zero from
// reaching the remainder.
void CheckSubCellRatio(int32_t a)
{
    if (a <= 0 || kFinePerCell % a != 0)
        throw KVS::EParam();
}

// Returns a + 1; INT32_MAX throws EOverflow instead of wrapping to a negative count.
int32_t CheckedInc(int32_t a)
{
    int32_t r;
    if (KVS::IncInt32Checked(&r, a))
        throw KVS::EOverflow();
    return r;
}

// The four entries without a property pass typed null pointers, since Real cannot be deduced from
// a bare nullptr.
Table2D<GridNodeF>& SampleField2DNodesQuadF(const SplineField2DF& field, Table2D<GridNodeF>& out, ThreadPool& pool,
                                            int32_t a, StageProgress& progress, double lo, double hi)
{
    return Sample<3>(field, out, pool, static_cast<Table2D<float>*>(nullptr), a, static_cast<const SplineField2DF*>(nullptr), progress, lo, hi);
}
Table2D<GridNodeD>& SampleField2DNodesQuadD(const SplineField2DD& field, Table2D<GridNodeD>& out, ThreadPool& pool,
                                            int32_t a, StageProgress& progress, double lo, double hi)
{
    return Sample<3>(field, out, pool, static_cast<Table2D<double>*>(nullptr), a, static_cast<const SplineField2DD*>(nullptr), progress, lo, hi);
}
Table2D<GridNodeF>& SampleField2DNodesCubicF(const SplineField2DF& field, Table2D<GridNodeF>& out, ThreadPool& pool,
                                             int32_t a, StageProgress& progress, double lo, double hi)
{
    return Sample<4>(field, out, pool, static_cast<Table2D<float>*>(nullptr), a, static_cast<const SplineField2DF*>(nullptr), progress, lo, hi);
}
Table2D<GridNodeD>& SampleField2DNodesCubicD(const SplineField2DD& field, Table2D<GridNodeD>& out, ThreadPool& pool,
                                             int32_t a, StageProgress& progress, double lo, double hi)
{
    return Sample<4>(field, out, pool, static_cast<Table2D<double>*>(nullptr), a, static_cast<const SplineField2DD*>(nullptr), progress, lo, hi);
}

// The property entries fill two tables of equal shape, so values[i][j] belongs to the node
// out[i][j].
Table2D<GridNodeF>& SamplePropertyNodesQuadF(const SplineField2DF& field, Table2D<GridNodeF>& out, ThreadPool& pool,
                                             Table2D<float>& values, int32_t a, const SplineField2DF& property,
                                             StageProgress& progress, double lo, double hi)
{
    return Sample<3>(field, out, pool, &values, a, &property, progress, lo, hi);
}
Table2D<GridNodeD>& SamplePropertyNodesQuadD(const SplineField2DD& field, Table2D<GridNodeD>& out, ThreadPool& pool,
                                             Table2D<double>& values, int32_t a, const SplineField2DD& property,
                                             StageProgress& progress, double lo, double hi)
{
    return Sample<3>(field, out, pool, &values, a, &property, progress, lo, hi);
}
Table2D<GridNodeF>& SamplePropertyNodesCubicF(const SplineField2DF& field, Table2D<GridNodeF>& out,
                                              ThreadPool& pool, Table2D<float>& values, int32_t a,
                                              const SplineField2DF& property, StageProgress& progress, double lo,
                                              double hi)
{
    return Sample<4>(field, out, pool, &values, a, &property, progress, lo, hi);
}
Table2D<GridNodeD>& SamplePropertyNodesCubicD(const SplineField2DD& field, Table2D<GridNodeD>& out,
                                              ThreadPool& pool, Table2D<double>& values, int32_t a,
                                              const SplineField2DD& property, StageProgress& progress, double lo,
                                              double hi)
{
    return Sample<4>(field, out, pool, &values, a, &property, progress, lo, hi);
}
