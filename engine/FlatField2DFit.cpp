/*
 * Fits a spline field to point, normal and area data on a flat grid, under optional limits. The
 * result is cleared, the input checked and an empty field created with its grid metric; limit
 * tables and limit points are then collected, and a system is built on the field's own
 * coefficients. Smoothing and data are summed into that system before a solver of the chosen
 * kernel kind writes the coefficients back. One template covers both orders and both precisions,
 * and any failure leaves the result destroyed.
 */
#include "engine/FlatField2DFit.h"

#include <cmath>
#include <memory>
#include <type_traits>

#include "engine/AreaEquations.h"
#include "engine/CoefficientSolve.h"
#include "engine/FieldSystem2D.h"
#include "engine/PointEquations.h"
#include "engine/SmoothingStencil.h"
#include "engine/TaskInputChecks.h"
#include "engine/VectorKernels.h"

namespace {

template <class Real>
constexpr bool kFloat = std::is_same_v<Real, float>;

// Calls the twin of the order and precision; only that one is instantiated.
template <int N, class Real, class QF, class QD, class CF, class CD, class... Args>
void Twin(QF quadF, QD quadD, CF cubicF, CD cubicD, Args&&... args)
{
    // The arguments are passed on as named variables, not forwarded, so a twin can take the
    // system, stencil or progress by plain reference and change it.
    if constexpr (N == 3 && kFloat<Real>)
        quadF(args...);
    else if constexpr (N == 3)
        quadD(args...);
    else if constexpr (kFloat<Real>)
        cubicF(args...);
    else
        cubicD(args...);
}

template <class Real>
using InputOf = std::conditional_t<kFloat<Real>, FlatField2DInputF, FlatField2DInputD>;

// The driver's limit tables and cell points, freed however the fit ends.
struct FitTemporaries {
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

// Limit tables hold doubles in both precisions, so a float bound is widened while the table is
// filled.
template <class Real>
double** FilledLimitTable(int32_t rows, int32_t cols, Real value)
{
    if constexpr (kFloat<Real>)
        return AllocTable2DFilledDoublesFromFloat(rows, cols, value);
    else
        return AllocTable2DFilled<double>(rows, cols, value);
}

// Adds one cell's stencil to the matrix. Coefficient m of the N by N block sits at row m / N and
// column m % N, so for N = 3, m = 5 is (i + 1, j + 2). Only pairs with m2 <= m are visited, 45 of
// 81 for N = 3, because the band stores one half and refuses a q that comes after p.
template <int N, class Real>
void AddStencil(BandMatrix2D& band, const SmoothingStencil<N>& S, int32_t i, int32_t j)
{
    for (int m = 0; m < N * N; ++m) {
        const CellPair p{i + m / N, j + m % N};
        for (int m2 = 0; m2 <= m; ++m2) {
            const CellPair q{i + m2 / N, j + m2 % N};
            Twin<N, Real>(AddMatrixEntryQuadF, AddMatrixEntryQuadD, AddMatrixEntryCubicF, AddMatrixEntryCubicD, band,
                          p, q, S.At(m, m2));
        }
    }
}

// The input's anisotropy enters the smoothing only here; with a slope table, SlopeStencil passes
// the local slope instead.
template <int N, class Real>
void FlatStencil(SmoothingStencil<N>& S, const InputOf<Real>& in, double p, double q)
{
    const Real* w = &in.weights.ws;
    if constexpr (N == 3 && kFloat<Real>)
        SmoothingStencilQuadF(S, w, 1.0f, 0.0f, 1.0f, 1.0f, p, q, in.anisotropy.x, in.anisotropy.y);
    else if constexpr (N == 3)
        SmoothingStencilQuadD(S, w, 1.0, 0.0, 1.0, 1.0, p, q, in.anisotropy.x, in.anisotropy.y);
    else if constexpr (kFloat<Real>)
        SmoothingStencilCubicF(S, w, 1.0f, 0.0f, 1.0f, 1.0f, p, q, in.anisotropy.x, in.anisotropy.y);
    else
        SmoothingStencilCubicD(S, w, 1.0, 0.0, 1.0, 1.0, p, q, in.anisotropy.x, in.anisotropy.y);
}

// The ranges ua to ub and va to vb are fractions of one cell, u along the columns and v along the
// rows, so a cell can be smoothed in parts with a slope for each.
template <int N, class Real>
void SlopeStencil(SmoothingStencil<N>& T, const InputOf<Real>& in, double ua, double ub, double va, double vb,
                  double p, double q, const SlopePair<Real>& slope)
{
    const Real* w = &in.weights.ws;
    if constexpr (N == 3 && kFloat<Real>)
        SlopeSmoothingStencilQuadF(T, w, 1.0f, 0.0f, 1.0f, 1.0f, ua, ub, va, vb, p, q, slope.dx, slope.dy);
    else if constexpr (N == 3)
        SlopeSmoothingStencilQuadD(T, w, 1.0, 0.0, 1.0, 1.0, ua, ub, va, vb, p, q, slope.dx, slope.dy);
    else if constexpr (kFloat<Real>)
        SlopeSmoothingStencilCubicF(T, w, 1.0f, 0.0f, 1.0f, 1.0f, ua, ub, va, vb, p, q, slope.dx, slope.dy);
    else
        SlopeSmoothingStencilCubicD(T, w, 1.0, 0.0, 1.0, 1.0, ua, ub, va, vb, p, q, slope.dx, slope.dy);
}

// Adds the smoothing of every cell in the window. Without slopes the ready stencil S is the same
// for all cells; with slopes, a stencil is computed for each part of each cell and S is not used.
template <int N, class Real>
void AddSmoothing(FieldSystem2D& system, const SmoothingStencil<N>& S, const InputOf<Real>& in,
                  const Table2D<SlopePair<Real>>& slopes, double p, double q)
{
    const CellPair cellLo = in.windowLow, cellHi = in.windowHigh;
    // A missing table and one with no rows or columns both mean a flat field.
    const bool flat = !slopes.rows || slopes.rowCount <= 0 || slopes.colCount <= 0;
    if (flat) {
        for (int32_t i = cellLo.row; i < cellHi.row; ++i)
            for (int32_t j = cellLo.col; j < cellHi.col; ++j)
                AddStencil<N, Real>(system.band, S, i, j);
        return;
    }
    // Number of slope rows per cell, rounded down: 25 rows over 10 cells give 2, and the last 5
    // rows are not read.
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
                    // With 2 slope rows per cell, part k = 1 of the cell 3 rows above the low
                    // corner reads table row 3 * 2 + 1 = 7.
                    const SlopePair<Real>& slope = slopes.rows[(i - cellLo.row) * aRow + k][(j - cellLo.col) * aCol + l];
                    // With 2 parts per column, l = 1 covers u from 0.5 to 1. The parts meet
                    // without gaps and together fill the cell.
                    SlopeStencil<N, Real>(T, in, double(l) / aCol, double(l + 1) / aCol, double(k) / aRow,
                                          double(k + 1) / aRow, p, q, slope);
                    // The band sums what it is given, so the parts of a cell add up in the same
                    // entries.
                    AddStencil<N, Real>(system.band, T, i, j);
                }
            }
        }
    }
}

