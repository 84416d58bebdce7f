/*
 * Sizes, serializes and reads 3D outcomes in float and double by handing each to the shared
 * outcome templates with a tag for the absent header.
 */
#include "server/field3d/FlatField3DOutcome.h"

#include "server/common/OutcomeBufferIO.h"

namespace {

// The buffer has no header.
using NoHead = NoOutcomeHead;

// Lets the shared reader release an outcome without knowing its type. The call operator is a
// template, so overload resolution picks the float or double destroy function, and it must not
// throw.
struct Destroy3D {
    template <class Data>
    void operator()(Data& d) const noexcept
    {
        DestroyFlatField3DOutcomeData(d);
    }
};

} // namespace

uint64_t FlatField3DOutcomeBufferSize(const FlatField3DOutcomeDataF& outcome)
{
    return OutcomeBufferSize(outcome, NoHead{});
}
uint64_t FlatField3DOutcomeBufferSize(const FlatField3DOutcomeDataD& outcome)
{
    return OutcomeBufferSize(outcome, NoHead{});
}
void SerializeFlatField3DOutcome(FlatField3DOutcomeDataF& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoHead{});
}
void SerializeFlatField3DOutcome(FlatField3DOutcomeDataD& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, NoHead{});
}
void ReadFlatField3DOutcome(BufferedStreamReader& reader, FlatField3DOutcomeDataF& outcome)
{
    ReadOutcomeData(reader, outcome, NoHead{}, Destroy3D{});
}
void ReadFlatField3DOutcome(BufferedStreamReader& reader, FlatField3DOutcomeDataD& outcome)
{
    ReadOutcomeData(reader, outcome, NoHead{}, Destroy3D{});
}
