// The serialized buffer of the results of one flat 3D field run
// (interfaces/OutcomeRecords.h), with no header of its own: the value grid
// as a 3D table of reals, then the gradient grid as a 3D table of triples.
#pragma once

#include <cstdint>

#include "interfaces/OutcomeRecords.h"
#include "server/common/OutcomeWire.h"

// The exact buffer size: KVS::EOverflow on a carry out of 64 bits,
// KVS::ERange for a grid with negative dimensions or missing blocks.
uint64_t FlatField3DOutcomeBufferSize(const FlatField3DOutcomeDataF& outcome);
uint64_t FlatField3DOutcomeBufferSize(const FlatField3DOutcomeDataD& outcome);

// Sizes the buffer, allocates it and moves both grids into it, each freed
// once its bytes are in. A buffer that already holds bytes is KVS::EInternal;
// a failure (size, allocation) leaves the results and the buffer as they
// were.
void SerializeFlatField3DOutcome(FlatField3DOutcomeDataF& outcome, OutcomeBuffer& buffer);
void SerializeFlatField3DOutcome(FlatField3DOutcomeDataD& outcome, OutcomeBuffer& buffer);

// Rebuilds the grids; `outcome` is changed only when both have been read
// (its old grids are then freed); a failure frees everything read.
void ReadFlatField3DOutcome(BufferedStreamReader& reader, FlatField3DOutcomeDataF& outcome);
void ReadFlatField3DOutcome(BufferedStreamReader& reader, FlatField3DOutcomeDataD& outcome);
