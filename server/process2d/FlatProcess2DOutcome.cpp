/*
 * Binds the flat process results to the shared outcome buffer templates. Sizing, serializing and
 * reading differ between F and D only in the data type passed on, and the empty head means the
 * buffer starts directly with the arrays.
 */
#include "server/process2d/FlatProcess2DOutcome.h"

#include "server/common/OutcomeBufferIO.h"

namespace {

// Gives the shared reader one callable for both precisions; the overload is chosen by the type of
// the data.
struct DestroyProcess {
    template <class Data>
    void operator()(Data& d) const noexcept
    {
        DestroyFlatProcess2DOutcomeData(d);
    }
};

} // namespace

uint64_t FlatProcess2DOutcomeBufferSize(const FlatProcess2DOutcomeDataF& outcome)
{
    return OutcomeBufferSize(outcome, NoOutcomeHead{});
}
uint64_t FlatProcess2DOutcomeBufferSize(const FlatProcess2DOutcomeDataD& outcome)
{
    return OutcomeBufferSize(outcome, NoOutcomeHead{});
}
void SerializeFlatProcess2DOutcome(FlatProcess2DOutcomeDataF& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoOutcomeHead{});
}
void SerializeFlatProcess2DOutcome(FlatProcess2DOutcomeDataD& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoOutcomeHead{});
}
void ReadFlatProcess2DOutcome(BufferedStreamReader& reader, FlatProcess2DOutcomeDataF& outcome)
{
    ReadOutcomeData(reader, outcome, NoOutcomeHead{}, DestroyProcess{});
}
void ReadFlatProcess2DOutcome(BufferedStreamReader& reader, FlatProcess2DOutcomeDataD& outcome)
{
    ReadOutcomeData(reader, outcome, NoOutcomeHead{}, DestroyProcess{});
}
