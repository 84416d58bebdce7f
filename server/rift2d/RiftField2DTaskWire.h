// The by-value form of the rifted 2D field task: mode, the input record,
// output cell ratio, the six resampling parameters and the resampling
// switch, worker thread count, then the property lists of the flat task.
// Each writer has a size twin that adds exactly what it writes, and each
// reader builds its result completely or not at all.
#pragma once

#include <cstdint>

#include "engine/spline/Precision.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/TaskInputs.h"
#include "platform/com/Com.h"
#include "server/field2d/TaskWire.h"

template <class Input, class Real>
struct RiftField2DTaskDataT {
    int32_t mode = 0;
    int32_t cellRatio = 0;
    int32_t threadCount = 0;
    Input* input = nullptr; // owned; null until the task has its parameters
    ResamplingParametersT<Real> resampling{};
    // 0 or NaN: the surface is triangulated along the rifts; any other
    // value: resampled on the adopted sub-cell grid.
    Real resamplingSwitch = 0;
    PropertyListsOf<Real> properties;
};
template <class Real>
using RiftField2DTaskDataOf = RiftField2DTaskDataT<RiftInputOf<Real>, Real>;
using RiftField2DTaskDataF = RiftField2DTaskDataOf<float>;
using RiftField2DTaskDataD = RiftField2DTaskDataOf<double>;

// The exact stream length: KVS::EInternal without an input record,
// KVS::EOverflow at 4 GiB or more.
uint32_t RiftField2DTaskStreamSize(const RiftField2DTaskDataF& task);
uint32_t RiftField2DTaskStreamSize(const RiftField2DTaskDataD& task);

// KVS::EInternal without an input record or with property lists of unequal
// lengths, before anything is written.
void WriteRiftField2DTask(ISequentialStream* stream, const RiftField2DTaskDataF& task);
void WriteRiftField2DTask(ISequentialStream* stream, const RiftField2DTaskDataD& task);

// Reads a whole task into `task`, which must not hold an input record yet
// (KVS::EInternal, nothing read); `task` is changed only when everything has
// been read. A negative count and a short read are KVS::ERange. Bytes after
// the last field are not looked at.
void ReadRiftField2DTask(ISequentialStream* stream, RiftField2DTaskDataF& task);
void ReadRiftField2DTask(ISequentialStream* stream, RiftField2DTaskDataD& task);

// Frees the input record and the property lists and empties the task.
void DestroyRiftField2DTaskData(RiftField2DTaskDataF& task) noexcept;
void DestroyRiftField2DTaskData(RiftField2DTaskDataD& task) noexcept;
