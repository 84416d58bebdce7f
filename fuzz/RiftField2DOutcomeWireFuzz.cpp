// The serialized outcome of the rifted 2D field task, as a client pulls it
// from the computation server (see WireFuzz.h for the input's first byte).
#include "fuzz/WireFuzz.h"
#include "server/rift2d/RiftField2DOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Outcome = RiftField2DOutcomeDataT<Real>;
        fuzz::ReadWholeStream<Outcome>(
            bytes, n, piece,
            [](ISequentialStream* stream, Outcome& outcome) {
                StreamReaderHolder reader(stream);
                ReadRiftField2DOutcome(*reader, outcome);
            },
            [](const Outcome& outcome) { return RiftField2DOutcomeBufferSize(outcome); },
            [](Outcome& outcome) { DestroyRiftField2DOutcomeData(outcome); });
    });
    return 0;
}
