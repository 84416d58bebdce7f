/*
 * Adapts the task frame shared by several kinds to the rifted package. The overloads for the
 * record and the frame object below supply the parts that differ, and the shared size, write and
 * read functions call them in stream order. Input records live on the heap under one owner, the
 * task, and are moved in and disposed of by the helpers here.
 */
#include "server/package/RiftPackageTaskWire.h"

#include "server/package/PackageTaskWire.h"
#include "server/common/TaskWireBlocks.h"

// The record's part of the frame of task streams.
void AddFieldsSize(WireSize& size, const RiftPackageInputF& record) { AddRiftPackageInputSize(size, record); }
void AddFieldsSize(WireSize& size, const RiftPackageInputD& record) { AddRiftPackageInputSize(size, record); }
void WriteFields(ISequentialStream* stream, const RiftPackageInputF& record) { WriteRiftPackageInput(stream, record); }
void WriteFields(ISequentialStream* stream, const RiftPackageInputD& record) { WriteRiftPackageInput(stream, record); }

namespace {

using namespace TaskWireBlocks;

template <class Record>
Record* MoveToHeap(Record* source)
{
    // The allocation comes first, so running out of memory leaves the source untouched. The block
    // is zeroed, so the target holds no stray pointers when the move begins.
    auto* target = static_cast<Record*>(KVS::MemAllocZeroed(1, sizeof(Record)));
    Record::MoveConstruct(target, source);
    return target;
}

template <class Record>
void ResetHolder(Record** holder, Record* record) noexcept
{
    // The members go before the block they are reached through. The new record must not be the one
    // already held, since that one is freed before the holder is set; a null record just empties
    // the holder.
    if (*holder) {
        Record::DestroyMembers(*holder);
        KVS::MemFree(*holder);
    }
    *holder = record;
}

// After the record: cell ratio (placed by the frame), the resampling block,
// the switch and the thread count.
struct PackageFrame {
    static constexpr bool kRatioAfterRecord = true;
    static constexpr bool kThreadCountInRest = true;

    // Size, write and read must cover the same fields in the same order; a field added to one of
    // them belongs in all three.
    template <class Task>
    void AddSize(WireSize& size, const Task& task) const
    {
        AddResamplingSize(size, task);
    }
    template <class Task>
    void Check(const Task&) const noexcept
    {
    }
    template <class Task>
    void Write(ISequentialStream* stream, const Task& task) const
    {
        WriteResampling(stream, task);
    }
    template <class Task>
    void Read(ISequentialStream* stream, Task& task) const
    {
        ReadResampling(stream, task);
    }
    // The resampling block is stored in the task by value, so the frame has nothing of its own to
    // free.
    template <class Task>
    void Destroy(Task&) const noexcept
    {
    }
};

} // namespace

RiftPackageInputF* MoveRiftPackageInputF(RiftPackageInputF* source) { return MoveToHeap(source); }
RiftPackageInputD* MoveRiftPackageInputD(RiftPackageInputD* source) { return MoveToHeap(source); }
void ResetRiftPackageInputF(RiftPackageInputF** holder, RiftPackageInputF* record) noexcept
{
    ResetHolder(holder, record);
}
void ResetRiftPackageInputD(RiftPackageInputD** holder, RiftPackageInputD* record) noexcept
{
    ResetHolder(holder, record);
}

uint32_t RiftPackageTaskStreamSize(const RiftPackageTaskDataF& task) { return TaskSizeWith(task, PackageFrame{}); }
uint32_t RiftPackageTaskStreamSize(const RiftPackageTaskDataD& task) { return TaskSizeWith(task, PackageFrame{}); }
void WriteRiftPackageTask(ISequentialStream* stream, const RiftPackageTaskDataF& task)
{
    WriteTaskWith(stream, task, PackageFrame{});
}
void WriteRiftPackageTask(ISequentialStream* stream, const RiftPackageTaskDataD& task)
{
    WriteTaskWith(stream, task, PackageFrame{});
}
void ReadRiftPackageTask(ISequentialStream* stream, RiftPackageTaskDataF& task)
{
    // The reader passed here returns a heap record, which is disposed of like one made by the move
    // functions: members first, then the block.
    ReadTaskWith(stream, task, ReadRiftPackageInputF, PackageFrame{});
}
void ReadRiftPackageTask(ISequentialStream* stream, RiftPackageTaskDataD& task)
{
    ReadTaskWith(stream, task, ReadRiftPackageInputD, PackageFrame{});
}
void DestroyRiftPackageTaskData(RiftPackageTaskDataF& task) noexcept { DestroyTaskWith(task, PackageFrame{}); }
void DestroyRiftPackageTaskData(RiftPackageTaskDataD& task) noexcept { DestroyTaskWith(task, PackageFrame{}); }
