/*
 * Sends the rifted 2D field task through the shared task templates, with RiftFrame supplying the
 * parts that follow the input record. The size, write and read hooks take the resampling block
 * first and the property lists second. That order is the wire format, so a field added to one hook
 * has to be added to the other two at the same place.
 */
#include "server/rift2d/RiftField2DTaskWire.h"

#include "server/common/TaskWireBlocks.h"

namespace {

using namespace TaskWireBlocks;

// After the record: cell ratio (placed by the frame), the resampling block
// and switch, the thread count, then the property lists.
struct RiftFrame {
    static constexpr bool kRatioAfterRecord = true;
    static constexpr bool kThreadCountInRest = true;

    template <class Task>
    void AddSize(WireSize& size, const Task& task) const
    {
        AddResamplingSize(size, task);
        AddPropertyListsSize(size, task.properties);
    }
    // Measuring the lists is what checks them, so the sum itself is dropped.
    template <class Task>
    void Check(const Task& task) const
    {
        // The lists' own check runs before the first byte of the task.
        WireSize ignored;
        AddPropertyListsSize(ignored, task.properties);
    }
    template <class Task>
    void Write(ISequentialStream* stream, const Task& task) const
    {
        WriteResampling(stream, task);
        WritePropertyLists(stream, task.properties);
    }
    // Mirrors Write step by step, since the stream carries no names by which a misplaced field
    // could be noticed.
    template <class Task>
    void Read(ISequentialStream* stream, Task& task) const
    {
        ReadResampling(stream, task);
        ReadPropertyLists(stream, task.properties);
    }
    // Covers the property lists alone; the input record is left to DestroyTaskWith.
    template <class Task>
    void Destroy(Task& task) const noexcept
    {
        DestroyPropertyLists(task.properties);
    }
};

} // namespace

uint32_t RiftField2DTaskStreamSize(const RiftField2DTaskDataF& task) { return TaskSizeWith(task, RiftFrame{}); }
uint32_t RiftField2DTaskStreamSize(const RiftField2DTaskDataD& task) { return TaskSizeWith(task, RiftFrame{}); }
void WriteRiftField2DTask(ISequentialStream* stream, const RiftField2DTaskDataF& task)
{
    WriteTaskWith(stream, task, RiftFrame{});
}
void WriteRiftField2DTask(ISequentialStream* stream, const RiftField2DTaskDataD& task)
{
    WriteTaskWith(stream, task, RiftFrame{});
}
void ReadRiftField2DTask(ISequentialStream* stream, RiftField2DTaskDataF& task)
{
    // The record's reader is named for its precision, so each overload has to pass the one that
    // matches its task.
    ReadTaskWith(stream, task, ReadRiftField2DInputF, RiftFrame{});
}
void ReadRiftField2DTask(ISequentialStream* stream, RiftField2DTaskDataD& task)
{
    ReadTaskWith(stream, task, ReadRiftField2DInputD, RiftFrame{});
}
void DestroyRiftField2DTaskData(RiftField2DTaskDataF& task) noexcept { DestroyTaskWith(task, RiftFrame{}); }
void DestroyRiftField2DTaskData(RiftField2DTaskDataD& task) noexcept { DestroyTaskWith(task, RiftFrame{}); }
