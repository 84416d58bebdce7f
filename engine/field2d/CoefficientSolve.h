// The solve of an assembled flat field system: one solver call when the
// system has no value limits; otherwise the limit preparation, a first solve
// over the first half of the progress stretch, the limit iteration over the
// second half and the final clamp. Then every coefficient of the band window
// is copied into the field's coefficient table.
#pragma once

#include "engine/field2d/FieldSystem2D.h"
#include "engine/solver/SolverInterface.h"
#include "engine/spline/SplineField2D.h"
#include "engine/progress/StageProgress.h"

// field must be the field whose coefficient table the system was built on
// (KVS::EParam otherwise, before anything is solved), of order Order and
// precision Real. allowRelease: whether the limit iteration may release rows.
// The solver's failures (GTSR::Exeptions::ECalcImpossible, EAborted, ...)
// and the iteration's pass limit pass out; the field is then partly written.
template <int Order, class Real>
void SolveFieldSystem2D(FieldSystem2D& system, TreeSolver& solver, bool allowRelease, StageProgress& progress,
                        double lo, double hi, SplineField2D<Real>& field);
