// The task stream of the rifted package task, as the computation server
// reads it from a client (see WireFuzz.h for the input's first byte).
#include "fuzz/WireFuzz.h"
#include "server/package/RiftPackageTaskWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Task = RiftPackageTaskDataOf<Real>;
        fuzz::ReadWholeStream<Task>(
            bytes, n, piece,
            [](ISequentialStream* stream, Task& task) {
                fuzz::ReadTaskChecked(stream, task, [](ISequentialStream* s, Task& t) { ReadRiftPackageTask(s, t); });
            },
            [](const Task& task) { return RiftPackageTaskStreamSize(task); },
            [](Task& task) { DestroyRiftPackageTaskData(task); });
    });
    return 0;
}
