// The serialized buffer of the results of one flat 2D field run
// (interfaces/OutcomeRecords.h): grid geometry (36 bytes in F, 52 in D), the
// relief node table, the three per-layer row lists and the four per-property
// lists.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "interfaces/OutcomeRecords.h"
#include "server/common/OutcomeWire.h"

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
