// The limit solve of a first-generation surface: limits that leave no room
// are settled before the first solve (fixed coefficients, exact rows for
// points), the engine's active-set loop then holds violated limits by rows
// of the solver and releases those that pull the wrong way, and the solution
// may finally be clamped into the bands. The solve driver writes the result
// into the field's coefficients.
#pragma once

#include <cstdint>

#include "engine/progress/StageProgress.h"
#include "engine_gen1/problems/SurfaceProblem.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace TSRO {

// Before the first solve: fixes every coefficient whose limits leave no
// room (LimitFixing.h), gives every point the bounds that the limits of the
// coefficients under it imply (tightening its own or adding the missing
// kind), gives up the bounds of points with no free unknown and holds points
// whose bounds meet at their middle by an exact row.
void PrepareLimits(SurfaceProblem& problem);

// The active-set loop over the problem's limits. It ends with
// GTSR::Exeptions::ECalcImpossible when it has not settled after passLimit
// passes, and with GTSR::Exeptions::EAborted as soon as the progress item
// asks to stop (it is asked before every pass).
void IterateSurfaceLimits(SurfaceLimitSet& limits, ActiveSetInterface<MultiCellProblem>& solver,
                          SurfaceProblem& problem, bool allowRelease, double tolerance, StageProgress& progress,
                          double from, double to, int32_t passLimit = kLsqLimitPassLimit);

// With clampAfterSolve: every free window coefficient is put back into its
// band (upper first, then lower). Point bounds are not clamped.
void ApplyLimits(SurfaceProblem& problem);

// Whether the problem carries any limit.
bool HasLimits(const SurfaceProblem& problem) noexcept;

// Solves (with the limit loop when there are limits, the first half of the
// progress range going to the first solve) and writes every window
// coefficient into `coefficients` (one per coefficient number), rounded to
// float.
void SolveSurface(SurfaceProblem& problem, ActiveSetInterface<MultiCellProblem>& solver, bool allowRelease,
                  StageProgress& progress, double from, double to, float* coefficients,
                  int32_t passLimit = kLsqLimitPassLimit);

} // namespace TSRO
