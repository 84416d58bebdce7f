// The task stream of the rifted 2D field task, as the computation server
// reads it from a client (see WireFuzz.h for the input's first byte).
#include "fuzz/WireFuzz.h"
#include "server/rift2d/RiftField2DTaskWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Task = RiftField2DTaskDataOf<Real>;
        fuzz::ReadWholeStream<Task>(
            bytes, n, piece,
            [](ISequentialStream* stream, Task& task) {
                fuzz::ReadTaskChecked(stream, task, [](ISequentialStream* s, Task& t) { ReadRiftField2DTask(s, t); });
            },
            [](const Task& task) { return RiftField2DTaskStreamSize(task); },
            [](Task& task) { DestroyRiftField2DTaskData(task); });
    });
    return 0;
}
