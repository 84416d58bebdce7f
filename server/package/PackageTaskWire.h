// The by-value form of the rifted package record inside its task stream:
// the grid, the rifts, the package tree member by member (surfaces with
// their layers and links, interlayers, nested packages recursively), the
// second window and the coherence weights. Every count and kind read is
// checked before use, and a read that fails leaves nothing behind.
#pragma once

#include <cstdint>

#include "interfaces/TaskInputs.h"
#include "server/common/StreamPrimitives.h"

// Nested packages deeper than this are refused when read (KVS::ERange), so
// a hostile stream cannot exhaust the reader's stack.
constexpr int32_t kPackageWireDepthLimit = 256;

// Adds the exact byte count of the record's stream form; KVS::EOverflow on a
// carry, KVS::ERange for a held array with a negative count or no items.
template <class Record>
void AddRiftPackageInputSize(WireSize& size, const Record& record);

// Writes the stream form; a member of a kind other than 1, 2 or 3 goes out
// as its kind alone. Failures of the stream; KVS::ERange as for the size.
template <class Record>
void WriteRiftPackageInput(ISequentialStream* stream, const Record& record);

// Reads a record into `record` (whose arrays must be empty), filling it only
// when the whole form has arrived. KVS::ERange for a negative count, a short
// stream or nesting beyond the limit; KVS::EInternal for an unknown member
// kind; the stream's failures; KVS::EOutOfMemory.
template <class Record>
void ReadRiftPackageInput(ISequentialStream* stream, Record& record);

// A new heap record read from the stream (null never); failures as above.
RiftPackageInputF* ReadRiftPackageInputF(ISequentialStream* stream);
RiftPackageInputD* ReadRiftPackageInputD(ISequentialStream* stream);
