/*
 * Samples and evaluates fitted stochastic fields by combining, for each window cell, an N x N
 * block of coefficients with basis weights along the two axes. The node samplers take their
 * weights from tables indexed by the position inside the cell, while the point evaluation computes
 * them for its clamped point. One realisation is sampled on the calling thread; the relief and all
 * realisations together are sampled by a cell kernel run on the pool. Grids are checked against
 * the window first, because block loads index them from the window's lower corner.
 */
#include "engine/process/ProcessSampling.h"

#include <cmath>

#include "base/CheckedArith.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/NodeSamplingKernels.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"

namespace {

using namespace nodegrid;

// Every grid of the field has the coefficient count of its window.
template <int N, class Real>
void RequireProcessField(const ProcessField2D<Real>& field)
{
    if (field.IsEmpty() || field.hi.row <= field.lo.row || field.hi.col <= field.lo.col ||
        field.realizations.count < 0 || (field.realizations.count > 0 && !field.realizations.items))
        throw KVS::EParam();
    // An N-wide block starting at the last cell, nR - 1, ends at coefficient nR + N - 2, which is
    // the last index of the R required here. A window of 10 x 20 cells with N = 3 needs grids of
    // 12 x 22.
    const int32_t R = field.hi.row - field.lo.row + N - 1, C = field.hi.col - field.lo.col + N - 1;
    for (int32_t r = 0; r < field.realizations.count; ++r) {
        const SharedTable2D<Real>& grid = field.realizations.items[r];
        if (!grid.rows || grid.rowCount != R || grid.colCount != C)
            throw KVS::EParam();
    }
}

template <int N, class Real>
Table2D<GridNode<Real>>& SampleOne(const ProcessField2D<Real>& field, Table2D<GridNode<Real>>& out, int32_t r,
                                   int32_t a)
{
    // The ratio is checked before the old table is freed, so a bad ratio changes nothing. The
    // checks after the free leave an empty table when they throw.
    CheckSubCellRatio(a);
    FreeNodeTable(out);
    RequireProcessField<N>(field);
    if (r < 0 || r >= field.realizations.count)
        throw KVS::EParam();
    // Node positions inside a cell repeat from cell to cell and are the same on both axes, so one
    // set of weights for sub-nodes 0 to a serves the whole window.
    const NodeTables<N> tables(a);
    const int32_t nR = field.hi.row - field.lo.row, nC = field.hi.col - field.lo.col;
    const int32_t rows = NodeCount(nR, a), cols = NodeCount(nC, a);
    GridNode<Real>** nodes = AllocTable2D<GridNode<Real>>(rows, cols);
    Real* const* grid = field.realizations.items[r].rows;
    const double inverseA = 1.0 / double(a);
    for (int32_t ri = 0; ri < nR; ++ri) {
        for (int32_t rj = 0; rj < nC; ++rj) {
            double c[N][N];
            LoadBlock<N>(grid, ri, rj, c);
            // A node shared by two cells is written by the higher one; only the last cell of an
            // axis writes its closing edge. With two cells and a = 4, the first fills nodes 0 to 3
            // and the second 4 to 8.
            const int32_t lastV = ri == nR - 1 ? a : a - 1, lastU = rj == nC - 1 ? a : a - 1;
            for (int32_t k = 0; k <= lastV; ++k) {
                // The node's index from the grid origin is formed in integers and scaled once, so
                // no error builds up along the axis. With lo.row = 2, ri = 1, a = 4 and k = 3 this
                // is 15 * 0.25 = 3.75.
                const double v = double(k + (field.lo.row + ri) * a) * inverseA;
                for (int32_t m = 0; m <= lastU; ++m) {
                    const double u = double(m + (field.lo.col + rj) * a) * inverseA;
                    nodes[k + a * ri][m + a * rj] = Node<N, Real>(*field.metric, c, tables.values.Row(k, N),
                                                                  tables.slopes.Row(k, N), tables.values.Row(m, N),
                                                                  tables.slopes.Row(m, N), u, v);
                }
            }
        }
    }
    // The table is handed over once every node is filled.
    out.rows = nodes;
    out.rowCount = rows;
    out.colCount = cols;
    return out;
}

// A comparison that fails (NaN) keeps the bound.
double ClampToAxis(double x, int32_t lo, int32_t hi) noexcept
{
    const double low = double(lo), high = double(hi);
    // NaN fails this test and becomes low, so the next line and the later cast to an integer see
    // an ordinary number. Positive infinity passes here and is cut to high below.
    x = x >= low ? x : low;
    x = x <= high ? x : high;
    return x;
}

// floor, not truncation: in a window below the origin the point's own cell.
int32_t CellOnAxis(double x, int32_t hi) noexcept
{
    // Takes an x already clamped to the axis, since the cast needs a value that fits int32. For a
    // window [-3, 2), -1.5 gives cell -2, where truncation would give -1. The upper bound 2 itself
    // gives cell 1, the last one.
    const int32_t k = static_cast<int32_t>(std::floor(x));
    return k < hi - 1 ? k : hi - 1;
}

template <int N, class Real, class Point>
KVS::Array<Real>& EvaluateAll(const ProcessField2D<Real>& field, KVS::Array<Real>& out, Point point)
{
    // The old block goes first and the array is emptied at once, so a throw from any later step
    // leaves no dangling pointer in it.
    KVS::MemFree(out.items);
    out = KVS::Array<Real>{};
    RequireProcessField<N>(field);
    double u, v;
    field.metric->WorldToGrid(double(point.x), double(point.y), u, v);
    // v runs along rows and u along columns, so each is clamped to its own axis of the window.
    v = ClampToAxis(v, field.lo.row, field.hi.row);
    u = ClampToAxis(u, field.lo.col, field.hi.col);
    const int32_t i = CellOnAxis(v, field.hi.row), j = CellOnAxis(u, field.hi.col);
    double A[N], B[N];
    // The point lies at the same place in every realisation, so the weights are computed once,
    // before the loop. The local coordinate runs from 0 to 1 and reaches 1 only on the window's
    // upper edge, where the cell was held back to the last one.
    BSplineWeights::Values<N>(v - i, A);
    BSplineWeights::Values<N>(u - j, B);
    const int32_t count = field.realizations.count;
    if (count == 0)
        return out;
    CheckedBlockBytes(count, sizeof(Real));
    Real* values = static_cast<Real*>(KVS::MemAllocArray(size_t(count), sizeof(Real)));
    for (int32_t r = 0; r < count; ++r) {
        double c[N][N];
        // Cells are numbered from the grid origin but coefficients from the window corner. With
        // lo.row = -3, cell -2 starts at coefficient row 1.
        LoadBlock<N>(field.realizations.items[r].rows, i - field.lo.row, j - field.lo.col, c);
        if constexpr (N == 4)
            values[r] = static_cast<Real>(EvalBicubicPatch(c, A, B));
        else
            values[r] = static_cast<Real>(Combine<N>(c, A, B));
    }
    // The array receives the block and its count together after the loop, so it is never seen half
    // filled.
    out.items = values;
    out.count = count;
    return out;
}

// Everything the cell kernel reads; shared by the workers, written by none.
template <int N, class Real>
struct StochasticKernel {
    // The pointers are borrowed: the weight tables belong to the sampling call that starts the job
    // and must outlive it.
    const SplineField2D<Real>* field;
    const ProcessField2D<Real>* process;
    GridNode<Real>** out;
    Real*** realizations;
    const NodeTables<N>* tables;
    int32_t a;
    double inverseA;