// Passes each value layer, normal layer and area integral to the code that turns it into
// equations. Weights are widened to double first, so both precisions share one context type. Empty
// lists add nothing, which leaves the smoothing alone to shape the field.
template <int N, class Real>
void AddDataLayers(FieldSystem2D& system, const InputOf<Real>& in, const GridMetric2D* metric)
{
    const PointLayerContext points{in.windowLow,          in.windowHigh,        metric,
                                   double(in.weights.ws), double(in.weights.wg), double(in.weights.wd),
                                   double(in.weights.wp), &system};
    for (const auto& layer : in.valueLayers)
        Twin<N, Real>(AddValuePointsQuadF, AddValuePointsQuadD, AddValuePointsCubicF, AddValuePointsCubicD, points,
                      layer);
    for (const auto& layer : in.normalLayers)
        Twin<N, Real>(AddNormalPointsQuadF, AddNormalPointsQuadD, AddNormalPointsCubicF, AddNormalPointsCubicD,
                      points, layer);
    const AreaIntegralContext areas{metric, in.windowLow, in.windowHigh, &system};
    for (const auto& record : in.areaIntegrals)
        Twin<N, Real>(AddAreaIntegralQuadF, AddAreaIntegralQuadD, AddAreaIntegralCubicF, AddAreaIntegralCubicD,
                      areas, record);
}

