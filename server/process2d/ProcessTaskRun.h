// The run of a flat 2D stochastic process task: the process fit on the
// single stage "Stage 0" (positions 0 to 500), the node table of every
// realisation at the cell ratio, the value of every realisation at every
// trend and conditioning point, and a new outcome holding the three arrays.
#pragma once

#include "interfaces/ComInterfaces.h"
#include "server/process2d/FlatProcess2DTaskWire.h"

// Runs on the calling thread with a pool of task.threadCount workers and
// reports through `progress` (which may be null). The noise comes from the
// calling thread's runtime generator: on a fresh thread the run is the same
// every time. On success *outcome receives the outcome's IBSOutcome with one
// reference and the result is S_OK.
//
// Returned: E_NOTIMPL for a mode other than 2 (quadratic) or 3 (cubic),
// with nothing declared to the sink; the final query's E_INVALIDARG for a
// null `outcome`. Thrown: KVS::EInternal without an input record; a failing
// sink's code; the fit's failures (EInvalidParam, EInvalidMetric, ERange for
// a negative realisation count, EOverflow, EOutOfMemory, ECalcImpossible,
// EAborted); KVS::EParam from the node sampling, after the fit, for a cell
// ratio that is not a positive divisor of 15360 when there is a realisation
// to sample.
HRESULT RunFlatProcess2DTask(const FlatProcess2DTaskDataF& task, IJobProgress* progress, IUnknown** outcome);
HRESULT RunFlatProcess2DTask(const FlatProcess2DTaskDataD& task, IJobProgress* progress, IUnknown** outcome);
