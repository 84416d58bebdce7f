// The by-value form of the flat 3D field task: its input record and the task
// stream around it (mode, output cell ratio, record, worker thread count).
// Each writer has a size twin that adds exactly what it writes, and each
// reader builds its result completely or not at all.
#pragma once

#include <cstdint>

#include "engine/spline/Precision.h"
#include "interfaces/TaskInputs.h"
#include "platform/com/Com.h"
#include "server/common/StreamPrimitives.h"

// The record: cell counts (nz, ny, nx), the two corners, the angle, the point
// layers (24- or 48-byte blocks, padding sent as zeros), the four weights,
// the solver kind with its residual as a Double for kinds 1 and 2 only, the
// AVX flag. 61 (F) or 105 (D) bytes without layers and residual.
//
// The writers refuse (KVS::EInternal, before anything is written) a solver
// kind outside 0 .. 3 and a residual kind without its cell. The readers
// refuse such a kind with KVS::EInternal, give kind 3 a fresh one-byte cell
// and kind 0 none.
void AddFieldsSize(WireSize& size, const FlatField3DInputF& record);
void AddFieldsSize(WireSize& size, const FlatField3DInputD& record);
void WriteFields(ISequentialStream* stream, const FlatField3DInputF& record);
void WriteFields(ISequentialStream* stream, const FlatField3DInputD& record);
// A new heap record; a failed read frees it and everything read into it.
FlatField3DInputF* ReadFlatField3DInputF(ISequentialStream* stream);
FlatField3DInputD* ReadFlatField3DInputD(ISequentialStream* stream);

template <class Input>
struct FlatField3DTaskDataT {
    int32_t mode = 0;
    int32_t cellRatio = 0;
    int32_t threadCount = 0;
    Input* input = nullptr; // owned; null until the task has its parameters
};
template <class Real>
using FlatField3DTaskDataOf = FlatField3DTaskDataT<Flat3DInputOf<Real>>;
using FlatField3DTaskDataF = FlatField3DTaskDataOf<float>;
using FlatField3DTaskDataD = FlatField3DTaskDataOf<double>;

// The exact stream length: KVS::EInternal without an input record,
// KVS::EOverflow at 4 GiB or more.
uint32_t FlatField3DTaskStreamSize(const FlatField3DTaskDataF& task);
uint32_t FlatField3DTaskStreamSize(const FlatField3DTaskDataD& task);

// KVS::EInternal without an input record, before anything is written.
void WriteFlatField3DTask(ISequentialStream* stream, const FlatField3DTaskDataF& task);
void WriteFlatField3DTask(ISequentialStream* stream, const FlatField3DTaskDataD& task);

// Reads a whole task into `task`, which must not hold an input record yet
// (KVS::EInternal, nothing read); `task` is changed only when everything has
// been read. Bytes after the last field are not looked at.
void ReadFlatField3DTask(ISequentialStream* stream, FlatField3DTaskDataF& task);
void ReadFlatField3DTask(ISequentialStream* stream, FlatField3DTaskDataD& task);

// Frees the input record and empties the task.
void DestroyFlatField3DTaskData(FlatField3DTaskDataF& task) noexcept;
void DestroyFlatField3DTaskData(FlatField3DTaskDataD& task) noexcept;
