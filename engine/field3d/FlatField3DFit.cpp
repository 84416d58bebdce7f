/*
 * Fits a smoothing B-spline field over a flat box of cells, from input check to solved
 * coefficients. BuildField3D drives the sequence and owns the cleanup; FitInto works on the
 * half-built result and reads its metric and cell box, so both must be set before it runs.
 * Smoothing terms and the points of the input's layers are added to one linear system, and the
 * solver the input names comes last. Order 3 selects the quadratic spline and 4 the cubic.
 */
#include "engine/field3d/FlatField3DFit.h"

#include <algorithm>

#include "engine/spline/Containers.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/TaskInputChecks.h"
#include "engine/field2d/CurvatureGuard.h"
#include "engine/field3d/LeastSquares3D.h"
#include "engine/field3d/SolverChoice3D.h"

namespace {

void CheckInput(const FlatField3DInputF& input) { CheckFlatField3DInputF(input); }
void CheckInput(const FlatField3DInputD& input) { CheckFlatField3DInputD(input); }

// The fit's smoothing factors: scale, value, gradient, curvature.
template <class Real>
constexpr Real kFitFactors[4] = {Real(1), Real(0), Real(1), Real(1)};

// FitInto sizes its system at cells + K coefficients per axis, so this count has to come to the
// same number: 10 cells need 12 for Order 3 and 13 for Order 4.
template <int Order>
int32_t CoefficientCount(int32_t cells)
{
    if constexpr (Order == 3)
        return CoefficientCountQuad(0, cells);
    else
        return CoefficientCountCubic(0, cells);
}

template <int Order, class Real>
void FitInto(SplineField3D<Real>& result, ThreadPool& pool, const Flat3DInputOf<Real>& in, StageProgress& progress,
             double lo, double hi)
{
    // The stencil first: its refusals (all-zero weights, steps) come before
    // the system is allocated.
    SmoothingStencil3D<Order> stencil;
    const Real* f = kFitFactors<Real>;
    CellSmoothingStencil3D<Order, Real>(stencil, &in.weights.ws, f[0], f[1], f[2], f[3],
                                        result.metric->horizontalStep, result.metric->verticalStep);
    // As the flat fit: no step at which the curvature drowns the data.
    RequireResolvableCurvature3D(stencil.termWeights, result.metric->horizontalStep, result.metric->verticalStep,
                                 double(in.weights.wp));

    constexpr int K = Order - 1;
    const CellTriple cellLo = result.cellLow, cellHi = result.cellHigh;
    const CellTriple coefHi{cellHi.z + K, cellHi.y + K, cellHi.x + K};
    FieldSystem3D<Order, Real> system(cellLo, cellHi, cellLo, coefHi);
    // Both contributions must be in the system before the solve. Assembly is handed just lo, which
    // leaves the stretch up to hi to the solver.
    AddSmoothingCells3D(system, stencil, &progress, lo);
    const PointMap3D map = PointMapOf(*result.metric);
    for (const auto& layer : in.pointLayers)
        AddValuePoints3D(system, map, double(in.weights.wp), layer.items, layer.count, &progress, lo);
    SolveField3DByKind(system, in.solver, in.useAvx, pool, CoefficientTable3D<Real>{result.coefficients}, progress,
                       lo, hi);
}

} // namespace

template <class Real>
void SplineField3D<Real>::Destroy(SplineField3D& field) noexcept
{
    // The table is freed by its counts, so the reset to an empty field has to come last.
    FreeTable3DOf(field.coefficients, field.countZ, field.countY);
    GridMetric3D::Release(field.metric);
    field = SplineField3D{};
}

