// The serialized buffer of the results of one rifted 2D field run
// (interfaces/OutcomeRecords.h): no head, the thirteen containers in field
// order; the output not chosen by the task travels as its empty headers.
#pragma once

#include <cstdint>

#include "interfaces/OutcomeRecords.h"
#include "server/common/OutcomeWire.h"

// The exact buffer size: KVS::EOverflow on a carry out of 64 bits,
// KVS::ERange for a container with negative counts or missing blocks.
uint64_t RiftField2DOutcomeBufferSize(const RiftField2DOutcomeDataF& outcome);
uint64_t RiftField2DOutcomeBufferSize(const RiftField2DOutcomeDataD& outcome);

// Moves every result into a new buffer, as the flat outcome's serializer.
void SerializeRiftField2DOutcome(RiftField2DOutcomeDataF& outcome, OutcomeBuffer& buffer);
void SerializeRiftField2DOutcome(RiftField2DOutcomeDataD& outcome, OutcomeBuffer& buffer);

// Rebuilds the results; `outcome` is changed only when every field has been
// read, a failure frees everything read.
void ReadRiftField2DOutcome(BufferedStreamReader& reader, RiftField2DOutcomeDataF& outcome);
void ReadRiftField2DOutcome(BufferedStreamReader& reader, RiftField2DOutcomeDataD& outcome);
