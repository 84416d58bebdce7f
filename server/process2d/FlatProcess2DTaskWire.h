// The by-value form of the flat 2D stochastic process task: mode, the input
// record (a stochastic property's wire form: 65 bytes in F, 109 in D besides
// its two layer lists), output cell ratio, worker thread count. Each writer
// has a size twin that adds exactly what it writes, and each reader builds
// its result completely or not at all.
#pragma once

#include <cstdint>

#include "engine/spline/Precision.h"
#include "interfaces/TaskInputs.h"
#include "platform/com/Com.h"

template <class Input>
struct FlatProcess2DTaskDataT {
    int32_t mode = 0;
    int32_t cellRatio = 0;
    int32_t threadCount = 0;
    Input* input = nullptr; // owned; null until the task has its parameters
};
template <class Real>
using FlatProcess2DTaskDataOf = FlatProcess2DTaskDataT<StochasticInputOf<Real>>;
using FlatProcess2DTaskDataF = FlatProcess2DTaskDataOf<float>;
using FlatProcess2DTaskDataD = FlatProcess2DTaskDataOf<double>;

// The exact stream length: KVS::EInternal without an input record,
// KVS::EOverflow at 4 GiB or more.
uint32_t FlatProcess2DTaskStreamSize(const FlatProcess2DTaskDataF& task);
uint32_t FlatProcess2DTaskStreamSize(const FlatProcess2DTaskDataD& task);

// KVS::EInternal without an input record, before anything is written.
void WriteFlatProcess2DTask(ISequentialStream* stream, const FlatProcess2DTaskDataF& task);
void WriteFlatProcess2DTask(ISequentialStream* stream, const FlatProcess2DTaskDataD& task);

// Reads a whole task into `task`, which must not hold an input record yet
// (KVS::EInternal, nothing read); `task` is changed only when everything has
// been read. A negative layer or point count and a short read are
// KVS::ERange. Bytes after the last field are not looked at.
void ReadFlatProcess2DTask(ISequentialStream* stream, FlatProcess2DTaskDataF& task);
void ReadFlatProcess2DTask(ISequentialStream* stream, FlatProcess2DTaskDataD& task);

// Frees the input record and empties the task.
void DestroyFlatProcess2DTaskData(FlatProcess2DTaskDataF& task) noexcept;
void DestroyFlatProcess2DTaskData(FlatProcess2DTaskDataD& task) noexcept;
