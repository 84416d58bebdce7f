/*
 * Binds the shared outcome serialization to the float and double rifted package results, which
 * have no head of their own, and keeps the two list capacities in step with lists that are emptied
 * or rebuilt.
 */
#include "server/package/RiftPackageOutcomeWire.h"

#include "server/common/OutcomeBufferIO.h"

namespace {

// A function object, so that the shared reader can be given the clean-up for either outcome type.
struct DestroyPackage {
    template <class Data>
    void operator()(Data& d) const noexcept
    {
        DestroyRiftPackageOutcomeData(d);
    }
};

template <class Data>
void ReadWithCapacities(BufferedStreamReader& reader, Data& outcome)
{
    ReadOutcomeData(reader, outcome, NoOutcomeHead{}, DestroyPackage{});
    // Runs only after a successful read, since a failure throws past it. A list read with 3 meshes
    // gets capacity 3.
    outcome.surfaceMeshCapacity = outcome.surfaceMeshes.count;
    outcome.interlayerGridCapacity = outcome.interlayerGrids.count;
}

} // namespace

uint64_t RiftPackageOutcomeBufferSize(const RiftPackageOutcomeDataF& outcome)
{
    return OutcomeBufferSize(outcome, NoOutcomeHead{});
}
uint64_t RiftPackageOutcomeBufferSize(const RiftPackageOutcomeDataD& outcome)
{
    return OutcomeBufferSize(outcome, NoOutcomeHead{});
}
void SerializeRiftPackageOutcome(RiftPackageOutcomeDataF& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoOutcomeHead{});
    // The lists have been moved out, so a capacity left standing would promise room in blocks that
    // are gone.
    outcome.surfaceMeshCapacity = outcome.interlayerGridCapacity = 0;
}
void SerializeRiftPackageOutcome(RiftPackageOutcomeDataD& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoOutcomeHead{});
    outcome.surfaceMeshCapacity = outcome.interlayerGridCapacity = 0;
}
void ReadRiftPackageOutcome(BufferedStreamReader& reader, RiftPackageOutcomeDataF& outcome)
{
    ReadWithCapacities(reader, outcome);
}
void ReadRiftPackageOutcome(BufferedStreamReader& reader, RiftPackageOutcomeDataD& outcome)
{
    ReadWithCapacities(reader, outcome);
}