    // Handles the flat cell range [begin, stop). Each node belongs to one cell, so workers with
    // separate ranges write separate nodes and need no lock.
    void operator()(int32_t begin, int32_t stop) const
    {
        const SplineField2D<Real>& f = *field;
        const int32_t row0 = f.cellLo.row, col0 = f.cellLo.col;
        const int32_t nR = f.cellHi.row - row0, nC = f.cellHi.col - col0;
        const int32_t count = process->realizations.count;
        for (int32_t k = begin; k < stop; ++k) {
            // Cells are numbered row by row: with 20 columns, cell 45 is row 2, column 5.
            const int32_t ri = k / nC, rj = k % nC;
            double c[N][N];
            LoadBlock<N>(f.coefficients.rows, ri, rj, c);
            const int32_t lastV = ri == nR - 1 ? a : a - 1, lastU = rj == nC - 1 ? a : a - 1;
            for (int32_t sv = 0; sv <= lastV; ++sv) {
                const double v = double(sv + a * (row0 + ri)) * inverseA;
                for (int32_t su = 0; su <= lastU; ++su) {
                    const double u = double(su + a * (col0 + rj)) * inverseA;
                    out[sv + a * ri][su + a * rj] =
                        Node<N, Real>(*f.metric, c, tables->values.Row(sv, N), tables->slopes.Row(sv, N),
                                      tables->values.Row(su, N), tables->slopes.Row(su, N), u, v);
                }
            }
            // The same ri and rj index the realisation grids because both fields cover the same
            // window, which is checked before the job starts. Realisations store the bare value,
            // without the slope weights used for the relief.
            for (int32_t s = 0; s < count; ++s) {
                double b[N][N];
                LoadBlock<N>(process->realizations.items[s].rows, ri, rj, b);
                for (int32_t sv = 0; sv <= lastV; ++sv)
                    for (int32_t su = 0; su <= lastU; ++su)
                        realizations[s][sv + a * ri][su + a * rj] =
                            Real(Combine<N>(b, tables->values.Row(sv, N), tables->values.Row(su, N)));
            }
        }
    }
};

template <int N, class Real>
Table2D<GridNode<Real>>& SampleStochastic(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                          ThreadPool& pool, RealizationTable<Real>& realizations, int32_t a,
                                          const ProcessField2D<Real>& process, StageProgress& progress, double lo,
                                          double hi)
{
    CheckSubCellRatio(a);
    RequireSplineField<N>(field);
    RequireProcessField<N>(process);
    // The kernel uses one cell index for both fields, so equal sizes are not enough; the corners
    // must match too.
    if (!(process.lo == field.cellLo) || !(process.hi == field.cellHi))
        throw KVS::EParam();
    const NodeTables<N> tables(a);
    const int32_t nR = field.cellHi.row - field.cellLo.row, nC = field.cellHi.col - field.cellLo.col;
    const int32_t cols = NodeCount(nC, a), rows = NodeCount(nR, a);
    const int32_t count = process.realizations.count;

    // Freeing also zeroes the sizes. Without realisations they stay zero, and the test below then
    // returns before any node table or job is made.
    FreeRealizationTable(realizations);
    if (count > 0) {
        realizations.tables = AllocTable3D<Real>(count, rows, cols);
        realizations.count = count;
        realizations.rowCount = rows;
        realizations.colCount = cols;
    }
    out = Table2D<GridNode<Real>>{};
    if (realizations.rowCount == 0 || realizations.colCount == 0)
        return out;
    // The guard holds the node table while the job runs, so a job that throws frees it and leaves
    // out empty. The realisation tables already belong to the caller's record by then.
    OwnedTable2D<GridNode<Real>> nodes(AllocTable2D<GridNode<Real>>(rows, cols), rows, cols);
    const int32_t cells = WindowCellCount(field.cellLo, field.cellHi);
    // The values are matched to the kernel's fields by position, so this list must follow their
    // declaration order.
    const StochasticKernel<N, Real> kernel{&field, &process, nodes.rows, realizations.tables, &tables, a,
                                           1.0 / double(a)};
    RunCellJob(pool, kernel, cells, progress, lo, hi);
    out = nodes.Release();
    return out;
}

} // namespace

