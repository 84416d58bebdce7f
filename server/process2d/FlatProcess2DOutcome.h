// The serialized buffer of the results of one flat process run
// (interfaces/OutcomeRecords.h), with no header of its own: the realisation
// node tables as a table list, then the trend and the conditioning point
// values, each as a list of row lists.
#pragma once

#include <cstdint>

#include "interfaces/OutcomeRecords.h"
#include "server/common/OutcomeWire.h"

// The exact buffer size: KVS::EOverflow on a carry out of 64 bits,
// KVS::ERange for a container with negative counts or missing blocks.
uint64_t FlatProcess2DOutcomeBufferSize(const FlatProcess2DOutcomeDataF& outcome);
uint64_t FlatProcess2DOutcomeBufferSize(const FlatProcess2DOutcomeDataD& outcome);

// Sizes the buffer, allocates it and moves the three arrays into it, each
// freed once its bytes are in. A buffer that already holds bytes is
// KVS::EInternal; a failure (size, allocation) leaves the results and the
// buffer as they were.
void SerializeFlatProcess2DOutcome(FlatProcess2DOutcomeDataF& outcome, OutcomeBuffer& buffer);
void SerializeFlatProcess2DOutcome(FlatProcess2DOutcomeDataD& outcome, OutcomeBuffer& buffer);

// Rebuilds the arrays; `outcome` is changed only when all three have been
// read (its old arrays are then freed); a failure frees everything read.
void ReadFlatProcess2DOutcome(BufferedStreamReader& reader, FlatProcess2DOutcomeDataF& outcome);
void ReadFlatProcess2DOutcome(BufferedStreamReader& reader, FlatProcess2DOutcomeDataD& outcome);
