// The serialized buffer of the results of one rifted package run: Int32 N
// and N surface meshes (Int32 T and T triangles each), then Int32 M and M
// cell grids (Int32 layers, rows, columns and the cells layer by layer, row
// by row).
#pragma once

#include <cstdint>

#include "interfaces/OutcomeRecords.h"
#include "server/common/OutcomeWire.h"

// The exact buffer size: KVS::EOverflow on a carry out of 64 bits,
// KVS::ERange for a container with negative counts or missing blocks.
uint64_t RiftPackageOutcomeBufferSize(const RiftPackageOutcomeDataF& outcome);
uint64_t RiftPackageOutcomeBufferSize(const RiftPackageOutcomeDataD& outcome);

// Moves every result into a new buffer; the lists are left empty.
void SerializeRiftPackageOutcome(RiftPackageOutcomeDataF& outcome, OutcomeBuffer& buffer);
void SerializeRiftPackageOutcome(RiftPackageOutcomeDataD& outcome, OutcomeBuffer& buffer);

// Rebuilds the results (each list with capacity = count); `outcome` is
// changed only when both lists have been read, a failure frees everything
// read. A negative count or dimension is KVS::ERange.
void ReadRiftPackageOutcome(BufferedStreamReader& reader, RiftPackageOutcomeDataF& outcome);
void ReadRiftPackageOutcome(BufferedStreamReader& reader, RiftPackageOutcomeDataD& outcome);
