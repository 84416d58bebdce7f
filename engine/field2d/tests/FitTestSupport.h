// Shared pieces of the fit tests: input records built over vectors, the
// dense reference solver behind the factory interface, and the order and
// precision twins of the fit and the evaluators as templates.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/spline/FieldEvaluation.h"
#include "engine/field2d/FlatField2DFit.h"
#include "engine/solver/tests/DenseReferenceSolver.h"

namespace FitTest {

inline KVS::Owned<TreeSolver> NewDenseSolver(ThreadPool&, int32_t) { return KVS::MakeOwned<DenseReferenceSolver>(); }
inline constexpr TreeSolverFactories kDenseSolvers{&NewDenseSolver, &NewDenseSolver};

template <class Real>
using Input = FlatInputOf<Real>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// An input record whose layers point into the vectors; the record is
// rebuilt by Record() after the vectors change.
template <class Real>
struct InputBuilder {
    Input<Real> record{};
    std::vector<ValuePointT<Real>> values;
    std::vector<NormalPointT<Real>> normals;
    std::vector<PointLimitT<Real>> pointLimits;
    std::vector<AreaLimitT<Real>> areaLimits;
    std::vector<KVS::Array<ValuePointT<Real>>> valueLayers;
    std::vector<KVS::Array<NormalPointT<Real>>> normalLayers;
    std::vector<KVS::Array<PointLimitT<Real>>> limitLayers;

    InputBuilder(CellPair lo = {-1, 2}, CellPair hi = {3, 6})
    {
        record.origin.x = Real(10);
        record.origin.y = Real(-4);
        record.cellStep = Real(2.5);
        record.angle = Real(30);
        record.windowLow = lo;
        record.windowHigh = hi;
        record.weights = {Real(1), Real(1), Real(1), Real(1)};
        record.anisotropy = {Real(1), Real(0)};
        record.lowerBound = -std::numeric_limits<Real>::infinity();
        record.upperBound = std::numeric_limits<Real>::infinity();
        record.constraintPrecision = Real(1e-6);
        record.cutExcess = 0;
        record.useAvx = 0;
    }

    template <class T>
    static KVS::DynArray<T> View(std::vector<T>& v)
    {
        return KVS::DynArray<T>{v.empty() ? nullptr : v.data(), int32_t(v.size()), int32_t(v.size())};
    }

    const Input<Real>& Record()
    {
        valueLayers.assign(values.empty() ? 0 : 1, KVS::Array<ValuePointT<Real>>{values.data(), int32_t(values.size())});
        normalLayers.assign(normals.empty() ? 0 : 1,
                            KVS::Array<NormalPointT<Real>>{normals.data(), int32_t(normals.size())});
        limitLayers.assign(pointLimits.empty() ? 0 : 1,
                           KVS::Array<PointLimitT<Real>>{pointLimits.data(), int32_t(pointLimits.size())});
        record.valueLayers = View(valueLayers);
        record.normalLayers = View(normalLayers);
        record.pointLimitLayers = View(limitLayers);
        record.areaLimits = View(areaLimits);
        record.areaIntegrals = {};
        return record;
    }

    // World position of grid point (u, v) of this record's metric.
    void World(double u, double v, double& x, double& y) const
    {
        GridMetric2DRef m(GridMetric2D::CreateD({double(record.origin.x), double(record.origin.y)},
                                                double(record.cellStep), double(record.angle)));
        m->GridToWorld(u, v, x, y);
    }
};

template <int N, class Real>
SplineField2D<Real>& Fit(SplineField2D<Real>& result, ThreadPool& pool, const Input<Real>& input,
                         const Table2D<SlopePair<Real>>& slopes, StageProgress& progress,
                         const TreeSolverFactories& solvers = kDenseSolvers,
                         int32_t passLimit = kDefaultLimitPassLimit)
{
    return FitField2D<N, Real>(result, pool, input, slopes, progress, 0, 490, solvers, passLimit);
}

template <int N, class Real>
double Evaluate(const SplineField2D<Real>& field, double x, double y)
{
    return EvaluateField2D<N, Real>(field, {Real(x), Real(y)});
}

// Rounding of the task's precision, relative to a value of size `scale`.
template <class Real>
double Rounding(double scale)
{
    return (std::is_same_v<Real, float> ? 2e-5 : 1e-10) * std::fmax(1.0, std::fabs(scale));
}

} // namespace FitTest
