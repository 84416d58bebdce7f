// The run of a rifted package task: the package fitted level by level with
// the sparse solver, every surface of the tree meshed along the rifts, and
// the interlayers sampled into cell grids when the resampling switch asks
// for them, in a new outcome.
#pragma once

#include "interfaces/ComInterfaces.h"
#include "server/package/RiftPackageTaskWire.h"

// Runs the task on the calling thread with a pool of task.threadCount
// workers and reports through `progress` (which may be null) on the one
// stage "Stage 0". On success *outcome receives the new outcome's IBSOutcome
// with one reference; *outcome is written by nothing else. The task is only
// read.
//
// Returned: E_NOTIMPL for a mode other than 2 or 3, nothing declared; the
// final query's E_INVALIDARG for a null `outcome`.
// Thrown: KVS::EInternal without an input record; the builder's failures
// (GTSR::Exeptions::EAborted when the sink asks to stop, EPackLimOverflow,
// ECalcImpossible, EInvalidParam, ...); a failing sink's code; KVS::EParam
// for a cell ratio the triangulation cannot use, as soon as a surface is
// meshed; the sampling's failures; KVS::EOverflow for a list beyond int32;
// KVS::EOutOfMemory.
HRESULT RunRiftPackageTask(const RiftPackageTaskDataF& task, IJobProgress* progress, IUnknown** outcome);
HRESULT RunRiftPackageTask(const RiftPackageTaskDataD& task, IJobProgress* progress, IUnknown** outcome);
