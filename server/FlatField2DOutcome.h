// The results of one flat 2D field run as an outcome holds them, and their
// serialized buffer: grid geometry (36 bytes in F, 52 in D), the relief node
// table, the three per-layer row lists and the four per-property lists.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/GridMetric2D.h"
#include "server/OutcomeWire.h"

template <class Real>
struct GridGeometryT {
    struct {
        Real x, y;
    } origin; // the fitted metric's two translation terms
    Real step;
    Real angle; // degrees
    CellPair low;
    CellPair high;
    int32_t cellRatio;
};

template <class Real>
struct FlatField2DOutcomeDataT {
    using RealType = Real;
    using Node = SurfaceNodeT<Real>;

    GridGeometryT<Real> geometry{};
    RowTable<Node> reliefNodes;
    KVS::Array<KVS::Array<Real>> valueLayerFits;
    KVS::Array<KVS::Array<Real>> normalLayerFits;
    KVS::Array<KVS::Array<TripleT<Real>>> normalLayerNormals;
    KVS::Array<RowTable<Node>> propertyNodes;
    KVS::Array<RowTable<Real>> propertyValues;
    KVS::Array<RowTable<Node>> stochasticPropertyNodes;
    KVS::Array<RowTable3D<Real>> stochasticPropertyValues;
};
using FlatField2DOutcomeDataF = FlatField2DOutcomeDataT<float>;
using FlatField2DOutcomeDataD = FlatField2DOutcomeDataT<double>;

// The exact buffer size: KVS::EOverflow on a carry out of 64 bits,
// KVS::ERange for a container with negative counts or missing blocks.
uint64_t FlatField2DOutcomeBufferSize(const FlatField2DOutcomeDataF& outcome);
uint64_t FlatField2DOutcomeBufferSize(const FlatField2DOutcomeDataD& outcome);

// Sizes the buffer, allocates it and moves every result into it: each
// container is freed as soon as its bytes are in. An outcome is serialized
// once: a buffer that already holds bytes is KVS::EInternal. A failure
// (size, allocation) leaves the results and the buffer as they were.
void SerializeFlatField2DOutcome(FlatField2DOutcomeDataF& outcome, OutcomeBuffer& buffer);
void SerializeFlatField2DOutcome(FlatField2DOutcomeDataD& outcome, OutcomeBuffer& buffer);

// Rebuilds the results from a serialized buffer. `outcome` is changed only
// when every field has been read (its old contents are then freed); a
// failure frees everything read. What follows the last field is not read.
void ReadFlatField2DOutcome(BufferedStreamReader& reader, FlatField2DOutcomeDataF& outcome);
void ReadFlatField2DOutcome(BufferedStreamReader& reader, FlatField2DOutcomeDataD& outcome);

// Frees every container; the geometry is kept.
void DestroyFlatField2DOutcomeData(FlatField2DOutcomeDataF& outcome) noexcept;
void DestroyFlatField2DOutcomeData(FlatField2DOutcomeDataD& outcome) noexcept;
