// The run of a flat 2D field task: relief fit, relief nodes, the relief at
// every data point, each attribute property in turn, and a new outcome
// holding all of it.
#pragma once

#include "interfaces/ComInterfaces.h"
#include "server/field2d/TaskWire.h"

// Runs the task on the calling thread with a pool of task.threadCount
// workers and reports through `progress` (which may be null): stage 0 is the
// relief, stages 1 .. D the deterministic properties, D + 1 .. D + S the
// stochastic ones. On success *outcome receives the new outcome's IBSOutcome
// with one reference and the result is S_OK; *outcome is written by nothing
// else. The task is only read.
//
// Returned rather than thrown: E_NOTIMPL for a mode other than 2 (quadratic)
// or 3 (cubic), with nothing declared to the sink; the final query's
// E_INVALIDARG for a null `outcome` (the computed outcome is destroyed).
// Thrown: KVS::EInternal without an input record or with property lists of
// unequal lengths; a failing sink's own code; the failures of the engine's
// fit and samplers (KVS::EParam for a cell or property ratio that is not a
// positive divisor of 15360, GTSR::Exeptions::ECalcImpossible,
// GTSR::Exeptions::EAborted when the sink asks to stop, KVS::EParam for a
// property over another window than the relief's, ...).
//
// The noise of stochastic properties is drawn from this thread's runtime
// generator, which nothing seeds: a run on a fresh thread (as each job's own
// apartment thread is) always gives the same realisations, while a second run
// on the same thread continues the sequence and gives others.
HRESULT RunFlatField2DTask(const FlatField2DTaskDataF& task, IJobProgress* progress, IUnknown** outcome);
HRESULT RunFlatField2DTask(const FlatField2DTaskDataD& task, IJobProgress* progress, IUnknown** outcome);
