// The task stream of the flat 3D field task, as the computation server reads
// it from a client (see WireFuzz.h for the input's first byte).
#include <type_traits>

#include "fuzz/WireFuzz.h"
#include "server/field3d/FlatField3DTaskWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Task = FlatField3DTaskDataOf<Real>;
        fuzz::ReadWholeStream<Task>(
            bytes, n, piece,
            [](ISequentialStream* stream, Task& task) {
                fuzz::ReadTaskChecked(stream, task, [](ISequentialStream* s, Task& t) { ReadFlatField3DTask(s, t); });
                const int32_t kind = task.input->solver.kind;
                if (kind < kSolver3DNoChoice || kind > kSolver3DDirect)
                    fuzz::Broken("a solver kind outside 0 .. 3 was accepted");
                if (SolverKindHasResidual(kind) && !task.input->solver.cell)
                    fuzz::Broken("a residual kind arrived without its cell");
            },
            [](const Task& task) { return FlatField3DTaskStreamSize(task); },
            [](Task& task) { DestroyFlatField3DTaskData(task); });
    });
    return 0;
}
