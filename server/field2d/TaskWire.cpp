/*
 * Turns field records, property lists and whole flat 2D tasks into a stream of untagged fields and
 * back. Each record kind has a size, a write and a read template that cover the same fields, so a
 * change to one needs the matching change in the other two. Small templates for head, window,
 * weights and bounds are shared by the record templates, and the list templates reach their
 * elements through the AddFieldsSize, WriteFields and ReadFields overloads. PropertyListsPart
 * plugs the lists into the generic task functions. Readers start from an emptied target and hold a
 * guard until the last field is in.
 */
#include "server/field2d/TaskWire.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "server/common/TaskWireBlocks.h"

namespace {

using namespace TaskWireBlocks;

// ---------------------------------------------------------------------------
// Scalar groups shared by both record kinds

template <class Record>
void WriteHead(ISequentialStream* stream, const Record& r)
{
    using Real = typename Record::RealType;
    // Four values in the record's own precision, 16 bytes in float and 32 in double; the size
    // templates count them as 4 * sizeof(Real).
    StreamWriteScalar<Real>(stream, r.origin.x);
    StreamWriteScalar<Real>(stream, r.origin.y);
    StreamWriteScalar<Real>(stream, r.cellStep);
    StreamWriteScalar<Real>(stream, r.angle);
}

// Nothing in the stream names a field, so the order of these reads alone decides which value lands
// where. The precision must match the writer's too: a double reader would take 32 bytes for a
// float head of 16 and shift everything after it.
template <class Record>
void ReadHead(ISequentialStream* stream, Record* r)
{
    using Real = typename Record::RealType;
    r->origin.x = StreamReadReal<Real>(stream);
    r->origin.y = StreamReadReal<Real>(stream);
    r->cellStep = StreamReadReal<Real>(stream);
    r->angle = StreamReadReal<Real>(stream);
}

// The two cells take 16 bytes together in either precision. They are kept apart from the weights
// because the rifted record places its rifts, layers and area limits between the two.
template <class Record>
void WriteWindow(ISequentialStream* stream, const Record& r)
{
    WriteCell(stream, r.windowLow);
    WriteCell(stream, r.windowHigh);
}

template <class Record>
void ReadWindow(ISequentialStream* stream, Record* r)
{
    r->windowLow = ReadCell(stream);
    r->windowHigh = ReadCell(stream);
}

// Weights and anisotropy.
template <class Record>
void WriteWeights(ISequentialStream* stream, const Record& r)
{
    using Real = typename Record::RealType;
    // These six values are what kShapeReals counts. A value added here has to be added there and
    // in ReadWeights as well, or the announced size falls short of the bytes written.
    StreamWriteScalar<Real>(stream, r.weights.ws);
    StreamWriteScalar<Real>(stream, r.weights.wg);
    StreamWriteScalar<Real>(stream, r.weights.wd);
    StreamWriteScalar<Real>(stream, r.weights.wp);
    StreamWriteScalar<Real>(stream, r.anisotropy.x);
    StreamWriteScalar<Real>(stream, r.anisotropy.y);
}

template <class Record>
void ReadWeights(ISequentialStream* stream, Record* r)
{
    using Real = typename Record::RealType;
    r->weights.ws = StreamReadReal<Real>(stream);
    r->weights.wg = StreamReadReal<Real>(stream);
    r->weights.wd = StreamReadReal<Real>(stream);
    r->weights.wp = StreamReadReal<Real>(stream);
    r->anisotropy.x = StreamReadReal<Real>(stream);
    r->anisotropy.y = StreamReadReal<Real>(stream);
}

// Window, weights and anisotropy, in one run.
template <class Record>
void WriteShape(ISequentialStream* stream, const Record& r)
{
    WriteWindow(stream, r);
    WriteWeights(stream, r);
}

// Used by the flat and stochastic readers, where window and weights are adjacent; ReadRift calls
// the two halves separately.
template <class Record>
void ReadShape(ISequentialStream* stream, Record* r)
{
    ReadWindow(stream, r);
    ReadWeights(stream, r);
}

// The window is left out of this count, since its size does not depend on the precision; the size
// templates add it as a plain 16.
constexpr uint64_t kShapeReals = 6; // four weights, two anisotropy components

// The bounds, their precision and the two flags that end a field record.
template <class Record>
void WriteBounds(ISequentialStream* stream, const Record& r)
{
    using Real = typename Record::RealType;
    StreamWriteScalar<Real>(stream, r.lowerBound);
    StreamWriteScalar<Real>(stream, r.upperBound);
    StreamWriteScalar<Real>(stream, r.constraintPrecision);
    // Naming uint8_t fixes each flag at one byte whatever the type of the member, which is what
    // the final 2 in the size templates stands for.
    StreamWriteScalar<uint8_t>(stream, r.cutExcess);
    StreamWriteScalar<uint8_t>(stream, r.useAvx);
}

template <class Record>
void ReadBounds(ISequentialStream* stream, Record* r)
{
    using Real = typename Record::RealType;
    r->lowerBound = StreamReadReal<Real>(stream);
    r->upperBound = StreamReadReal<Real>(stream);
    r->constraintPrecision = StreamReadReal<Real>(stream);
    r->cutExcess = StreamReadBool(stream);
    r->useAvx = StreamReadBool(stream);
}

// ---------------------------------------------------------------------------
// Flat field records (relief and deterministic property)

template <class Record>
void AddFlatSize(WireSize& size, const Record& r)
{
    using Real = typename Record::RealType;
    size.Add(4 * sizeof(Real));
    AddLayerListSize(size, r.valueLayers);
    AddLayerListSize(size, r.normalLayers);
    AddLayerListSize(size, r.pointLimitLayers);
    AddAreasSize(size, r.areaLimits);
    AddAreasSize(size, r.areaIntegrals);
    // Window, six shape values, three bound values and two flags. Together with the head this
    // gives 16 + 16 + 36 + 2 = 70 bytes in float and 32 + 16 + 72 + 2 = 122 in double, besides the
    // lists.
    size.Add(16 + (kShapeReals + 3) * sizeof(Real) + 2);
}

// The lists stand between the head and the shape and vary in length, so the shape has no fixed
// offset: a reader can reach it only by going through all five lists in this order.
template <class Record>
void WriteFlat(ISequentialStream* stream, const Record& r)
{
    WriteHead(stream, r);
    WriteLayerList(stream, r.valueLayers);
    WriteLayerList(stream, r.normalLayers);
    WriteLayerList(stream, r.pointLimitLayers);
    WriteAreas(stream, r.areaLimits);
    WriteAreas(stream, r.areaIntegrals);
    WriteShape(stream, r);
    WriteBounds(stream, r);
}

template <class Record>
void ReadFlat(ISequentialStream* stream, Record* r)
{
    // Zeroing comes before the guard, because DestroyMembers may run when only some lists have
    // been read and must then find the others empty. Old contents are overwritten without being
    // freed, so a caller whose record still owns arrays has to destroy them first.
    std::memset(static_cast<void*>(r), 0, sizeof(Record));
    KVS::ScopeGuard read([r] { Record::DestroyMembers(r); });
    ReadHead(stream, r);
    ReadLayerList(stream, r->valueLayers);
    ReadLayerList(stream, r->normalLayers);
    ReadLayerList(stream, r->pointLimitLayers);
    ReadAreas(stream, r->areaLimits);
    ReadAreas(stream, r->areaIntegrals);
    ReadShape(stream, r);
    ReadBounds(stream, r);
    // Only after the last field does the record keep its arrays; dismissing earlier would leak
    // them if a later read threw.
    read.Dismiss();
}

// ---------------------------------------------------------------------------
// Stochastic property records

template <class Record>
void AddStochasticSize(WireSize& size, const Record& r)
{
    using Real = typename Record::RealType;
    size.Add(4 * sizeof(Real));
    AddLayerListSize(size, r.trendLayers);
    AddLayerListSize(size, r.conditionLayers);
    // Window, six shape values, the 4-byte realisation count, the sigma factor and one flag. With
    // the head that is 65 bytes in float and 109 in double, besides the two layer lists.
    size.Add(16 + kShapeReals * sizeof(Real) + 4 + sizeof(Real) + 1);
}

template <class Record>
void WriteStochastic(ISequentialStream* stream, const Record& r)
{
    using Real = typename Record::RealType;
    WriteHead(stream, r);
    WriteLayerList(stream, r.trendLayers);
    WriteLayerList(stream, r.conditionLayers);
    WriteShape(stream, r);
    // The count is a 32-bit integer in both precisions, which is why the size adds a plain 4 for
    // it and not a sizeof(Real).
    StreamWriteScalar<int32_t>(stream, r.realisationCount);
    StreamWriteScalar<Real>(stream, r.sigmaFactor);
    StreamWriteScalar<uint8_t>(stream, r.useAvx);
}

template <class Record>
void ReadStochastic(ISequentialStream* stream, Record* r)
{
    using Real = typename Record::RealType;
    // Same order as in ReadFlat: zero first, then arm the guard, so that a failure in the first
    // list does not make DestroyMembers follow a stray pointer in the second.
    std::memset(static_cast<void*>(r), 0, sizeof(Record));
    KVS::ScopeGuard read([r] { Record::DestroyMembers(r); });
    ReadHead(stream, r);
    ReadLayerList(stream, r->trendLayers);
    ReadLayerList(stream, r->conditionLayers);
    ReadShape(stream, r);
    r->realisationCount = StreamReadInt32(stream);
    r->sigmaFactor = StreamReadReal<Real>(stream);
    r->useAvx = StreamReadBool(stream);
    read.Dismiss();
}

// ---------------------------------------------------------------------------
// Rifted field records: the window right after the head, the rifts as a
// layer list of segments, no area integrals, the coherence weights after
// the weights.

template <class Record>
void AddRiftSize(WireSize& size, const Record& r)
{
    using Real = typename Record::RealType;
    // Head and window are counted together here because the window directly follows the head in
    // this record.
    size.Add(4 * sizeof(Real) + 16);
    AddLayerListSize(size, r.rifts);
    AddLayerListSize(size, r.valueLayers);
    AddLayerListSize(size, r.normalLayers);
    AddLayerListSize(size, r.pointLimitLayers);
    AddAreasSize(size, r.areaLimits);
    size.Add(kShapeReals * sizeof(Real));
    AddBlocksSize<Real>(size, r.coherenceWeights);
    // Three bound values and two flags. The fixed parts add up to 32 + 24 + 14 = 70 bytes in float
    // and 48 + 48 + 26 = 122 in double.
    size.Add(3 * sizeof(Real) + 2);
}

// Calls WriteWindow and WriteWeights one by one instead of WriteShape, as the lists lie between
// them. ReadRift has to keep the same split; using ReadShape there would take list bytes for
// weights.
template <class Record>
void WriteRift(ISequentialStream* stream, const Record& r)
{
    using Real = typename Record::RealType;
    WriteHead(stream, r);
    WriteWindow(stream, r);
    WriteLayerList(stream, r.rifts);
    WriteLayerList(stream, r.valueLayers);
    WriteLayerList(stream, r.normalLayers);
    WriteLayerList(stream, r.pointLimitLayers);
    WriteAreas(stream, r.areaLimits);
    WriteWeights(stream, r);
    WriteBlocks<Real>(stream, r.coherenceWeights);
    WriteBounds(stream, r);
}

template <class Record>
void ReadRift(ISequentialStream* stream, Record* r)
{
    std::memset(static_cast<void*>(r), 0, sizeof(Record));
    // Covers the rifts and the coherence weights too, so a failure in the closing bounds still
    // frees every array read before them.
    KVS::ScopeGuard read([r] { Record::DestroyMembers(r); });
    ReadHead(stream, r);
    ReadWindow(stream, r);
    ReadLayerList(stream, r->rifts);
    ReadLayerList(stream, r->valueLayers);
    ReadLayerList(stream, r->normalLayers);
    ReadLayerList(stream, r->pointLimitLayers);
    ReadAreas(stream, r->areaLimits);
    ReadWeights(stream, r);
    ReadBlocks(stream, r->coherenceWeights);
    ReadBounds(stream, r);
    read.Dismiss();
}

// A new heap record filled by its ReadFields (which frees the members it
// read when it fails).
template <class Record>
Record* ReadToHeap(ISequentialStream* stream)
{
    auto* record = static_cast<Record*>(KVS::MemAlloc(sizeof(Record)));
    // Frees the block alone. When ReadFields throws it has already released the arrays it read, so
    // destroying the members here would be a second release of the same data.
    KVS::ScopeGuard read([record] { KVS::MemFree(record); });
    ReadFields(stream, record);
    read.Dismiss();
    // The caller now owns both the block and the arrays inside it.
    return record;
}

// ---------------------------------------------------------------------------
// Property lists

template <class Lists>
void CheckParallel(const Lists& l)
{
    // Each array is checked by itself before the counts are compared, and both callers run this
    // before they loop over any records.
    CheckHeldBlock(l.determined.items, l.determined.count);
    CheckHeldBlock(l.determinedRatios.items, l.determinedRatios.count);
    CheckHeldBlock(l.determinedSlopeWeights.items, l.determinedSlopeWeights.count);
    CheckHeldBlock(l.stochastic.items, l.stochastic.count);
    CheckHeldBlock(l.stochasticRatios.items, l.stochasticRatios.count);
    CheckHeldBlock(l.stochasticSlopeWeights.items, l.stochasticSlopeWeights.count);
    // Record i, ratio i and slope weight i belong together, so all three counts of a kind must
    // agree. Three determined records with two ratios, for example, end in KVS::EInternal.
    if (l.determinedRatios.count != l.determined.count || l.determinedSlopeWeights.count != l.determined.count ||
        l.stochasticRatios.count != l.stochastic.count || l.stochasticSlopeWeights.count != l.stochastic.count)
        throw KVS::EInternal();
}

// Adds up the three arrays of each kind, each led by a 4-byte count. Empty lists therefore still
// take 6 * 4 = 24 bytes.
template <class Lists>
void AddListsSize(WireSize& size, const Lists& l)
{
    CheckParallel(l);
    // The count in front of the records. The ratio and weight arrays get no such line, because
    // AddBlocksSize includes theirs.
    size.Add(4);
    for (const auto& record : l.determined)
        AddFieldsSize(size, record);
    AddBlocksSize<int32_t>(size, l.determinedRatios);
    // The element type is taken from the array itself, since Lists is the only template parameter;
    // it is float for PropertyListsF and double for PropertyListsD.
    AddBlocksSize<KVS::ItemOf<decltype(l.determinedSlopeWeights)>>(size, l.determinedSlopeWeights);
    size.Add(4);
    for (const auto& record : l.stochastic)
        AddFieldsSize(size, record);
    AddBlocksSize<int32_t>(size, l.stochasticRatios);
    AddBlocksSize<KVS::ItemOf<decltype(l.stochasticSlopeWeights)>>(size, l.stochasticSlopeWeights);
}

template <class Lists>
void WriteLists(ISequentialStream* stream, const Lists& l)
{
    // Repeated here although AddListsSize checks as well, because a caller may write without
    // asking for the size, and a mismatch should be found before the first count goes out.
    CheckParallel(l);
    StreamWriteScalar<int32_t>(stream, l.determined.count);
    for (const auto& record : l.determined)
        WriteFields(stream, record);
    WriteBlocks<int32_t>(stream, l.determinedRatios);
    WriteBlocks<KVS::ItemOf<decltype(l.determinedSlopeWeights)>>(stream, l.determinedSlopeWeights);
    StreamWriteScalar<int32_t>(stream, l.stochastic.count);
    for (const auto& record : l.stochastic)
        WriteFields(stream, record);
    WriteBlocks<int32_t>(stream, l.stochasticRatios);
    WriteBlocks<KVS::ItemOf<decltype(l.stochasticSlopeWeights)>>(stream, l.stochasticSlopeWeights);
}

// Sets `records` only once all elements have been read, so after a failure the caller's array is
// as it was and its guard has nothing of this array to free.
template <class Record>
void ReadRecords(ISequentialStream* stream, KVS::DynArray<Record>& records)
{
    const int32_t count = StreamReadInt32(stream);
    // The second callback is for records already read in full when a later one fails; the failing
    // record releases its own arrays inside ReadFields.
    Record* items = ReadElementArray<Record>(
        count, [stream](Record* slot) { ReadFields(stream, slot); },
        [](Record& record) { Record::DestroyMembers(&record); });
    records = KVS::DynArray<Record>{items, count, count};
}

// A ratio or weight array must pair one to one with the records before it;
// the count is refused before any element is read.
template <class A>
void ReadParallel(ISequentialStream* stream, A& array, int32_t expected)
{
    using T = KVS::ItemOf<A>;
    const int32_t count = StreamReadInt32(stream);
    // With three records before it, a count of 2 or 4 is refused here, so neither memory nor
    // stream bytes are spent on the elements. A negative count fails as well, as `expected` is the
    // length of an array already read.
    if (count != expected)
        throw KVS::ERange();
    T* items = ReadBlockArray<T>(
        count, [stream](void* destination, uint64_t bytes) { ReadExact(stream, destination, bytes); });
    array = A{items, count, count};
}

// Also runs on lists that were never filled or only partly read: their counts are zero and their
// pointers null, so the loops do nothing for them.
template <class Lists>
void DestroyLists(Lists& l) noexcept
{
    using Det = KVS::ItemOf<decltype(l.determined)>;
    using Stoch = KVS::ItemOf<decltype(l.stochastic)>;
    // The arrays inside each record have to go before the block that holds the records, since the
    // pointers to them are stored in that block.
    for (int32_t i = l.stochastic.count; i-- > 0;)
        Stoch::DestroyMembers(&l.stochastic.items[i]);
    KVS::MemFree(l.stochastic.items);
    for (int32_t i = l.determined.count; i-- > 0;)
        Det::DestroyMembers(&l.determined.items[i]);
    KVS::MemFree(l.determined.items);
    KVS::MemFree(l.determinedRatios.items);
    KVS::MemFree(l.determinedSlopeWeights.items);
    KVS::MemFree(l.stochasticRatios.items);
    KVS::MemFree(l.stochasticSlopeWeights.items);
    // Clears the pointers and counts, so a second call finds nothing left to free.
    l = Lists{};
}

template <class Lists>
void ReadLists(ISequentialStream* stream, Lists& out)
{
    // The old contents go before anything is read, so a failed read leaves `out` empty and does
    // not bring the previous lists back.
    DestroyLists(out);
    // Value-initialised so that the guard can destroy it at any point, even before the first array
    // has been read.
    Lists l{};
    KVS::ScopeGuard read([&l] { DestroyLists(l); });
    ReadRecords(stream, l.determined);
    // The expected length comes from the records just read, so the records must stay first in the
    // stream and in this function.
    ReadParallel(stream, l.determinedRatios, l.determined.count);
    ReadParallel(stream, l.determinedSlopeWeights, l.determined.count);
    ReadRecords(stream, l.stochastic);
    ReadParallel(stream, l.stochasticRatios, l.stochastic.count);
    ReadParallel(stream, l.stochasticSlopeWeights, l.stochastic.count);
    // `out` takes over the pointers of `l` in the next step; with the guard still armed, leaving
    // the function would free the arrays that `out` now holds.
    read.Dismiss();
    out = l;
}

// ---------------------------------------------------------------------------
// The task: the property lists follow the record.

struct PropertyListsPart {
    // The members of this struct are the hooks that TaskSizeWith, WriteTaskWith, ReadTaskWith and
    // DestroyTaskWith are given for the property lists. It has no state, so each call passes a
    // fresh temporary.
    template <class Task>
    void AddSize(WireSize& size, const Task& task) const
    {
        AddListsSize(size, task.properties);
    }
    // Empty because CheckParallel already runs at the start of both AddListsSize and WriteLists.
    template <class Task>
    void Check(const Task&) const noexcept
    {
    }
    template <class Task>
    void Write(ISequentialStream* stream, const Task& task) const
    {
        WriteLists(stream, task.properties);
    }
    // ReadLists destroys what the target holds first, so `task.properties` must be valid or empty,
    // never uninitialised.
    template <class Task>
    void Read(ISequentialStream* stream, Task& task) const
    {
        ReadLists(stream, task.properties);
    }
    template <class Task>
    void Destroy(Task& task) const noexcept
    {
        DestroyLists(task.properties);
    }
};

} // namespace

