// The stochastic 2D field fit: a smooth trend fitted by weighted least
// squares, a scale sigma from the spread of the data, and a set of random
// realisations trend + sigma * d_r over one rotated cell window, each d_r
// drawn from pseudo-Gaussian noise on the coefficient grid, correlated by the
// process system and the inverse trend matrix, and conditioned so that every
// realisation passes (softly, by a weight per point) through the
// conditioning values.
//
// The noise comes from the calling thread's runtime generator, which nobody
// seeds: the first fit on a fresh thread always draws the same sequence and
// later fits on the same thread continue it. Everything else is the same bit
// for bit whatever the pool's worker count.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/ThreadPool.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/spline/Precision.h"
#include "engine/spline/SlopeSampling.h"
#include "engine/solver/SolverInterface.h"
#include "engine/progress/StageProgress.h"
#include "interfaces/TaskInputs.h"

// A fitted stochastic field: one coefficient grid per realisation, each of
// (rows + order - 1) x (columns + order - 1) coefficients, cell (i, j) the
// coefficient of basis function (lo.row + i, lo.col + j). The order is not
// stored; the family of operations used on it (Quad or Cubic) knows it. The
// record owns one metric reference and one reference on every grid.
template <class Real>
struct ProcessField2D {
    GridMetric2D* metric = nullptr;
    CellPair lo{0, 0};
    CellPair hi{0, 0};
    KVS::Array<SharedTable2D<Real>> realizations{};

    // Releases every grid, the grid array and the metric reference, leaving
    // the record empty (a second Destroy does nothing).
    static void Destroy(ProcessField2D& field) noexcept;

    bool IsEmpty() const noexcept { return metric == nullptr; }
};

using ProcessField2DF = ProcessField2D<float>;
using ProcessField2DD = ProcessField2D<double>;

// Refuses, with GTSR::Exeptions::EInvalidParam, what the fit cannot use: a
// negative layer count or a count without a block; a NaN or infinite
// origin, angle, point coordinate, value or weight, smoothing weight,
// anisotropy component or sigma factor; a zero ws (the process matrix would
// vanish); a conditioning point inside the window whose weight wp * w is 0
// (it would condition with an infinite variance). The metric and the window
// are left to the fit.
template <class Real>
void CheckStochasticInput(const StochasticInputOf<Real>& input);

// The weighted mean and scale of every data point (trend and conditioning
// layers) inside the closed window: W = sum |w|, mean = sum |w| value / W,
// sigma = sqrt(max(0, sum |w| value^2 / W - mean^2)) * sigmaFactor; both 0
// when W = 0. The record is taken as checked.
struct DataSpread {
    double mean;
    double sigma;
};
template <class Real>
DataSpread StochasticDataSpread(const StochasticInputOf<Real>& input, const GridMetric2D& metric);

// result: made empty first, then the fitted field (the caller owns it).
// pool: the task's pool, handed to both solvers. slopes: (cell rows) a x
// (cell columns) a slope pairs for the slope-scaled smoothing, or an empty
// table. progress, from, to: the stretch of the stage's scale the fit may use
// (the trend solve takes the first half, the process solve the second).
// solvers: the tree solver implementation (its AVX build, and the process
// solver's, only when UseAvxKernels(useAvx) holds).
//
// With sigma 0 (no weight in the window, equal values or a zero factor)
// every realisation is the trend.
//
// Failures: the input check's GTSR::Exeptions::EInvalidParam (also a zero
// anisotropy vector from the stencil); GTSR::GRID::EInvalidMetric for a zero
// step or an empty window; KVS::EOverflow for a window outside the fine
// range; KVS::ERange for a negative realisation count; KVS::EParam for a
// slope table that does not cover the window; KVS::EOutOfMemory, also when
// the realisation grids and noise rows together cannot fit (checked before
// allocating); GTSR::Exeptions::ECalcImpossible and EAborted from the
// solvers. On any failure the result is empty and no temporary survives.
template <int Order, class Real>
ProcessField2D<Real>& FitProcessField2D(ProcessField2D<Real>& result, ThreadPool& pool,
                                        const StochasticInputOf<Real>& input, const Table2D<SlopePair<Real>>& slopes,
                                        StageProgress& progress, double from, double to,
                                        const TreeSolverFactories& solvers);

inline constexpr auto &FitProcessField2DQuadF = FitProcessField2D<3, float>,
                      &FitProcessField2DCubicF = FitProcessField2D<4, float>;
inline constexpr auto &FitProcessField2DQuadD = FitProcessField2D<3, double>,
                      &FitProcessField2DCubicD = FitProcessField2D<4, double>;
