#include "engine/NodeSampling.h"

#include "base/CheckedArith.h"
#include "engine/BasisTable.h"
#include "engine/EngineExceptions.h"
#include "engine/ProgressJob.h"

namespace {

template <int N, class Real>
void RequireField(const SplineField2D<Real>& field)
{
    if (field.IsEmpty() || !field.coefficients.rows || field.cellHi.row <= field.cellLo.row ||
        field.cellHi.col <= field.cellLo.col ||
        field.coefficients.rowCount != field.cellHi.row - field.cellLo.row + N - 1 ||
        field.coefficients.colCount != field.cellHi.col - field.cellLo.col + N - 1)
        throw KVS::EParam();
}

// Everything the cell kernel reads; shared by the workers, written by none.
template <int N, class Real>
struct NodeKernel {
    const SplineField2D<Real>* field;
    const SplineField2D<Real>* property; // null: nodes only
    GridNode<Real>** out;
    Real** values;
    const BasisTable* nodeValues;
    const BasisTable* nodeSlopes;
    int32_t a;
    double inverseA;

    static void Block(const SplineField2D<Real>& f, int32_t i, int32_t j, double (&c)[N][N]) noexcept
    {
        for (int m = 0; m < N; ++m)
            for (int n = 0; n < N; ++n)
                c[m][n] = static_cast<double>(f.coefficients.rows[i + m][j + n]);
    }

    void operator()(int32_t begin, int32_t stop) const
    {
        const SplineField2D<Real>& f = *field;
        const int32_t row0 = f.cellLo.row, col0 = f.cellLo.col;
        const int32_t nR = f.cellHi.row - row0, nC = f.cellHi.col - col0;
        const double p = f.metric->toGrid[0], q = f.metric->toGrid[1];
        for (int32_t k = begin; k < stop; ++k) {
            const int32_t ri = k / nC, rj = k % nC; // relative cell
            const int32_t ci = row0 + ri, cj = col0 + rj;
            double c[N][N], pc[N][N];
            Block(f, ri, rj, c);
            if (property)
                Block(*property, ri, rj, pc);
            const int32_t lastV = ri == nR - 1 ? a : a - 1;
            const int32_t lastU = rj == nC - 1 ? a : a - 1;
            for (int32_t sv = 0; sv <= lastV; ++sv) {
                const double* Vv = nodeValues->Row(sv, N);
                const double* Sv = nodeSlopes->Row(sv, N);
                const int32_t i = sv + a * ri;
                const double v = double(sv + a * ci) * inverseA;
                for (int32_t su = 0; su <= lastU; ++su) {
                    const double* Vu = nodeValues->Row(su, N);
                    const double* Su = nodeSlopes->Row(su, N);
                    const int32_t j = su + a * rj;
                    const double u = double(su + a * cj) * inverseA;
                    double z = 0.0, zv = 0.0, zu = 0.0, pz = 0.0;
                    for (int m = 0; m < N; ++m) {
                        double valueU = 0.0, slopeU = 0.0;
                        for (int n = 0; n < N; ++n) {
                            valueU += c[m][n] * Vu[n];
                            slopeU += c[m][n] * Su[n];
                        }
                        z += Vv[m] * valueU;
                        zv += Sv[m] * valueU;
                        zu += Vv[m] * slopeU;
                    }
                    const double dzdx = p * zu - q * zv, dzdy = q * zu + p * zv;
                    double x, y;
                    f.metric->GridToWorld(u, v, x, y);
                    out[i][j] = GridNode<Real>{Real(x), Real(y), Real(z), Real(-dzdx), Real(-dzdy), Real(1)};
                    if (property) {
                        for (int m = 0; m < N; ++m) {
                            double valueU = 0.0;
                            for (int n = 0; n < N; ++n)
                                valueU += pc[m][n] * Vu[n];
                            pz += Vv[m] * valueU;
                        }
                        values[i][j] = Real(pz);
                    }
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
    RequireField<N>(field);
    if (property) {
        RequireField<N>(*property);
        if (!(property->cellLo == field.cellLo) || !(property->cellHi == field.cellHi))
            throw KVS::EParam();
    }
    BasisTable nodeValues, nodeSlopes;
    if constexpr (N == 3) {
        BasisTable::QuadValuesAtNodes(nodeValues, a);
        BasisTable::QuadSlopesAtNodes(nodeSlopes, a);
    } else {
        BasisTable::CubicValuesAtNodes(nodeValues, a);
        BasisTable::CubicSlopesAtNodes(nodeSlopes, a);
    }
    const int32_t nR = field.cellHi.row - field.cellLo.row, nC = field.cellHi.col - field.cellLo.col;
    int32_t rows, cols;
    if (KVS::MulInt32Checked(&cols, nC, a) || KVS::MulInt32Checked(&rows, nR, a))
        throw KVS::EOverflow();
    cols = CheckedInc(cols);
    rows = CheckedInc(rows);
    if (values) {
        FreeNodeTable(*values);
        values->rows = AllocTable2D<Real>(rows, cols);
        values->rowCount = rows;
        values->colCount = cols;
    }
    out = Table2D<GridNode<Real>>{};
    GridNode<Real>** nodes = AllocTable2D<GridNode<Real>>(rows, cols);
    try {
        const int32_t cells = WindowCellCount(field.cellLo, field.cellHi);
        const NodeKernel<N, Real> kernel{&field,       property,    nodes, values ? values->rows : nullptr,
                                         &nodeValues, &nodeSlopes, a,     1.0 / double(a)};
        try {
            RunProgressJob(pool, kernel, IndexRange{0, cells}, progress, lo, hi, kEngineChunk);
        } catch (const KVS::Exception& e) {
            // The pool hands a cancel back as its bare code.
            if (e.code == GTSR::Exeptions::kCodeAborted)
                throw GTSR::Exeptions::EAborted();
            throw;
        }
    } catch (...) {
        FreeRows(nodes, rows);
        throw;
    }
    out.rows = nodes;
    out.rowCount = rows;
    out.colCount = cols;
    return out;
}

} // namespace

void CheckSubCellRatio(int32_t a)
{
    if (a <= 0 || kFinePerCell % a != 0)
        throw KVS::EParam();
}

int32_t CheckedInc(int32_t a)
{
    int32_t r;
    if (KVS::IncInt32Checked(&r, a))
        throw KVS::EOverflow();
    return r;
}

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
