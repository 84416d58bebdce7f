/*
 * Fits a quadratic or cubic spline field to value points, normals and area integrals over a window
 * of cells, under optional limits. FitField2D checks the input and creates the field; FitInto then
 * collects the limits, builds the system on the field's coefficient table, adds smoothing and
 * data, and has a solver write the coefficients back. The limits have to be complete before the
 * system is built, because its constructor derives flags and point bounds from them. If the fit
 * fails after the field is created, the field is destroyed again.
 */
#include "engine/field2d/FlatField2DFit.h"

#include <cmath>
#include <memory>

#include "base/Owned.h"
#include "engine/field2d/AreaEquations.h"
#include "engine/field2d/CoefficientSolve.h"
#include "engine/field2d/CurvatureGuard.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/field2d/PointEquations.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/field2d/TaskInputChecks.h"
#include "engine/kernels/VectorKernels.h"

namespace {

// The driver's limit tables and cell points, freed however the fit ends.
struct FitTemporaries {
    // Both tables start empty, and an empty one means no limit on that side. Their cells count
    // from the low corner of the coefficient window.
    Table2D<double> lower{};
    Table2D<double> upper{};
    KVS::DynArray<CellPoint> cellPoints{};
    ~FitTemporaries()
    {
        FreeRows(lower.rows, lower.rowCount);
        FreeRows(upper.rows, upper.rowCount);
        FreeDynArray(cellPoints);
    }
};


// Adds one cell's smoothing terms to the band. The stencil is read through a function of two basis
// indices m and m2 that holds S by reference.
template <int N, class Real>
void AddStencil(BandMatrix2D& band, const SmoothingStencil<N>& S, int32_t i, int32_t j)
{
    AddCellTerms<N, Real>(band, CellPair{i, j}, [&S](int m, int m2) { return S.At(m, m2); }, nullptr);
}

// The fit's smoothing factors: (scale, value, gradient, curvature).
template <class Real>
constexpr Real kFitFactors[4] = {Real(1), Real(0), Real(1), Real(1)};

// Stencil of a whole cell without slope. It does not depend on the cell's position, so one result
// serves the whole window. kFitFactors gives the value term factor 0, and gradient and curvature
// factor 1.
template <int N, class Real>
void FlatStencil(SmoothingStencil<N>& S, const FlatInputOf<Real>& in, double p, double q)
{
    const Real* f = kFitFactors<Real>;
    CellSmoothingStencil<N, Real>(S, &in.weights.ws, f[0], f[1], f[2], f[3], p, q, in.anisotropy.x,
                                  in.anisotropy.y);
}

// Stencil of the part [ua, ub] x [va, vb] of a cell, in cell fractions from 0 to 1, with the slope
// given for that part.
template <int N, class Real>
void SlopeStencil(SmoothingStencil<N>& T, const FlatInputOf<Real>& in, double ua, double ub, double va, double vb,
                  double p, double q, const SlopePair<Real>& slope)
{
    const Real* f = kFitFactors<Real>;
    SlopeSmoothingStencil<N, Real>(T, &in.weights.ws, f[0], f[1], f[2], f[3], ua, ub, va, vb, p, q, slope.dx,
                                   slope.dy);
}

// Without slopes the shared stencil S goes to each cell. With slopes a cell is split into aRow x
// aCol parts, one per slope entry, and the stencils of its parts are added one after another at
// the same cell.
template <int N, class Real>
void AddSmoothing(FieldSystem2D& system, const SmoothingStencil<N>& S, const FlatInputOf<Real>& in,
                  const Table2D<SlopePair<Real>>& slopes, double p, double q)
{
    const CellPair cellLo = in.windowLow, cellHi = in.windowHigh;
    const bool flat = !slopes.rows || slopes.rowCount <= 0 || slopes.colCount <= 0;
    if (flat) {
        for (int32_t i = cellLo.row; i < cellHi.row; ++i)
            for (int32_t j = cellLo.col; j < cellHi.col; ++j)
                AddStencil<N, Real>(system.band, S, i, j);
        return;
    }
    // Slope entries per cell, by integer division: 20 rows over 10 cells give 2, while 5 rows over
    // 10 cells give 0 and are refused. The window must not be empty, as its sides are the
    // divisors.
    const int32_t aRow = slopes.rowCount / (cellHi.row - cellLo.row);
    const int32_t aCol = slopes.colCount / (cellHi.col - cellLo.col);
    // A table shorter than the window would leave cells without smoothing.
    if (aRow < 1 || aCol < 1)
        throw KVS::EParam();
    SmoothingStencil<N> T;
    for (int32_t i = cellLo.row; i < cellHi.row; ++i) {
        for (int32_t j = cellLo.col; j < cellHi.col; ++j) {
            for (int32_t k = 0; k < aRow; ++k) {
                for (int32_t l = 0; l < aCol; ++l) {
                    // In the fourth row of cells, with aRow = 2 and k = 1, the table row is 3 * 2
                    // + 1 = 7 and the part spans v from 0.5 to 1.
                    const SlopePair<Real>& slope = slopes.rows[(i - cellLo.row) * aRow + k][(j - cellLo.col) * aCol + l];
                    // Columns l run along u and rows k along v. The casts matter: as integers, l /
                    // aCol would be 0 for each part.
                    SlopeStencil<N, Real>(T, in, double(l) / aCol, double(l + 1) / aCol, double(k) / aRow,
                                          double(k + 1) / aRow, p, q, slope);
                    AddStencil<N, Real>(system.band, T, i, j);
                }
            }
        }
    }
}

// The layers and records go into the same system that already has the smoothing terms. The weights
// are widened to double whatever Real is.
template <int N, class Real>
void AddDataLayers(FieldSystem2D& system, const FlatInputOf<Real>& in, const GridMetric2D* metric)
{
    const PointLayerContext points{in.windowLow,          in.windowHigh,        metric,
                                   double(in.weights.ws), double(in.weights.wg), double(in.weights.wd),
                                   double(in.weights.wp), &system};
    for (const auto& layer : in.valueLayers)
        AddValuePoints<N, Real>(points, layer);
    for (const auto& layer : in.normalLayers)
        AddNormalPoints<N, Real>(points, layer);
    const AreaIntegralContext areas{metric, in.windowLow, in.windowHigh, &system};
    for (const auto& record : in.areaIntegrals)
        AddAreaIntegral<N, Real>(areas, record);
}

// Expects result to be initialised already, since its metric places the data and its coefficient
// table backs the system. Nothing is undone here on a failure: the local objects free themselves,
// and the caller's guard destroys the field.
template <int N, class Real>
void FitInto(SplineField2D<Real>& result, ThreadPool& pool, const FlatInputOf<Real>& in,
             const Table2D<SlopePair<Real>>& slopes, StageProgress& progress, double lo, double hi,
             const TreeSolverFactories& solvers, int32_t passLimit)
{
    const CellPair cellLo = in.windowLow, cellHi = in.windowHigh;
    // A cell uses N coefficients per direction, so the window extends N - 1 beyond the cells: 10
    // cells need 12 coefficients for N = 3 and 13 for N = 4.
    const CellPair coefLo = cellLo, coefHi{cellHi.row + N - 1, cellHi.col + N - 1};
    const int32_t R = coefHi.row - coefLo.row, C = coefHi.col - coefLo.col;
    const GridMetric2D* metric = result.metric;
    // Declared before the system and so destroyed after it: the system keeps pointers to both
    // limit tables and reads them up to the final clamp.
    FitTemporaries temporaries;

    // An infinite bound allocates nothing and leaves the table empty. Rows and counts are set
    // together, since HasLowerLimits goes by the counts and the destructor frees by rowCount.
    if (!std::isinf(in.lowerBound)) {
        temporaries.lower.rows = AllocTable2DFilled<double>(R, C, double(in.lowerBound));
        temporaries.lower.rowCount = R;
        temporaries.lower.colCount = C;
    }
    if (!std::isinf(in.upperBound)) {
        temporaries.upper.rows = AllocTable2DFilled<double>(R, C, double(in.upperBound));
        temporaries.upper.rowCount = R;
        temporaries.upper.colCount = C;
    }
    const AreaLimitContext limitContext{metric, cellLo, cellHi, &temporaries.lower, coefLo, coefHi,
                                        &temporaries.upper};
    // Has to come before the system is built, whose constructor sets the limit flags from the
    // tables as they are then.
    for (const auto& record : in.areaLimits)
        ApplyAreaLimit<N, Real>(limitContext, record);

    for (const auto& layer : in.pointLimitLayers) {
        for (const auto& point : layer) {
            if (std::isinf(point.value))
                continue;
            double u, v, fu, fv;
            CellPair cell;
            // Points outside the window are dropped here; a cell outside it would make the
            // system's constructor throw. The order of the tests matters: WorldToWindow supplies
            // the u and v that LocateInWindow turns into a cell and a position inside it.
            if (!metric->WorldToWindow(double(point.x), double(point.y), cellLo, cellHi, kEdgeSlack<Real>, u, v) ||
                !LocateInWindow(u, v, cellLo, cellHi, cell, fu, fv))
                continue;
            CellPointArrayD::Append(temporaries.cellPoints, cell, fu, fv, double(point.value), point.isUpper);
        }
    }

    FieldLimitSetup setup;
    setup.lowerLimits = &temporaries.lower;
    setup.upperLimits = &temporaries.upper;
    // With zero margins the limits are enforced as given, and PrepareLimits pins a coefficient
    // where the lower limit reaches the upper one: a lower limit of 3 and an upper limit of 1 pin
    // it at their midpoint 2.
    setup.upperMargin = 0.0;
    setup.lowerMargin = 0.0;
    setup.tolerance = double(in.constraintPrecision);
    setup.clampAtEnd = in.cutExcess;
    setup.cellPoints = &temporaries.cellPoints;
    setup.passLimit = passLimit;
    // Built on the coefficient table of result, since SolveFieldSystem2D refuses a field other
    // than the one behind the system.
    FieldSystem2D system(N, KnownCoefficientTable::Of(result.coefficients), cellLo, cellHi, coefLo, coefHi, setup);

    // The sum of their squares is the 1/h^2 the curvature check expects, however it is split
    // between them: p = 0.3 and q = 0.4 give 0.25, a step of 2.
    const double p = metric->toGrid[0], q = metric->toGrid[1];
    SmoothingStencil<N> S;
    // S is needed even when slopes are given: the check below reads its termWeights, while
    // AddSmoothing then computes a stencil per part.
    FlatStencil<N, Real>(S, in, p, q);
    // A step so small against the curvature weight that the data would be
    // lost in the curvature term's rounding: refused, not solved into noise.
    RequireResolvableCurvature(S.termWeights, p * p + q * q, double(in.weights.wp));
    AddSmoothing<N, Real>(system, S, in, slopes, p, q);
    AddDataLayers<N, Real>(system, in, metric);

    // The request for AVX goes through UseAvxKernels before that factory is taken. Either factory
    // may be null, so the chosen one is tested before the call.
    const TreeSolverFactory factory = UseAvxKernels(in.useAvx) ? solvers.avx : solvers.sse2;
    if (!factory)
        throw KVS::EInvalidPtr();
    KVS::Owned<TreeSolver> solver(factory(pool, kSolverFrontChunk));
    if (!solver)
        throw KVS::EOutOfMemory();
    // Passing true lets the limit iteration release rows. The solved coefficients end up in
    // result, the field the system was built on.
    SolveFieldSystem2D<N, Real>(system, *solver, true, progress, lo, hi, result);
}

} // namespace