// The list templates and ReadToHeap choose among these overloads by record type. A deterministic
// property shares the relief's type and so takes the flat form without an overload of its own.
void AddFieldsSize(WireSize& size, const FlatField2DInputF& record) { AddFlatSize(size, record); }
void AddFieldsSize(WireSize& size, const FlatField2DInputD& record) { AddFlatSize(size, record); }
void AddFieldsSize(WireSize& size, const StochasticPropertyInputF& record) { AddStochasticSize(size, record); }
void AddFieldsSize(WireSize& size, const StochasticPropertyInputD& record) { AddStochasticSize(size, record); }

void WriteFields(ISequentialStream* stream, const FlatField2DInputF& record) { WriteFlat(stream, record); }
void WriteFields(ISequentialStream* stream, const FlatField2DInputD& record) { WriteFlat(stream, record); }
void WriteFields(ISequentialStream* stream, const StochasticPropertyInputF& record) { WriteStochastic(stream, record); }
void WriteFields(ISequentialStream* stream, const StochasticPropertyInputD& record) { WriteStochastic(stream, record); }

void ReadFields(ISequentialStream* stream, FlatField2DInputF* record) { ReadFlat(stream, record); }
void ReadFields(ISequentialStream* stream, FlatField2DInputD* record) { ReadFlat(stream, record); }
void ReadFields(ISequentialStream* stream, StochasticPropertyInputF* record) { ReadStochastic(stream, record); }
void ReadFields(ISequentialStream* stream, StochasticPropertyInputD* record) { ReadStochastic(stream, record); }

