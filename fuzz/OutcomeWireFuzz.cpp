// The serialized outcome of the flat 2D field task, as a client pulls it from
// the computation server. Input: one byte (bit 0: precision F or D; 0xF?: the
// stream hands out 1 to 8 bytes per read), then the buffer.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "server/FlatField2DOutcome.h"

namespace {

template <class Data>
void ReadOne(const uint8_t* data, size_t size, uint32_t piece)
{
    fuzz::InputStream stream(data, size, piece);
    Data outcome{};
    try {
        StreamReaderHolder reader(&stream);
        ReadFlatField2DOutcome(*reader, outcome);
    } catch (const KVS::Exception&) {
        if (stream.Refs() != 1)
            fuzz::Broken("a failed read kept a reference to the stream");
        return;
    }
    try {
        if (FlatField2DOutcomeBufferSize(outcome) > size)
            fuzz::Broken("the outcome read is longer than its buffer");
    } catch (const KVS::Exception&) {
        fuzz::Broken("an outcome that was read cannot be sized");
    }
    DestroyFlatField2DOutcomeData(outcome);
    if (stream.Refs() != 1)
        fuzz::Broken("the reader kept a reference to the stream");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t piece = fuzz::PieceFromByte(data[0]);
    if (data[0] & 1)
        ReadOne<FlatField2DOutcomeDataD>(data + 1, size - 1, piece);
    else
        ReadOne<FlatField2DOutcomeDataF>(data + 1, size - 1, piece);
    return 0;
}
