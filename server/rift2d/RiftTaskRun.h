// The run of a rifted 2D field task: the rifted relief, its surface (cut
// along the rifts, or resampled on the adopted sub-cell grid), the relief at
// every data point, each attribute property fitted as a flat field and
// carried onto the same geometry, and a new outcome holding all of it.
#pragma once

#include "interfaces/ComInterfaces.h"
#include "server/rift2d/RiftField2DTaskWire.h"

// Runs the task on the calling thread with a pool of task.threadCount
// workers and reports through `progress` (which may be null): stage 0 is the
// relief, stages 1 .. D the deterministic properties, D + 1 .. D + S the
// stochastic ones. On success *outcome receives the new outcome's IBSOutcome
// with one reference; *outcome is written by nothing else. The task is only
// read.
//
// Returned: E_NOTIMPL for a mode other than 2 or 3, nothing declared; the
// final query's E_INVALIDARG for a null `outcome`.
// Thrown before anything is declared or computed: KVS::EInternal without an
// input record or with property lists of unequal lengths; KVS::EParam for a
// cell or property ratio the chosen output cannot use (triangulation: a
// positive divisor of 15360; resampling, and every property whose slope
// weight is above 0: a positive divisor of 7680) and for a record with fewer
// coherence weights than rifts; KVS::EOutOfMemory for a fit and surfaces
// that cannot fit in memory (UsableMemoryBytes).
// Thrown later: a failing sink's code, GTSR::Exeptions::EAborted when the
// sink asks to stop, the failures of the rifted builder and the outputs
// (KVG::EFineOverflow, GTSR::Exeptions::ECalcImpossible, KVS::EOutOfMemory,
// ...).
HRESULT RunRiftField2DTask(const RiftField2DTaskDataF& task, IJobProgress* progress, IUnknown** outcome);
HRESULT RunRiftField2DTask(const RiftField2DTaskDataD& task, IJobProgress* progress, IUnknown** outcome);
