// The rifted 2D field fit: one rifted input record becomes a quadratic or
// cubic B-spline over the record's cell window whose smoothing does not
// cross a rift except as far as the rift's coherence weight allows, fitted
// to the record's layers subject to exact data and value limits.
#pragma once

#include "base/ThreadPool.h"
#include "engine/spline/Precision.h"
#include "engine/solver/SolverInterface.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/ValueLimits.h"
#include "engine/rift/RiftFieldContext.h"

// context: cleared first, then the rift geometry, node blocks and the fitted
// coefficients (the caller owns it). pool: the task's pool, handed to the
// solver. progress, start, end: the stretch of the stage's scale the fit may
// use. solvers: the solver implementation; the AVX one is made only when
// UseAvxKernels(input.useAvx) holds; the fit owns the solver it makes.
// limitPassLimit: passes of the value-limit iteration before it gives up.
//
// Failures: the input check's GTSR::Exeptions::EInvalidParam, KVS::EParam
// for fewer coherence weights than rifts; the window's and the geometry's
// (EInvalidParam for a reversed window, KVG::EFineOverflow, KVS::EInternal
// for crossing rifts); GTSR::Exeptions::ECalcImpossible for a region the
// rifts cut off that no data holds in place (its level would be free), and
// from the solve and the limit iteration; EAborted; KVS::EOutOfMemory.
// On any failure the context is empty and no temporary survives.
template <int Order, class Real>
RiftFieldContextT<Order, Real>& BuildRiftField2D(RiftFieldContextT<Order, Real>& context, ThreadPool& pool,
                                                 const RiftInputOf<Real>& input, StageProgress& progress,
                                                 double start, double end, const RiftTreeSolverFactories& solvers,
                                                 int32_t limitPassLimit = kDefaultLimitPassLimit);

inline constexpr auto& BuildRiftField2DQuadF = BuildRiftField2D<3, float>;
inline constexpr auto& BuildRiftField2DQuadD = BuildRiftField2D<3, double>;
inline constexpr auto& BuildRiftField2DCubicF = BuildRiftField2D<4, float>;
inline constexpr auto& BuildRiftField2DCubicD = BuildRiftField2D<4, double>;