// Summing each patch row first takes 20 multiplications instead of 32 for sixteen separate triple
// products. With a and b both (0, 1, 0, 0) the result is patch[1][1].
double EvalBicubicPatch(const double (&patch)[4][4], const double (&a)[4], const double (&b)[4]) noexcept
{
    double z = 0.0;
    for (int p = 0; p < 4; ++p) {
        double inner = 0.0;
        for (int q = 0; q < 4; ++q)
            inner += b[q] * patch[p][q];
        z += a[p] * inner;
    }
    return z;
}

template <int Order, class Real>
Table2D<GridNode<Real>>& SampleProcessFieldNodes(const ProcessField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                                 int32_t r, int32_t a)
{
    return SampleOne<Order>(field, out, r, a);
}

template <int Order, class Real>
KVS::Array<Real>& EvaluateProcessField(const ProcessField2D<Real>& field, KVS::Array<Real>& out,
                                       WorldPointOf<Real> point)
{
    return EvaluateAll<Order>(field, out, point);
}

template <int Order, class Real>
Table2D<GridNode<Real>>& SampleStochasticPropertyNodes(const SplineField2D<Real>& field, Table2D<GridNode<Real>>& out,
                                                       ThreadPool& pool, RealizationTable<Real>& realizations,
                                                       int32_t a, const ProcessField2D<Real>& process,
                                                       StageProgress& progress, double lo, double hi)
{
    return SampleStochastic<Order>(field, out, pool, realizations, a, process, progress, lo, hi);
}

