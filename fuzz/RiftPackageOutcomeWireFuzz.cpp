// The serialized outcome of the rifted package task, as a client pulls it
// from the computation server (see WireFuzz.h for the input's first byte).
#include "fuzz/WireFuzz.h"
#include "server/package/RiftPackageOutcomeWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByPrecision(data, size, []<class Real>(const uint8_t* bytes, size_t n, uint32_t piece) {
        using Outcome = RiftPackageOutcomeDataT<Real>;
        fuzz::ReadWholeStream<Outcome>(
            bytes, n, piece,
            [](ISequentialStream* stream, Outcome& outcome) {
                StreamReaderHolder reader(stream);
                ReadRiftPackageOutcome(*reader, outcome);
            },
            [](const Outcome& outcome) { return RiftPackageOutcomeBufferSize(outcome); },
            [](Outcome& outcome) { DestroyRiftPackageOutcomeData(outcome); });
    });
    return 0;
}
