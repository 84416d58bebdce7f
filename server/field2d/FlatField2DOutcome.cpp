/*
 * Supplies what is specific to the flat 2D outcome, the geometry head and the way to free the
 * data, to the shared templates that size, write and read an outcome buffer. The public functions
 * are thin overloads for the F and D data types, each passing the same GeometryHead, so both
 * precisions share one field order.
 */
#include "server/field2d/FlatField2DOutcome.h"

#include "server/common/OutcomeBufferIO.h"

namespace {

// The head of the buffer: the grid geometry.
struct GeometryHead {
    template <class Data>
    void AddSize(WireSize& size, const Data&) const
    {
        // Four reals and five 32-bit integers: 4 * 4 + 20 = 36 bytes with float, 4 * 8 + 20 = 52
        // with double. Must change together with Write and Read.
        size.Add(4 * sizeof(typename Data::RealType) + 5 * 4);
    }

    template <class Data>
    void Write(OutcomeWriter& w, const Data& d) const
    {
        using Real = typename Data::RealType;
        const auto& g = d.geometry;
        // The format has no field tags, so this order is the layout and Read has to follow it
        // exactly.
        w.PutScalar<Real>(g.origin.x);
        w.PutScalar<Real>(g.origin.y);
        w.PutScalar<Real>(g.step);
        w.PutScalar<Real>(g.angle);
        w.PutScalar<int32_t>(g.low.row);
        w.PutScalar<int32_t>(g.low.col);
        w.PutScalar<int32_t>(g.high.row);
        w.PutScalar<int32_t>(g.high.col);
        w.PutScalar<int32_t>(g.cellRatio);
    }

    template <class Data>
    void Read(BufferedStreamReader& r, Data& d) const
    {
        using Real = typename Data::RealType;
        auto& g = d.geometry;
        // One statement per field keeps the reads in sequence; as arguments of a single call their
        // order would be unspecified.
        g.origin.x = ReadWireScalar<Real>(r);
        g.origin.y = ReadWireScalar<Real>(r);
        g.step = ReadWireScalar<Real>(r);
        g.angle = ReadWireScalar<Real>(r);
        g.low.row = ReadWireScalar<int32_t>(r);
        g.low.col = ReadWireScalar<int32_t>(r);
        g.high.row = ReadWireScalar<int32_t>(r);
        g.high.col = ReadWireScalar<int32_t>(r);
        g.cellRatio = ReadWireScalar<int32_t>(r);
    }
};

struct Destroy2D {
    template <class Data>
    void operator()(Data& d) const noexcept
    {
        // Overload resolution picks the F or D version, so one functor serves both readers.
        DestroyFlatField2DOutcomeData(d);
    }
};

} // namespace

uint64_t FlatField2DOutcomeBufferSize(const FlatField2DOutcomeDataF& outcome)
{
    return OutcomeBufferSize(outcome, GeometryHead{});
}
uint64_t FlatField2DOutcomeBufferSize(const FlatField2DOutcomeDataD& outcome)
{
    return OutcomeBufferSize(outcome, GeometryHead{});
}
void SerializeFlatField2DOutcome(FlatField2DOutcomeDataF& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, GeometryHead{});
}
void SerializeFlatField2DOutcome(FlatField2DOutcomeDataD& outcome, OutcomeBuffer& buffer)
{
    SerializeOutcomeData(outcome, buffer, GeometryHead{});
}
void ReadFlatField2DOutcome(BufferedStreamReader& reader, FlatField2DOutcomeDataF& outcome)
{
    ReadOutcomeData(reader, outcome, GeometryHead{}, Destroy2D{});
}
void ReadFlatField2DOutcome(BufferedStreamReader& reader, FlatField2DOutcomeDataD& outcome)
{
    ReadOutcomeData(reader, outcome, GeometryHead{}, Destroy2D{});
}
