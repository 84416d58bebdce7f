// The pieces of the node samplers that the flat field's (NodeSampling.cpp)
// and the stochastic field's (ProcessSampling.cpp) share: the field check,
// the weight tables at the nodes, the node record of one block of
// coefficients and the cell job on the pool.
#pragma once

#include <cstdint>

#include "base/CheckedArith.h"
#include "base/ThreadPool.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/NodeSampling.h"
#include "engine/solver/ProgressJob.h"

namespace nodegrid {

// A field whose coefficient table has the coefficient count of its window.
template <int N, class Real>
void RequireSplineField(const SplineField2D<Real>& field)
{
    if (field.IsEmpty() || !field.coefficients.rows || field.cellHi.row <= field.cellLo.row ||
        field.cellHi.col <= field.cellLo.col ||
        field.coefficients.rowCount != field.cellHi.row - field.cellLo.row + N - 1 ||
        field.coefficients.colCount != field.cellHi.col - field.cellLo.col + N - 1)
        throw KVS::EParam();
}

template <int N>
struct NodeTables {
    BasisTable values, slopes;
    explicit NodeTables(int32_t a)
    {
        if constexpr (N == 3) {
            BasisTable::QuadValuesAtNodes(values, a);
            BasisTable::QuadSlopesAtNodes(slopes, a);
        } else {
            BasisTable::CubicValuesAtNodes(values, a);
            BasisTable::CubicSlopesAtNodes(slopes, a);
        }
    }
};

// (cells) a + 1 on one axis.
inline int32_t NodeCount(int32_t cells, int32_t a)
{
    int32_t product;
    if (KVS::MulInt32Checked(&product, cells, a))
        throw KVS::EOverflow();
    return CheckedInc(product);
}

template <int N, class Real>
void LoadBlock(Real* const* grid, int32_t i, int32_t j, double (&c)[N][N]) noexcept
{
    for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q)
            c[p][q] = static_cast<double>(grid[i + p][j + q]);
}

template <int N>
double Combine(const double (&c)[N][N], const double* wv, const double* wu) noexcept
{
    double z = 0.0;
    for (int p = 0; p < N; ++p) {
        double inner = 0.0;
        for (int q = 0; q < N; ++q)
            inner += wu[q] * c[p][q];
        z += wv[p] * inner;
    }
    return z;
}

// The node record at grid point (u, v) of a block: value and upward normal.
template <int N, class Real>
GridNode<Real> Node(const GridMetric2D& metric, const double (&c)[N][N], const double* Vv, const double* Sv,
                    const double* Vu, const double* Su, double u, double v) noexcept
{
    double z = 0.0, zv = 0.0, zu = 0.0;
    for (int p = 0; p < N; ++p) {
        double valueU = 0.0, slopeU = 0.0;
        for (int q = 0; q < N; ++q) {
            valueU += c[p][q] * Vu[q];
            slopeU += c[p][q] * Su[q];
        }
        z += Vv[p] * valueU;
        zv += Sv[p] * valueU;
        zu += Vv[p] * slopeU;
    }
    const double pm = metric.toGrid[0], qm = metric.toGrid[1];
    const double dzdx = pm * zu - qm * zv, dzdy = qm * zu + pm * zv;
    double x, y;
    metric.GridToWorld(u, v, x, y);
    return GridNode<Real>{Real(x), Real(y), Real(z), Real(-dzdx), Real(-dzdy), Real(1)};
}

// kernel(begin, stop) over the cells [0, cells) on the pool, reporting from
// lo to hi.
template <class Kernel>
void RunCellJob(ThreadPool& pool, const Kernel& kernel, int32_t cells, StageProgress& progress, double lo, double hi)
{
    try {
        RunProgressJob(pool, kernel, IndexRange{0, cells}, progress, lo, hi, kEngineChunk);
    } catch (const KVS::Exception& e) {
        // The pool hands a cancel back as its bare code.
        if (e.code == GTSR::Exeptions::kCodeAborted)
            throw GTSR::Exeptions::EAborted();
        throw;
    }
}

} // namespace nodegrid
