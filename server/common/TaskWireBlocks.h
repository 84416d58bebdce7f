// The building blocks of the task streams shared by every task kind: counted
// arrays of fixed blocks (their padding sent as zeros) and layer lists of
// such arrays. Each writer has a size twin; each reader sets its result only
// on success, rolling back what it filled with a KVS::ScopeGuard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/Array.h"
#include "base/Owned.h"
#include "interfaces/TaskInputs.h"
#include "server/common/StreamPrimitives.h"

namespace TaskWireBlocks {

// ---------------------------------------------------------------------------
// Fixed blocks: the bytes that carry meaning; the rest of a block is padding
// behind its trailing flag and goes out as zeros.

template <class Block>
constexpr size_t MeaningfulBytes() noexcept
{
    return sizeof(Block);
}
template <>
constexpr size_t MeaningfulBytes<ValuePointF>() noexcept { return offsetof(ValuePointF, exact) + 1; }
template <>
constexpr size_t MeaningfulBytes<ValuePointD>() noexcept { return offsetof(ValuePointD, exact) + 1; }
template <>
constexpr size_t MeaningfulBytes<NormalPointF>() noexcept { return offsetof(NormalPointF, exact) + 1; }
template <>
constexpr size_t MeaningfulBytes<NormalPointD>() noexcept { return offsetof(NormalPointD, exact) + 1; }
template <>
constexpr size_t MeaningfulBytes<PointLimitF>() noexcept { return offsetof(PointLimitF, isUpper) + 1; }
template <>
constexpr size_t MeaningfulBytes<PointLimitD>() noexcept { return offsetof(PointLimitD, isUpper) + 1; }
template <>
constexpr size_t MeaningfulBytes<Point3DF>() noexcept { return offsetof(Point3DF, exact) + 1; }
template <>
constexpr size_t MeaningfulBytes<Point3DD>() noexcept { return offsetof(Point3DD, exact) + 1; }

inline void ReadExact(ISequentialStream* stream, void* destination, uint64_t bytes)
{
    StreamReadBytes(stream, destination, bytes);
}

// ---------------------------------------------------------------------------
// Counted arrays of fixed blocks: Int32 n, then the n blocks in one run.

template <class Block, class A>
void AddBlocksSize(WireSize& size, const A& array)
{
    CheckHeldBlock(array.items, array.count);
    size.Add(4);
    size.AddBlocks(array.count, sizeof(Block));
}

template <class Block, class A>
void WriteBlocks(ISequentialStream* stream, const A& array)
{
    CheckHeldBlock(array.items, array.count);
    StreamWriteScalar<int32_t>(stream, array.count);
    StreamWriteBlocks(stream, array.items, array.count, sizeof(Block), MeaningfulBytes<Block>());
}

// Reads the count and the blocks; the array is set only on success. A large
// block that the stream is known to hold whole is allocated once.
template <class A>
void ReadBlocks(ISequentialStream* stream, A& array)
{
    using Block = KVS::ItemOf<A>;
    const int32_t count = StreamReadInt32(stream);
    const uint64_t available = count > 0 && uint64_t(count) * sizeof(Block) > kFirstBlockStepBytes
                                   ? StreamBytesLeft(stream)
                                   : 0;
    Block* items = ReadBlockArray<Block>(
        count, [stream](void* destination, uint64_t bytes) { ReadExact(stream, destination, bytes); }, available);
    array.items = items;
    array.count = count;
    if constexpr (requires { array.capacity; })
        array.capacity = count;
}

// ---------------------------------------------------------------------------
// Layer lists: Int32 L, then per layer Int32 n and n blocks.

template <class Block>
void AddLayerListSize(WireSize& size, const KVS::DynArray<KVS::Array<Block>>& layers)
{
    CheckHeldBlock(layers.items, layers.count);
    size.Add(4);
    for (const auto& layer : layers)
        AddBlocksSize<Block>(size, layer);
}

template <class Block>
void WriteLayerList(ISequentialStream* stream, const KVS::DynArray<KVS::Array<Block>>& layers)
{
    CheckHeldBlock(layers.items, layers.count);
    StreamWriteScalar<int32_t>(stream, layers.count);
    for (const auto& layer : layers)
        WriteBlocks<Block>(stream, layer);
}

// `layers` must be empty; it is set only on success.
template <class Block>
void ReadLayerList(ISequentialStream* stream, KVS::DynArray<KVS::Array<Block>>& layers)
{
    using Layer = KVS::Array<Block>;
    const int32_t count = StreamReadInt32(stream);
    Layer* items = ReadElementArray<Layer>(
        count,
        [stream](Layer* slot) {
            *slot = Layer{};
            ReadBlocks(stream, *slot);
        },
        [](Layer& layer) { KVS::MemFree(layer.items); });
    layers = KVS::DynArray<Layer>{items, count, count};
}

// ---------------------------------------------------------------------------
// A cell or window corner: Int32 row, Int32 column.

inline void WriteCell(ISequentialStream* stream, CellPair cell)
{
    StreamWriteScalar<int32_t>(stream, cell.row);
    StreamWriteScalar<int32_t>(stream, cell.col);
}

inline CellPair ReadCell(ISequentialStream* stream)
{
    CellPair cell;
    cell.row = StreamReadInt32(stream);
    cell.col = StreamReadInt32(stream);
    return cell;
}

// ---------------------------------------------------------------------------
// Area records: the triangle list, then the scalars. The flat and rifted
// field records send an area limit's upper bound first, the package record
// its lower bound first.

enum class AreaLimitOrder { UpperFirst, LowerFirst };

template <class Real>
void AddAreaSize(WireSize& size, const AreaLimitT<Real>& area)
{
    AddBlocksSize<AreaTriangleT<Real>>(size, area.triangles);
    size.Add(2 * sizeof(Real) + 2);
}

template <class Real>
void AddAreaSize(WireSize& size, const AreaIntegralT<Real>& area)
{
    AddBlocksSize<AreaTriangleT<Real>>(size, area.triangles);
    size.Add(sizeof(Real) + 1);
}

template <class Real>
void WriteArea(ISequentialStream* stream, const AreaLimitT<Real>& area, AreaLimitOrder order)
{
    const bool upperFirst = order == AreaLimitOrder::UpperFirst;
    WriteBlocks<AreaTriangleT<Real>>(stream, area.triangles);
    StreamWriteScalar<Real>(stream, upperFirst ? area.upper : area.lower);
    StreamWriteScalar<Real>(stream, upperFirst ? area.lower : area.upper);
    StreamWriteScalar<uint8_t>(stream, upperFirst ? area.invertUpper : area.invertLower);
    StreamWriteScalar<uint8_t>(stream, upperFirst ? area.invertLower : area.invertUpper);
}

template <class Real>
void WriteArea(ISequentialStream* stream, const AreaIntegralT<Real>& area, AreaLimitOrder)
{
    WriteBlocks<AreaTriangleT<Real>>(stream, area.triangles);
    StreamWriteScalar<Real>(stream, area.value);
    StreamWriteScalar<uint8_t>(stream, area.invert);
}

template <class Real>
void FreeTriangles(KVS::Array<AreaTriangleT<Real>>& triangles) noexcept
{
    KVS::MemFree(triangles.items);
    triangles = {};
}

// The triangles are freed again when a scalar after them fails.
template <class Real>
void ReadArea(ISequentialStream* stream, AreaLimitT<Real>* area, AreaLimitOrder order)
{
    const bool upperFirst = order == AreaLimitOrder::UpperFirst;
    std::memset(static_cast<void*>(area), 0, sizeof(*area));
    ReadBlocks(stream, area->triangles);
    KVS::ScopeGuard read([area] { FreeTriangles(area->triangles); });
    (upperFirst ? area->upper : area->lower) = StreamReadReal<Real>(stream);
    (upperFirst ? area->lower : area->upper) = StreamReadReal<Real>(stream);
    (upperFirst ? area->invertUpper : area->invertLower) = StreamReadBool(stream);
    (upperFirst ? area->invertLower : area->invertUpper) = StreamReadBool(stream);
    read.Dismiss();
}

template <class Real>
void ReadArea(ISequentialStream* stream, AreaIntegralT<Real>* area, AreaLimitOrder)
{
    std::memset(static_cast<void*>(area), 0, sizeof(*area));
    ReadBlocks(stream, area->triangles);
    KVS::ScopeGuard read([area] { FreeTriangles(area->triangles); });
    area->value = StreamReadReal<Real>(stream);
    area->invert = StreamReadBool(stream);
    read.Dismiss();
}

template <class Area>
void AddAreasSize(WireSize& size, const KVS::DynArray<Area>& areas)
{
    CheckHeldBlock(areas.items, areas.count);
    size.Add(4);
    for (const Area& area : areas)
        AddAreaSize(size, area);
}

template <class Area>
void WriteAreas(ISequentialStream* stream, const KVS::DynArray<Area>& areas,
                AreaLimitOrder order = AreaLimitOrder::UpperFirst)
{
    CheckHeldBlock(areas.items, areas.count);
    StreamWriteScalar<int32_t>(stream, areas.count);
    for (const Area& area : areas)
        WriteArea(stream, area, order);
}

template <class Area>
void ReadAreas(ISequentialStream* stream, KVS::DynArray<Area>& areas,
               AreaLimitOrder order = AreaLimitOrder::UpperFirst)
{
    const int32_t count = StreamReadInt32(stream);
    Area* items = ReadElementArray<Area>(
        count, [stream, order](Area* slot) { ReadArea(stream, slot, order); },
        [](Area& area) { KVS::MemFree(area.triangles.items); });
    areas = KVS::DynArray<Area>{items, count, count};
}

// ---------------------------------------------------------------------------
// The rifted kinds' resampling block and switch, then the thread count.

template <class Task>
void AddResamplingSize(WireSize& size, const Task&)
{
    using Real = decltype(Task::resamplingSwitch);
    size.Add(7 * sizeof(Real) + 4);
}

template <class Task>
void WriteResampling(ISequentialStream* stream, const Task& task)
{
    using Real = decltype(Task::resamplingSwitch);
    for (Real item : task.resampling.item)
        StreamWriteScalar<Real>(stream, item);
    StreamWriteScalar<Real>(stream, task.resamplingSwitch);
    StreamWriteScalar<int32_t>(stream, task.threadCount);
}

template <class Task>
void ReadResampling(ISequentialStream* stream, Task& task)
{
    using Real = decltype(Task::resamplingSwitch);
    for (Real& item : task.resampling.item)
        item = StreamReadReal<Real>(stream);
    task.resamplingSwitch = StreamReadReal<Real>(stream);
    task.threadCount = StreamReadInt32(stream);
}

// ---------------------------------------------------------------------------
// Task streams of the form mode, cell ratio, input record, what the kind
// adds, thread count. The record goes through the kind's AddFieldsSize,
// WriteFields and destroy operations; `Rest` is what the kind adds after
// the record: AddSize(WireSize&, const Task&), Check(const Task&) (what the
// writer refuses before its first byte), Write(stream, const Task&),
// Read(stream, Task&) and Destroy(Task&) noexcept. A kind whose cell ratio
// follows the record instead (mode, record, cell ratio, what the kind adds,
// thread count) says so in `Rest::kRatioAfterRecord`; a kind that places the
// thread count among its own fields says so in `Rest::kThreadCountInRest`
// (the frame then neither counts, writes nor reads it).

template <class Rest>
constexpr bool RatioAfterRecord() noexcept
{
    if constexpr (requires { Rest::kRatioAfterRecord; })
        return Rest::kRatioAfterRecord;
    else
        return false;
}

template <class Rest>
constexpr bool ThreadCountInRest() noexcept
{
    if constexpr (requires { Rest::kThreadCountInRest; })
        return Rest::kThreadCountInRest;
    else
        return false;
}

template <class Task, class Rest>
uint32_t TaskSizeWith(const Task& task, const Rest& rest)
{
    if (!task.input)
        throw KVS::EInternal();
    WireSize size;
    size.Add(8); // mode, cell ratio
    AddFieldsSize(size, *task.input);
    rest.AddSize(size, task);
    if constexpr (!ThreadCountInRest<Rest>())
        size.Add(4); // thread count
    return TaskStreamSize(size);
}

template <class Task, class Rest>
void WriteTaskWith(ISequentialStream* stream, const Task& task, const Rest& rest)
{
    if (!task.input)
        throw KVS::EInternal();
    rest.Check(task);
    StreamWriteScalar<int32_t>(stream, task.mode);
    if constexpr (!RatioAfterRecord<Rest>())
        StreamWriteScalar<int32_t>(stream, task.cellRatio);
    WriteFields(stream, *task.input);
    if constexpr (RatioAfterRecord<Rest>())
        StreamWriteScalar<int32_t>(stream, task.cellRatio);
    rest.Write(stream, task);
    if constexpr (!ThreadCountInRest<Rest>())
        StreamWriteScalar<int32_t>(stream, task.threadCount);
}

template <class Task, class Rest>
void DestroyTaskWith(Task& task, const Rest& rest) noexcept
{
    using Input = std::remove_pointer_t<decltype(task.input)>;
    if (task.input) {
        Input::DestroyMembers(task.input);
        KVS::MemFree(task.input);
    }
    rest.Destroy(task);
    task = Task{};
}

// `target` must not hold an input record (KVS::EInternal, nothing read); it
// is changed only when the whole stream has been read.
template <class Task, class ReadInput, class Rest>
void ReadTaskWith(ISequentialStream* stream, Task& target, ReadInput&& readInput, const Rest& rest)
{
    if (target.input)
        throw KVS::EInternal();
    Task task{};
    KVS::ScopeGuard read([&task, &rest] { DestroyTaskWith(task, rest); });
    task.mode = StreamReadInt32(stream);
    if constexpr (!RatioAfterRecord<Rest>())
        task.cellRatio = StreamReadInt32(stream);
    task.input = readInput(stream);
    if constexpr (RatioAfterRecord<Rest>())
        task.cellRatio = StreamReadInt32(stream);
    rest.Read(stream, task);
    if constexpr (!ThreadCountInRest<Rest>())
        task.threadCount = StreamReadInt32(stream);
    read.Dismiss();
    DestroyTaskWith(target, rest);
    target = task;
}

} // namespace TaskWireBlocks
