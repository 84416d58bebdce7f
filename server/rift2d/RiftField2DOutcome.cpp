/*
 * Binds the float and double results of a rifted 2D field run to the shared outcome buffer
 * templates, passing an empty head so that the containers are the whole payload.
 */
#include "server/rift2d/RiftField2DOutcome.h"

#include "server/common/OutcomeBufferIO.h"

namespace {

// Handed to ReadOutcomeData as the means of freeing what has been read when a later field fails;
// the argument's type picks the float or double overload.
struct DestroyRift {
    template <class Data>
    void operator()(Data& d) const noexcept
    {
        DestroyRiftField2DOutcomeData(d);
    }
};

} // namespace

uint64_t RiftField2DOutcomeBufferSize(const RiftField2DOutcomeDataF& outcome)
{
    return OutcomeBufferSize(outcome, NoOutcomeHead{});
}
uint64_t RiftField2DOutcomeBufferSize(const RiftField2DOutcomeDataD& outcome)
{
    return OutcomeBufferSize(outcome, NoOutcomeHead{});
}
void SerializeRiftField2DOutcome(RiftField2DOutcomeDataF& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoOutcomeHead{});
}
void SerializeRiftField2DOutcome(RiftField2DOutcomeDataD& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoOutcomeHead{});
}
void ReadRiftField2DOutcome(BufferedStreamReader& reader, RiftField2DOutcomeDataF& outcome)
{
    ReadOutcomeData(reader, outcome, NoOutcomeHead{}, DestroyRift{});
}
void ReadRiftField2DOutcome(BufferedStreamReader& reader, RiftField2DOutcomeDataD& outcome)
{
    ReadOutcomeData(reader, outcome, NoOutcomeHead{}, DestroyRift{});
}