// Rifted records are bound here for use on their own; the property lists in this file hold only
// flat and stochastic records.
void AddFieldsSize(WireSize& size, const RiftField2DInputF& record) { AddRiftSize(size, record); }
void AddFieldsSize(WireSize& size, const RiftField2DInputD& record) { AddRiftSize(size, record); }
void WriteFields(ISequentialStream* stream, const RiftField2DInputF& record) { WriteRift(stream, record); }
void WriteFields(ISequentialStream* stream, const RiftField2DInputD& record) { WriteRift(stream, record); }
void ReadFields(ISequentialStream* stream, RiftField2DInputF* record) { ReadRift(stream, record); }
void ReadFields(ISequentialStream* stream, RiftField2DInputD* record) { ReadRift(stream, record); }
// The heap readers carry the precision in their names because they differ only in return type,
// which C++ cannot overload on.
RiftField2DInputF* ReadRiftField2DInputF(ISequentialStream* stream) { return ReadToHeap<RiftField2DInputF>(stream); }
RiftField2DInputD* ReadRiftField2DInputD(ISequentialStream* stream) { return ReadToHeap<RiftField2DInputD>(stream); }

FlatField2DInputF* ReadFlatField2DInputF(ISequentialStream* stream) { return ReadToHeap<FlatField2DInputF>(stream); }
FlatField2DInputD* ReadFlatField2DInputD(ISequentialStream* stream) { return ReadToHeap<FlatField2DInputD>(stream); }
StochasticPropertyInputF* ReadStochasticPropertyInputF(ISequentialStream* stream)
{
    return ReadToHeap<StochasticPropertyInputF>(stream);
}
StochasticPropertyInputD* ReadStochasticPropertyInputD(ISequentialStream* stream)
{
    return ReadToHeap<StochasticPropertyInputD>(stream);
}