// Replaces result with the fitted field and returns the same reference. The old content goes
// first, so it is lost even when the input is then refused. N is 3 for quadratic or 4 for cubic.
template <int N, class Real>
SplineField2D<Real>& FitField2D(SplineField2D<Real>& result, ThreadPool& pool, const FlatInputOf<Real>& in,
                                const Table2D<SlopePair<Real>>& slopes, StageProgress& progress, double lo,
                                double hi, const TreeSolverFactories& solvers, int32_t passLimit)
{
    SplineField2D<Real>::Destroy(result);
    PrecisionOf<Real>::CheckFlatInput(in);
    // A table with a zero side is accepted whatever its pointer, and AddSmoothing takes it as a
    // fit without slopes.
    if (slopes.rowCount < 0 || slopes.colCount < 0 || (slopes.rowCount > 0 && slopes.colCount > 0 && !slopes.rows))
        throw KVS::EParam();
    {
        // The field takes its own reference; this one is dropped at the brace.
        GridMetric2DRef metric(GridMetric2DFromInput(in));
        if constexpr (N == 3)
            SplineField2D<Real>::InitQuad(result, metric.get(), in.windowLow, in.windowHigh, Real(0));
        else
            SplineField2D<Real>::InitCubic(result, metric.get(), in.windowLow, in.windowHigh, Real(0));
    }
    // Armed once the field exists, so an exception from FitInto does not leave a partly written
    // field behind. Without the Dismiss after the fit, the finished field would be destroyed on
    // return.
    KVS::ScopeGuard undo([&] { SplineField2D<Real>::Destroy(result); });
    FitInto<N, Real>(result, pool, in, slopes, progress, lo, hi, solvers, passLimit);
    undo.Dismiss();
    return result;
}

// The template's body is in this source file, so callers can link just the combinations
// instantiated here: orders 3 and 4, each in float and double.
template SplineField2DF& FitField2D<3, float>(SplineField2DF&, ThreadPool&, const FlatField2DInputF&,
                                               const SlopeTableF&, StageProgress&, double, double,
                                               const TreeSolverFactories&, int32_t);
template SplineField2DD& FitField2D<3, double>(SplineField2DD&, ThreadPool&, const FlatField2DInputD&,
                                                const SlopeTableD&, StageProgress&, double, double,
                                                const TreeSolverFactories&, int32_t);
template SplineField2DF& FitField2D<4, float>(SplineField2DF&, ThreadPool&, const FlatField2DInputF&,
                                               const SlopeTableF&, StageProgress&, double, double,
                                               const TreeSolverFactories&, int32_t);
template SplineField2DD& FitField2D<4, double>(SplineField2DD&, ThreadPool&, const FlatField2DInputD&,
                                                const SlopeTableD&, StageProgress&, double, double,
                                                const TreeSolverFactories&, int32_t);
