/*
 * Packs the results of one flat 2D field run into one exact-size buffer and rebuilds them from it.
 * Sizing, writing and reading take the geometry first and then walk the containers through
 * ForEachOutcomeContainer, so a container added to that walk takes part in all three. The
 * overloads at the end bind the templates to float and double.
 */
#include "server/FlatField2DOutcome.h"

namespace {

template <class Real>
constexpr uint64_t GeometryBytes() noexcept
{
    // The Reals are origin x and y, step and angle; the 4-byte integers are the two cell pairs and
    // the ratio. For double that is 4 * 8 + 5 * 4 = 52, and it must change together with
    // WriteGeometry.
    return 4 * sizeof(Real) + 5 * 4;
}

template <class Data>
uint64_t BufferSize(const Data& d)
{
    WireSize size;
    size.Add(GeometryBytes<typename Data::RealType>());
    ForEachOutcomeContainer(d, [&size](const auto& container) { AddOutcomeSize(size, container); });
    return size.total;
}

template <class Real>
void WriteGeometry(OutcomeWriter& w, const GridGeometryT<Real>& g)
{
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

template <class Real>
GridGeometryT<Real> ReadGeometry(BufferedStreamReader& r)
{
    GridGeometryT<Real> g;
    // One statement per field fixes the order of the reads, which must match WriteGeometry.
    g.origin.x = ReadWireScalar<Real>(r);
    g.origin.y = ReadWireScalar<Real>(r);
    g.step = ReadWireScalar<Real>(r);
    g.angle = ReadWireScalar<Real>(r);
    g.low.row = ReadWireScalar<int32_t>(r);
    g.low.col = ReadWireScalar<int32_t>(r);
    g.high.row = ReadWireScalar<int32_t>(r);
    g.high.col = ReadWireScalar<int32_t>(r);
    g.cellRatio = ReadWireScalar<int32_t>(r);
    return g;
}

template <class Data>
void Serialize(Data& d, OutcomeBuffer& buffer)
{
    if (buffer.bytes)
        throw KVS::EInternal();
    // Measuring and allocating come before the first write or free, so a throw from either leaves
    // both arguments untouched.
    const uint64_t size = BufferSize(d);
    if (size > SIZE_MAX)
        throw KVS::EOutOfMemory();
    auto* bytes = static_cast<uint8_t*>(KVS::MemAlloc(size_t(size)));
    buffer.bytes = bytes;
    buffer.size = size;
    OutcomeWriter writer(buffer);
    WriteGeometry(writer, d.geometry);
    ForEachOutcomeContainer(d, [&writer](auto& container) {
        WriteOutcome(writer, container);
        FreeContainer(container);
    });
}

template <class Data>
void Read(BufferedStreamReader& reader, Data& target)
{
    Data d{};
    try {
        d.geometry = ReadGeometry<typename Data::RealType>(reader);
        ForEachOutcomeContainer(d, [&reader](auto& container) { ReadOutcome(reader, container); });
    } catch (...) {
        DestroyFlatField2DOutcomeData(d);
        throw;
    }
    DestroyFlatField2DOutcomeData(target);
    // A plain copy hands d's blocks to target, so d must not be destroyed on this path.
    target = d;
}

} // namespace

uint64_t FlatField2DOutcomeBufferSize(const FlatField2DOutcomeDataF& outcome) { return BufferSize(outcome); }
uint64_t FlatField2DOutcomeBufferSize(const FlatField2DOutcomeDataD& outcome) { return BufferSize(outcome); }
void SerializeFlatField2DOutcome(FlatField2DOutcomeDataF& outcome, OutcomeBuffer& buffer) { Serialize(outcome, buffer); }
void SerializeFlatField2DOutcome(FlatField2DOutcomeDataD& outcome, OutcomeBuffer& buffer) { Serialize(outcome, buffer); }
void ReadFlatField2DOutcome(BufferedStreamReader& reader, FlatField2DOutcomeDataF& outcome) { Read(reader, outcome); }
void ReadFlatField2DOutcome(BufferedStreamReader& reader, FlatField2DOutcomeDataD& outcome) { Read(reader, outcome); }