// Both precisions share one template, so a change to the list format is made once, in
// AddListsSize, WriteLists and ReadLists.
void AddPropertyListsSize(WireSize& size, const PropertyListsF& lists) { AddListsSize(size, lists); }
void AddPropertyListsSize(WireSize& size, const PropertyListsD& lists) { AddListsSize(size, lists); }
void WritePropertyLists(ISequentialStream* stream, const PropertyListsF& lists) { WriteLists(stream, lists); }
void WritePropertyLists(ISequentialStream* stream, const PropertyListsD& lists) { WriteLists(stream, lists); }
void ReadPropertyLists(ISequentialStream* stream, PropertyListsF& lists) { ReadLists(stream, lists); }
void ReadPropertyLists(ISequentialStream* stream, PropertyListsD& lists) { ReadLists(stream, lists); }
void DestroyPropertyLists(PropertyListsF& lists) noexcept { DestroyLists(lists); }
void DestroyPropertyLists(PropertyListsD& lists) noexcept { DestroyLists(lists); }

// Uses the same part as the writer below, so the size and the stream cover the same lists.
uint32_t FlatField2DTaskStreamSize(const FlatField2DTaskDataF& task) { return TaskSizeWith(task, PropertyListsPart{}); }
uint32_t FlatField2DTaskStreamSize(const FlatField2DTaskDataD& task) { return TaskSizeWith(task, PropertyListsPart{}); }
void WriteFlatField2DTask(ISequentialStream* stream, const FlatField2DTaskDataF& task)
{
    WriteTaskWith(stream, task, PropertyListsPart{});
}
void WriteFlatField2DTask(ISequentialStream* stream, const FlatField2DTaskDataD& task)
{
    WriteTaskWith(stream, task, PropertyListsPart{});
}

void ReadFlatField2DTask(ISequentialStream* stream, FlatField2DTaskDataF& task)
{
    // The record reader is passed by name, which works without a cast because each precision has
    // its own function name.
    ReadTaskWith(stream, task, ReadFlatField2DInputF, PropertyListsPart{});
}
void ReadFlatField2DTask(ISequentialStream* stream, FlatField2DTaskDataD& task)
{
    ReadTaskWith(stream, task, ReadFlatField2DInputD, PropertyListsPart{});
}

void DestroyFlatField2DTaskData(FlatField2DTaskDataF& task) noexcept { DestroyTaskWith(task, PropertyListsPart{}); }
void DestroyFlatField2DTaskData(FlatField2DTaskDataD& task) noexcept { DestroyTaskWith(task, PropertyListsPart{}); }
