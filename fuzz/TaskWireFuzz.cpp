// The task stream of the flat 2D field task, as the computation server reads
// it from a client (see WireFuzz.h for the input's first byte).
#include <type_traits>

#include "fuzz/WireFuzz.h"
#include "server/field2d/TaskWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Task = std::conditional_t<sizeof(Real) == 4, FlatField2DTaskDataF, FlatField2DTaskDataD>;
        fuzz::ReadWholeStream<Task>(
            bytes, n, piece,
            [](ISequentialStream* stream, Task& task) {
                fuzz::ReadTaskChecked(stream, task, [](ISequentialStream* s, Task& t) { ReadFlatField2DTask(s, t); });
            },
            [](const Task& task) { return FlatField2DTaskStreamSize(task); },
            [](Task& task) { DestroyFlatField2DTaskData(task); });
    });
    return 0;
}
