// The flat 2D field fit: one input record (grid, smoothing weights, data
// layers, limits) becomes a uniform quadratic or cubic B-spline over the
// record's cell window whose coefficients minimise the smoothing energy plus
// the weighted data misfit, subject to exact data and value limits. Used for
// the relief of a flat 2D field task and for every deterministic property;
// a property may smooth in the tangent plane of the relief, given as a table
// of the relief's scaled world slopes at sub-cell centres (SlopeSampling.h).
#pragma once

#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/spline/Precision.h"
#include "engine/spline/SlopeSampling.h"
#include "engine/solver/SolverInterface.h"
#include "engine/spline/SplineField2D.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/ValueLimits.h"
#include "interfaces/TaskInputs.h"

// result: made empty first, then the fitted field (the caller owns it).
// pool: the task's pool, handed to the solver. slopes: a table of
// (cell rows) aRow x (cell columns) aCol slope pairs for the slope-scaled
// smoothing, or an empty table for the flat one. progress, lo, hi: the
// stretch of the stage's scale the fit may use. solvers: the solver
// implementation; the AVX one is made only when UseAvxKernels(useAvx) holds;
// the fit owns the solver it makes and deletes it. limitPassLimit: passes of
// the value-limit iteration before it gives up (at least 1).
//
// Failures: the input check's GTSR::Exeptions::EInvalidParam, also for a
// cell step at which the curvature term would outweigh the gradient term
// and the points beyond kCurvatureStiffnessLimit (SmoothingStencil.h), the metric's
// GTSR::GRID::EInvalidMetric, KVS::EOverflow for a window outside the fine
// range, KVS::EParam for a slope table that does not cover the window,
// ECalcImpossible and EAborted from the solve, KVS::EOutOfMemory. On any
// failure the result is empty and no temporary survives.
template <int Order, class Real>
SplineField2D<Real>& FitField2D(SplineField2D<Real>& result, ThreadPool& pool, const FlatInputOf<Real>& input,
                                const Table2D<SlopePair<Real>>& slopes, StageProgress& progress, double lo,
                                double hi, const TreeSolverFactories& solvers,
                                int32_t limitPassLimit = kDefaultLimitPassLimit);

inline constexpr auto &FitField2DQuadF = FitField2D<3, float>,
                      &FitField2DCubicF = FitField2D<4, float>;
inline constexpr auto &FitField2DQuadD = FitField2D<3, double>,
                      &FitField2DCubicD = FitField2D<4, double>;