template <class Real>
Real CoveringHorizontalStep(const Flat3DInputOf<Real>& in)
{
    const auto& n = in.cellCounts;
    // The counts are tested before they divide. Below, !(h > 0) refuses a NaN extent along with
    // zero and negative ones.
    if (n.nz < 1 || n.ny < 1 || n.nx < 1)
        throw GTSR::GRID::EInvalidMetric();
    const Real hx = (in.highCorner.x - in.lowCorner.x) / Real(n.nx);
    const Real hy = (in.highCorner.y - in.lowCorner.y) / Real(n.ny);
    if (!(hx > 0) || !(hy > 0))
        throw GTSR::GRID::EInvalidMetric();
    // A box 100 by 60 with 10 by 10 cells has hx = 10 and hy = 6 and gets step 10, so its ten y
    // steps span 100 and run past the far y face.
    return std::max(hx, hy);
}

template <class Real>
GridMetric3D* FieldMetric3D(const Flat3DInputOf<Real>& in)
{
    // Must stay ahead of the division below: this call refuses nz below 1, and a floating division
    // by zero would give an infinite step that passes the v > 0 test.
    const Real h = CoveringHorizontalStep<Real>(in);
    const Real v = (in.highCorner.z - in.lowCorner.z) / Real(in.cellCounts.nz);
    if (!(v > 0))
        throw GTSR::GRID::EInvalidMetric();
    const auto& o = in.lowCorner;
    if constexpr (std::is_same_v<Real, float>)
        return GridMetric3D::CreateF({o.x, o.y, o.z}, h, v, in.angle);
    else
        return GridMetric3D::CreateD({o.x, o.y, o.z}, h, v, in.angle);
}

template <int Order, class Real>
SplineField3D<Real>& BuildField3D(SplineField3D<Real>& result, ThreadPool& pool, const Flat3DInputOf<Real>& in,
                                  StageProgress& progress, double lo, double hi)
{
    // Emptying comes before the check, so a refused input also leaves an empty field. The metric
    // is created outside the try block because the result holds nothing yet if that throws.
    SplineField3D<Real>::Destroy(result);
    CheckInput(in);
    const auto& n = in.cellCounts;
    result.metric = FieldMetric3D<Real>(in);
    try {
        result.cellHigh = CellTriple{n.nz, n.ny, n.nx};
        result.countZ = CoefficientCount<Order>(n.nz);
        result.countY = CoefficientCount<Order>(n.ny);
        result.countX = CoefficientCount<Order>(n.nx);
        result.coefficients = AllocTable3D<Real>(result.countZ, result.countY, result.countX);
        for (int32_t z = 0; z < result.countZ; ++z)
            for (int32_t y = 0; y < result.countY; ++y)
                std::fill_n(result.coefficients[z][y], result.countX, Real(0));
        FitInto<Order, Real>(result, pool, in, progress, lo, hi);
    } catch (...) {
        // Gives back what was built so far, the metric reference included, before the same
        // exception goes on to the caller.
        SplineField3D<Real>::Destroy(result);
        throw;
    }
    return result;
}

template struct SplineField3D<float>;
template struct SplineField3D<double>;
template float CoveringHorizontalStep<float>(const FlatField3DInputF&);
template double CoveringHorizontalStep<double>(const FlatField3DInputD&);
template GridMetric3D* FieldMetric3D<float>(const FlatField3DInputF&);
template GridMetric3D* FieldMetric3D<double>(const FlatField3DInputD&);
template SplineField3DF& BuildField3D<3, float>(SplineField3DF&, ThreadPool&, const FlatField3DInputF&, StageProgress&,
                                                double, double);
template SplineField3DD& BuildField3D<3, double>(SplineField3DD&, ThreadPool&, const FlatField3DInputD&,
                                                 StageProgress&, double, double);
template SplineField3DF& BuildField3D<4, float>(SplineField3DF&, ThreadPool&, const FlatField3DInputF&, StageProgress&,
                                                double, double);
template SplineField3DD& BuildField3D<4, double>(SplineField3DD&, ThreadPool&, const FlatField3DInputD&,
                                                 StageProgress&, double, double);