// The header only declares these templates, so its Quad and Cubic names link against the
// instantiations here: orders 3 and 4, each in float and double. Another order or real type needs
// its own lines.
template Table2D<GridNodeF>& SampleProcessFieldNodes<3, float>(const ProcessField2DF&, Table2D<GridNodeF>&, int32_t,
                                                               int32_t);
template Table2D<GridNodeD>& SampleProcessFieldNodes<3, double>(const ProcessField2DD&, Table2D<GridNodeD>&,
                                                                int32_t, int32_t);
template Table2D<GridNodeF>& SampleProcessFieldNodes<4, float>(const ProcessField2DF&, Table2D<GridNodeF>&, int32_t,
                                                               int32_t);
template Table2D<GridNodeD>& SampleProcessFieldNodes<4, double>(const ProcessField2DD&, Table2D<GridNodeD>&,
                                                                int32_t, int32_t);
template KVS::Array<float>& EvaluateProcessField<3, float>(const ProcessField2DF&, KVS::Array<float>&, WorldPointF);
template KVS::Array<double>& EvaluateProcessField<3, double>(const ProcessField2DD&, KVS::Array<double>&,
                                                             WorldPointD);
template KVS::Array<float>& EvaluateProcessField<4, float>(const ProcessField2DF&, KVS::Array<float>&, WorldPointF);
template KVS::Array<double>& EvaluateProcessField<4, double>(const ProcessField2DD&, KVS::Array<double>&,
                                                             WorldPointD);
template Table2D<GridNodeF>& SampleStochasticPropertyNodes<3, float>(const SplineField2DF&, Table2D<GridNodeF>&,
                                                                     ThreadPool&, RealizationTable<float>&, int32_t,
                                                                     const ProcessField2DF&, StageProgress&, double,
                                                                     double);
template Table2D<GridNodeD>& SampleStochasticPropertyNodes<3, double>(const SplineField2DD&, Table2D<GridNodeD>&,
                                                                      ThreadPool&, RealizationTable<double>&,
                                                                      int32_t, const ProcessField2DD&,
                                                                      StageProgress&, double, double);
template Table2D<GridNodeF>& SampleStochasticPropertyNodes<4, float>(const SplineField2DF&, Table2D<GridNodeF>&,
                                                                     ThreadPool&, RealizationTable<float>&, int32_t,
                                                                     const ProcessField2DF&, StageProgress&, double,
                                                                     double);
template Table2D<GridNodeD>& SampleStochasticPropertyNodes<4, double>(const SplineField2DD&, Table2D<GridNodeD>&,
                                                                      ThreadPool&, RealizationTable<double>&,
                                                                      int32_t, const ProcessField2DD&,
                                                                      StageProgress&, double, double);
