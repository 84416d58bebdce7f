// The serialized outcome of the flat 3D field task, as a client pulls it from
// the computation server (see WireFuzz.h for the input's first byte).
#include "fuzz/WireFuzz.h"
#include "server/field3d/FlatField3DOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Outcome = FlatField3DOutcomeDataT<Real>;
        fuzz::ReadWholeStream<Outcome>(
            bytes, n, piece,
            [](ISequentialStream* stream, Outcome& outcome) {
                StreamReaderHolder reader(stream);
                ReadFlatField3DOutcome(*reader, outcome);
            },
            [](const Outcome& outcome) { return FlatField3DOutcomeBufferSize(outcome); },
            [](Outcome& outcome) { DestroyFlatField3DOutcomeData(outcome); });
    });
    return 0;
}
