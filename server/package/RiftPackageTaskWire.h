// The rifted package task as it crosses to the job-control server: mode,
// the package record, output cell ratio, the six resampling parameters and
// the resampling switch, worker thread count. The writer has a size twin
// that adds exactly what it writes, and the reader builds its result
// completely or not at all.
#pragma once

#include <cstdint>
#include <type_traits>

#include "interfaces/ComInterfaces.h"
#include "interfaces/TaskInputs.h"
#include "platform/com/Com.h"

template <class Input, class Real>
struct RiftPackageTaskDataT {
    int32_t mode = 0;
    int32_t cellRatio = 0;
    int32_t threadCount = 0;
    Input* input = nullptr; // owned; null until the task has its parameters
    ResamplingParametersT<Real> resampling{};
    // Above 0: the interlayers are sampled into cell grids.
    Real resamplingSwitch = 0;
};
using RiftPackageTaskDataF = RiftPackageTaskDataT<RiftPackageInputF, float>;
using RiftPackageTaskDataD = RiftPackageTaskDataT<RiftPackageInputD, double>;
template <class Real>
using RiftPackageTaskDataOf =
    std::conditional_t<std::is_same_v<Real, float>, RiftPackageTaskDataF, RiftPackageTaskDataD>;

// A new heap record holding the source's arrays, its scalars copied; the
// source keeps its scalars and is left without rifts, members and coherence
// weights. KVS::EOutOfMemory leaves the source as it was.
RiftPackageInputF* MoveRiftPackageInputF(RiftPackageInputF* source);
RiftPackageInputD* MoveRiftPackageInputD(RiftPackageInputD* source);
// Disposes of the record the holder has (if any) and keeps the new one.
void ResetRiftPackageInputF(RiftPackageInputF** holder, RiftPackageInputF* record) noexcept;
void ResetRiftPackageInputD(RiftPackageInputD** holder, RiftPackageInputD* record) noexcept;

// The exact stream length: KVS::EInternal without an input record,
// KVS::EOverflow at 4 GiB or more, KVS::ERange for a record whose arrays
// are inconsistent.
uint32_t RiftPackageTaskStreamSize(const RiftPackageTaskDataF& task);
uint32_t RiftPackageTaskStreamSize(const RiftPackageTaskDataD& task);

// KVS::EInternal without an input record, before anything is written.
void WriteRiftPackageTask(ISequentialStream* stream, const RiftPackageTaskDataF& task);
void WriteRiftPackageTask(ISequentialStream* stream, const RiftPackageTaskDataD& task);

// Reads a whole task into `task`, which must not hold an input record yet
// (KVS::EInternal, nothing read); `task` is changed only when everything has
// been read. Failures of the record's reader; a short read is KVS::ERange.
void ReadRiftPackageTask(ISequentialStream* stream, RiftPackageTaskDataF& task);
void ReadRiftPackageTask(ISequentialStream* stream, RiftPackageTaskDataD& task);

// Frees the input record and empties the task.
void DestroyRiftPackageTaskData(RiftPackageTaskDataF& task) noexcept;
void DestroyRiftPackageTaskData(RiftPackageTaskDataD& task) noexcept;