// Builds the limits, the system and the solver, then solves into the result, whose coefficients
// must already be allocated for this window. lo and hi bound the share of the progress that the
// solve reports.
template <int N, class Real>
void FitInto(SplineField2D<Real>& result, ThreadPool& pool, const InputOf<Real>& in,
             const Table2D<SlopePair<Real>>& slopes, StageProgress& progress, double lo, double hi,
             const TreeSolverFactories& solvers, int32_t passLimit)
{
    const CellPair cellLo = in.windowLow, cellHi = in.windowHigh;
    // Cell i uses coefficients i to i + N - 1 on each axis, so the last cell needs N - 1 beyond
    // the cell count: 10 cells of order 4 take 13 coefficients.
    const CellPair coefLo = cellLo, coefHi{cellHi.row + N - 1, cellHi.col + N - 1};
    const int32_t R = coefHi.row - coefLo.row, C = coefHi.col - coefLo.col;
    // Taken from the field, whose own reference keeps the metric alive after Fit has dropped its
    // one.
    const GridMetric2D* metric = result.metric;
    // Declared before the system, which gets the addresses of these tables through the setup, so
    // that they are destroyed after it.
    FitTemporaries temporaries;

    // An infinite bound means no limit, and the table is then left empty here. A finite one is
    // spread over all coefficients, not over the cells.
    if (!std::isinf(in.lowerBound)) {
        temporaries.lower.rows = FilledLimitTable<Real>(R, C, in.lowerBound);
        temporaries.lower.rowCount = R;
        temporaries.lower.colCount = C;
    }
    if (!std::isinf(in.upperBound)) {
        temporaries.upper.rows = FilledLimitTable<Real>(R, C, in.upperBound);
        temporaries.upper.rowCount = R;
        temporaries.upper.colCount = C;
    }
    // The context points at the tables, so the area limits work on them after the general bounds
    // have been filled in.
    const AreaLimitContext limitContext{metric, cellLo, cellHi, &temporaries.lower, coefLo, coefHi,
                                        &temporaries.upper};
    for (const auto& record : in.areaLimits)
        Twin<N, Real>(ApplyAreaLimitQuadF, ApplyAreaLimitQuadD, ApplyAreaLimitCubicF, ApplyAreaLimitCubicD,
                      limitContext, record);

    for (const auto& layer : in.pointLimitLayers) {
        for (const auto& point : layer) {
            // An infinite limit restricts nothing, so the point is left out.
            if (std::isinf(point.value))
                continue;
            double u, v, fu, fv;
            CellPair cell;
            metric->WorldToGrid(double(point.x), double(point.y), u, v);
            // A point that cannot be placed in the window is skipped without an error. Otherwise
            // the call yields its cell and the position within it.
            if (!LocateInWindow(u, v, cellLo, cellHi, cell, fu, fv))
                continue;
            if constexpr (kFloat<Real>)
                CellPointArrayF::Append(temporaries.cellPoints, cell, fu, fv, point.value, point.isUpper);
            else
                CellPointArrayD::Append(temporaries.cellPoints, cell, fu, fv, point.value, point.isUpper);
        }
    }

    FieldLimitSetup setup;
    setup.lowerLimits = &temporaries.lower;
    setup.upperLimits = &temporaries.upper;
    setup.upperMargin = 0.0;
    setup.lowerMargin = 0.0;
    setup.tolerance = double(in.constraintPrecision);
    setup.clampAtEnd = in.cutExcess;
    setup.cellPoints = &temporaries.cellPoints;
    setup.passLimit = passLimit;
    // Must be built on the result's own coefficient table: the final solve compares the two and
    // throws if they differ.
    FieldSystem2D system(N, KnownCoefficientTable::Of(result.coefficients), cellLo, cellHi, coefLo, coefHi, setup);

    const double p = metric->toGrid[0], q = metric->toGrid[1];
    // The flat stencil does not depend on the cell, so it is computed once for the whole window.
    SmoothingStencil<N> S;
    FlatStencil<N, Real>(S, in, p, q);
    // Smoothing and data only add to the band, so their order matters little, but both must be in
    // before the solve, which overwrites the right-hand side.
    AddSmoothing<N, Real>(system, S, in, slopes, p, q);
    AddDataLayers<N, Real>(system, in, metric);

    // Only the factory that is chosen must be present; the other may be null.
    const TreeSolverFactory factory = UseAvxKernels(in.useAvx) ? solvers.avx : solvers.sse2;
    if (!factory)
        throw KVS::EInvalidPtr();
    // Declared after the system, so the solver is destroyed first, also when the solve throws.
    std::unique_ptr<TreeSolver> solver(factory(pool, kSolverFrontChunk));
    if (!solver)
        throw KVS::EOutOfMemory();
    Twin<N, Real>(SolveFieldSystem2DQuadF, SolveFieldSystem2DQuadD, SolveFieldSystem2DCubicF, SolveFieldSystem2DCubicD,
                  system, *solver, true, progress, lo, hi, result);
}

