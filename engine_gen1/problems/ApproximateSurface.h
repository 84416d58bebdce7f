// The fit of one first-generation surface: a quadratic B-spline over the
// surface's cell window, each part of a cut cell with its own nine
// coefficients, from the surface's weights, data layers and limits. Three
// smoothing energies tie it together: inside every part, between the parts
// of one cell that share a coefficient, and across the faults whose flag is
// 0. Runs on the calling thread.
#pragma once

#include "engine/progress/StageProgress.h"
#include "engine_gen1/problems/FaultPartPairs.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"
#include "engine_gen1/problems/SurfaceProblem.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace TSRO {

// The fitted field of the surface with the shift of every relative layer
// that had points in the window. A curvature weight of 0 is replaced by the
// mean spacing of the value points. KVS::EInternal for a point in no part of
// its cell or inconsistent tables; TSRO::SOLV::ECalcImpossible for weights
// whose smoothing or coupling energy is not finite where it would be used,
// and with GTSR::Exeptions::ECalcImpossible (a limit loop that does not
// settle) from the solve; GTSR::Exeptions::EAborted when the progress item
// asks to stop;
// KVS::EParam for a zero anisotropy vector.
TsroSurfaceField ApproximateSurface(const TsroSurface& surface, StageProgress& progress, double from, double to);

// The body of the fit into `field` (a field of the surface): the cells
// [cellLow, cellHigh) are smoothed and the nodes [nodeLow, nodeHigh) solved.
void SolveSurfaceProblem(TsroSurfaceField& field, CellPair cellLow, CellPair cellHigh, CellPair nodeLow,
                         CellPair nodeHigh, const TsroSurface& surface, const TsroSurfaceWeights& weights,
                         StageProgress& progress, double from, double to);

// The coupling of the pairs (CollectCoupledPartPairs): e over the difference
// of each pair's two coefficient sets, each part's on the cell it acts on.
// The problem's reach must hold the pairs (CouplingReach; KVS::ERange).
void AddFaultCoupling(SurfaceProblem& problem, const TsroSurfacePart& surface,
                      const KVS::DynArray<FaultPartPair>& pairs, const double e[81]);

} // namespace TSRO
