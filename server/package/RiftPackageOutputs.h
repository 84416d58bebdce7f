// The outputs of a fitted package tree, in depth-first member order: every
// surface meshed along the rifts at the task's cell ratio, and, when the
// task's resampling switch is above 0, every interlayer sampled into a cell
// grid of four layers with the task's resampling parameters.
//
// Kept apart from the run, which also reaches the sparse solver: the two
// sides name different progress-range records alike.
#pragma once

#include "engine/package/PackageResult.h"
#include "interfaces/OutcomeRecords.h"
#include "server/package/RiftPackageTaskWire.h"

// `results` is emptied first and filled only on success. Failures: the
// triangulation's (KVS::EParam for a ratio it refuses), the sampling's,
// KVS::EOverflow for a list beyond int32, KVS::EOutOfMemory.
template <int K, class Real>
void CollectPackageOutputs(const PackageNodeT<K, Real>& root, const RiftPackageTaskDataOf<Real>& task,
                           RiftPackageOutcomeDataT<Real>& results);
