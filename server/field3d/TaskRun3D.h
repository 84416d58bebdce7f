// The run of a flat 3D field task: the field fit on the single stage
// "Stage 0" (positions 0 to 490), its values and gradients on the node grid
// refined by the cell ratio, and a new outcome holding both grids.
#pragma once

#include "interfaces/ComInterfaces.h"
#include "server/field3d/FlatField3DTaskWire.h"

// Runs on the calling thread with a pool of task.threadCount workers and
// reports through `progress` (which may be null). On success *outcome
// receives the outcome's IBSOutcome with one reference and the result is
// S_OK.
//
// Returned: E_NOTIMPL for a mode other than 2 (quadratic) or 3 (cubic),
// with nothing declared to the sink; the final query's E_INVALIDARG for a
// null `outcome`. Thrown: KVS::EInternal without an input record; a failing
// sink's code; the fit's failures (EInvalidParam, EInvalidMetric,
// ECalcImpossible, EAborted, E_NOTIMPL for a solver kind not connected);
// KVS::EParam from the samplers, after the fit, for a cell ratio that is not
// a positive divisor of 15360.
HRESULT RunFlatField3DTask(const FlatField3DTaskDataF& task, IJobProgress* progress, IUnknown** outcome);
HRESULT RunFlatField3DTask(const FlatField3DTaskDataD& task, IJobProgress* progress, IUnknown** outcome);
