/*
 * Sizes, writes, reads and destroys the flat process task by passing each call to the shared task
 * templates together with a frame object. The frame tells them where the cell ratio goes and would
 * supply fields peculiar to this kind of task, of which there are none. Reading also needs the
 * record reader of the matching precision.
 */
#include "server/process2d/FlatProcess2DTaskWire.h"

#include "server/field2d/TaskWire.h"
#include "server/common/TaskWireBlocks.h"

namespace {

using namespace TaskWireBlocks;

// The cell ratio follows the record; nothing but the thread count follows
// the ratio.
struct ProcessFrame {
    static constexpr bool kRatioAfterRecord = true;

    // The hooks are empty but must exist for the shared templates. They have to change together: a
    // field added to Write also needs its bytes in AddSize and its counterpart in Read.
    template <class Task>
    void AddSize(WireSize&, const Task&) const noexcept
    {
    }
    template <class Task>
    void Check(const Task&) const noexcept
    {
    }
    template <class Task>
    void Write(ISequentialStream*, const Task&) const noexcept
    {
    }
    template <class Task>
    void Read(ISequentialStream*, Task&) const noexcept
    {
    }
    template <class Task>
    void Destroy(Task&) const noexcept
    {
    }
};

} // namespace

uint32_t FlatProcess2DTaskStreamSize(const FlatProcess2DTaskDataF& task) { return TaskSizeWith(task, ProcessFrame{}); }
uint32_t FlatProcess2DTaskStreamSize(const FlatProcess2DTaskDataD& task) { return TaskSizeWith(task, ProcessFrame{}); }
void WriteFlatProcess2DTask(ISequentialStream* stream, const FlatProcess2DTaskDataF& task)
{
    WriteTaskWith(stream, task, ProcessFrame{});
}
void WriteFlatProcess2DTask(ISequentialStream* stream, const FlatProcess2DTaskDataD& task)
{
    WriteTaskWith(stream, task, ProcessFrame{});
}
void ReadFlatProcess2DTask(ISequentialStream* stream, FlatProcess2DTaskDataF& task)
{
    ReadTaskWith(stream, task, ReadStochasticPropertyInputF, ProcessFrame{});
}
void ReadFlatProcess2DTask(ISequentialStream* stream, FlatProcess2DTaskDataD& task)
{
    ReadTaskWith(stream, task, ReadStochasticPropertyInputD, ProcessFrame{});
}
void DestroyFlatProcess2DTaskData(FlatProcess2DTaskDataF& task) noexcept { DestroyTaskWith(task, ProcessFrame{}); }
void DestroyFlatProcess2DTaskData(FlatProcess2DTaskDataD& task) noexcept { DestroyTaskWith(task, ProcessFrame{}); }