template <int N, class Real>
SplineField2D<Real>& Fit(SplineField2D<Real>& result, ThreadPool& pool, const InputOf<Real>& in,
                         const Table2D<SlopePair<Real>>& slopes, StageProgress& progress, double lo, double hi,
                         const TreeSolverFactories& solvers, int32_t passLimit)
{
    // Comes before the checks, so input that is refused also leaves the result destroyed rather
    // than holding an earlier fit.
    SplineField2D<Real>::Destroy(result);
    if constexpr (kFloat<Real>)
        CheckFlatField2DInputF(in);
    else
        CheckFlatField2DInputD(in);
    // Rows may be null only while one of the counts is zero, which AddSmoothing takes as no
    // slopes.
    if (slopes.rowCount < 0 || slopes.colCount < 0 || (slopes.rowCount > 0 && slopes.colCount > 0 && !slopes.rows))
        throw KVS::EParam();
    {
        GridMetric2D* created;
        if constexpr (kFloat<Real>)
            created = GridMetric2DFromInputF(in);
        else
            created = GridMetric2DFromInputD(in);
        // The field takes its own reference; this one is dropped at the brace.
        GridMetric2DRef metric(created);
        if constexpr (N == 3)
            SplineField2D<Real>::InitQuad(result, metric.get(), in.windowLow, in.windowHigh, Real(0));
        else
            SplineField2D<Real>::InitCubic(result, metric.get(), in.windowLow, in.windowHigh, Real(0));
    }
    // From here on the result owns a field whose coefficients are not yet solved; destroying it on
    // a throw keeps a half-made fit from the caller.
    try {
        FitInto<N, Real>(result, pool, in, slopes, progress, lo, hi, solvers, passLimit);
    } catch (...) {
        SplineField2D<Real>::Destroy(result);
        throw;
    }
    return result;
}

} // namespace

// These four fix order and precision and return the result they were given. An empty slope table
// asks for flat smoothing.
SplineField2DF& FitField2DQuadF(SplineField2DF& result, ThreadPool& pool, const FlatField2DInputF& input,
                                const SlopeTableF& slopes, StageProgress& progress, double lo, double hi,
                                const TreeSolverFactories& solvers, int32_t limitPassLimit)
{
    return Fit<3, float>(result, pool, input, slopes, progress, lo, hi, solvers, limitPassLimit);
}
SplineField2DD& FitField2DQuadD(SplineField2DD& result, ThreadPool& pool, const FlatField2DInputD& input,
                                const SlopeTableD& slopes, StageProgress& progress, double lo, double hi,
                                const TreeSolverFactories& solvers, int32_t limitPassLimit)
{
    return Fit<3, double>(result, pool, input, slopes, progress, lo, hi, solvers, limitPassLimit);
}
SplineField2DF& FitField2DCubicF(SplineField2DF& result, ThreadPool& pool, const FlatField2DInputF& input,
                                 const SlopeTableF& slopes, StageProgress& progress, double lo, double hi,
                                 const TreeSolverFactories& solvers, int32_t limitPassLimit)
{
    return Fit<4, float>(result, pool, input, slopes, progress, lo, hi, solvers, limitPassLimit);
}
SplineField2DD& FitField2DCubicD(SplineField2DD& result, ThreadPool& pool, const FlatField2DInputD& input,
                                 const SlopeTableD& slopes, StageProgress& progress, double lo, double hi,
                                 const TreeSolverFactories& solvers, int32_t limitPassLimit)
{
    return Fit<4, double>(result, pool, input, slopes, progress, lo, hi, solvers, limitPassLimit);
}
