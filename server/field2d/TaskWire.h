// The by-value form of the flat 2D field task: its input records (relief,
// deterministic and stochastic properties) and the task stream around them.
// Each writer has a size twin that adds exactly what it writes, and each
// reader builds its result completely or not at all: a failed read frees
// everything it had allocated.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Precision.h"
#include "interfaces/TaskInputs.h"
#include "platform/com/Com.h"
#include "server/common/StreamPrimitives.h"

// ---------------------------------------------------------------------------
// Record bodies. A deterministic property travels exactly as a relief record
// (the two share their type).
//
// ReadFields fills a record whose old contents are not looked at; when it
// fails, the arrays it had read are freed and the record's arrays are left
// empty, so the record may still be destroyed.

void AddFieldsSize(WireSize& size, const FlatField2DInputF& record);
void AddFieldsSize(WireSize& size, const FlatField2DInputD& record);
void AddFieldsSize(WireSize& size, const StochasticPropertyInputF& record);
void AddFieldsSize(WireSize& size, const StochasticPropertyInputD& record);

void WriteFields(ISequentialStream* stream, const FlatField2DInputF& record);
void WriteFields(ISequentialStream* stream, const FlatField2DInputD& record);
void WriteFields(ISequentialStream* stream, const StochasticPropertyInputF& record);
void WriteFields(ISequentialStream* stream, const StochasticPropertyInputD& record);

void ReadFields(ISequentialStream* stream, FlatField2DInputF* record);
void ReadFields(ISequentialStream* stream, FlatField2DInputD* record);
void ReadFields(ISequentialStream* stream, StochasticPropertyInputF* record);
void ReadFields(ISequentialStream* stream, StochasticPropertyInputD* record);

// A new heap record read from the stream (KVS::EOutOfMemory when the block
// cannot be had); a failed read frees it and everything read into it.
FlatField2DInputF* ReadFlatField2DInputF(ISequentialStream* stream);
FlatField2DInputD* ReadFlatField2DInputD(ISequentialStream* stream);
// The same for a stochastic record (also the flat process task's record).
StochasticPropertyInputF* ReadStochasticPropertyInputF(ISequentialStream* stream);
StochasticPropertyInputD* ReadStochasticPropertyInputD(ISequentialStream* stream);

// The rifted field record (70 bytes in F, 122 in D besides its rifts, four
// element lists and coherence weights), with the same contracts.
void AddFieldsSize(WireSize& size, const RiftField2DInputF& record);
void AddFieldsSize(WireSize& size, const RiftField2DInputD& record);
void WriteFields(ISequentialStream* stream, const RiftField2DInputF& record);
void WriteFields(ISequentialStream* stream, const RiftField2DInputD& record);
void ReadFields(ISequentialStream* stream, RiftField2DInputF* record);
void ReadFields(ISequentialStream* stream, RiftField2DInputD* record);
RiftField2DInputF* ReadRiftField2DInputF(ISequentialStream* stream);
RiftField2DInputD* ReadRiftField2DInputD(ISequentialStream* stream);

// ---------------------------------------------------------------------------
// The property lists of the 2D tasks: per kind three parallel arrays, the
// records, their property ratios and their slope weights. They travel as
// three arrays with counts of their own; the counts must agree (a writer
// refuses lists that differ with KVS::EInternal, a reader refuses a stream
// whose counts differ with KVS::ERange).

template <class Det, class Stoch, class Real>
struct PropertyListsT {
    KVS::DynArray<Det> determined;
    KVS::DynArray<int32_t> determinedRatios;
    KVS::DynArray<Real> determinedSlopeWeights;
    KVS::DynArray<Stoch> stochastic;
    KVS::DynArray<int32_t> stochasticRatios;
    KVS::DynArray<Real> stochasticSlopeWeights;
};
template <class Real>
using PropertyListsOf = PropertyListsT<FlatInputOf<Real>, StochasticInputOf<Real>, Real>;
using PropertyListsF = PropertyListsOf<float>;
using PropertyListsD = PropertyListsOf<double>;

void AddPropertyListsSize(WireSize& size, const PropertyListsF& lists);
void AddPropertyListsSize(WireSize& size, const PropertyListsD& lists);
void WritePropertyLists(ISequentialStream* stream, const PropertyListsF& lists);
void WritePropertyLists(ISequentialStream* stream, const PropertyListsD& lists);
// Reads into `lists`, whose old contents are destroyed first.
void ReadPropertyLists(ISequentialStream* stream, PropertyListsF& lists);
void ReadPropertyLists(ISequentialStream* stream, PropertyListsD& lists);
// Frees every record with its arrays and the three arrays of each kind.
void DestroyPropertyLists(PropertyListsF& lists) noexcept;
void DestroyPropertyLists(PropertyListsD& lists) noexcept;

// ---------------------------------------------------------------------------
// The task stream of the flat 2D field task: mode, output cell ratio, input
// record, the property lists, worker thread count.

template <class Input, class Lists>
struct FlatField2DTaskDataT {
    int32_t mode = 0;
    int32_t cellRatio = 0;
    int32_t threadCount = 0;
    Input* input = nullptr; // owned; null until the task has its parameters
    Lists properties;
};
template <class Real>
using FlatField2DTaskDataOf = FlatField2DTaskDataT<FlatInputOf<Real>, PropertyListsOf<Real>>;
using FlatField2DTaskDataF = FlatField2DTaskDataOf<float>;
using FlatField2DTaskDataD = FlatField2DTaskDataOf<double>;

// The exact stream length: KVS::EInternal without an input record,
// KVS::EOverflow at 4 GiB or more.
uint32_t FlatField2DTaskStreamSize(const FlatField2DTaskDataF& task);
uint32_t FlatField2DTaskStreamSize(const FlatField2DTaskDataD& task);

// KVS::EInternal without an input record, before anything is written. A
// stream that fails half-way holds a prefix of the task.
void WriteFlatField2DTask(ISequentialStream* stream, const FlatField2DTaskDataF& task);
void WriteFlatField2DTask(ISequentialStream* stream, const FlatField2DTaskDataD& task);

// Reads a whole task into `task`, which must not hold an input record yet
// (KVS::EInternal, nothing read). The task is changed only when the whole
// stream has been read; a failure frees everything read and leaves it as it
// was. Bytes after the last field are not looked at.
void ReadFlatField2DTask(ISequentialStream* stream, FlatField2DTaskDataF& task);
void ReadFlatField2DTask(ISequentialStream* stream, FlatField2DTaskDataD& task);

// Frees the input record and the property lists and empties the task.
void DestroyFlatField2DTaskData(FlatField2DTaskDataF& task) noexcept;
void DestroyFlatField2DTaskData(FlatField2DTaskDataD& task) noexcept;
