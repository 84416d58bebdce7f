// The limit solve of a package level: the surfaces are solved without their
// thickness limits first; the engine's active-set loop then holds the worst
// violated limits by rows of the solver (one per stencil neighbourhood and
// pass), releases rows whose multiplier says the limit no longer binds and
// re-solves until nothing changes; with the package's gap flag the layers
// are finally pushed apart so that every gap holds exactly.
//
// The limits of layer m at unknown u, x the solution (depths grow
// downward), t the release threshold:
//   lower  x[m] <= lowerBound - distanceBelow[m], when layer m is
//          conformable towards its next neighbour;
//   upper  x[0] >= upperBound + distanceAbove[0], when layer 0 is
//          conformable towards its previous one;
//   pair   x[m] - gapPrevious[m] >= x[m - 1] + gapNext[m - 1], when both
//          layers are conformable towards each other;
// each violated only when it is missed by more than t.
#pragma once

#include <cstdint>

#include "engine/progress/StageProgress.h"
#include "engine_gen1/problems/PackageProblem.h"
#include "engine_gen1/solver/LsqActiveSet.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace TSRO {

// The limit loop over any limit object of the layered kind. Ends with
// GTSR::Exeptions::ECalcImpossible when it has not settled after passLimit
// passes, and with GTSR::Exeptions::EAborted as soon as the progress item
// asks to stop (it is asked before every pass).
void IterateLimits(LsqLimitActiveSet<LayeredMultiCellProblem, int32_t>& limits,
                   ActiveSetInterface<LayeredMultiCellProblem>& solver, LayeredMultiCellProblem& problem,
                   bool releaseRows, double threshold, StageProgress& progress, double from, double to,
                   int32_t passLimit = kLsqLimitPassLimit);

// Solves (with the limit loop and the final push when the level has bounds
// or at least two layers, the first half of the progress range going to the
// first solve) and writes the solution into the layers' coefficients.
// Solver failures pass through with the coefficients untouched.
void SolveAndStore(PackageProblem& problem, ActiveSetInterface<LayeredMultiCellProblem>& solver, bool releaseRows,
                   StageProgress& progress, double from, double to, int32_t passLimit = kLsqLimitPassLimit);

} // namespace TSRO
