// The task stream of the flat 2D field task, as the computation server reads
// it from a client. Input: one byte (bit 0: precision F or D; 0xF?: the
// stream hands out 1 to 8 bytes per read), then the stream.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "server/TaskWire.h"

namespace {

template <class Task>
void ReadOne(const uint8_t* data, size_t size, uint32_t piece)
{
    fuzz::InputStream stream(data, size, piece);
    Task task;
    try {
        ReadFlatField2DTask(&stream, task);
    } catch (const KVS::Exception&) {
        if (task.input)
            fuzz::Broken("a failed read left an input record");
        return;
    }
    if (!task.input)
        fuzz::Broken("a read succeeded without an input record");
    // What was read must be what the writer would send: never more bytes
    // than the stream held.
    try {
        if (FlatField2DTaskStreamSize(task) > size)
            fuzz::Broken("the task read is longer than its stream");
    } catch (const KVS::Exception&) {
    }
    DestroyFlatField2DTaskData(task);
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
        ReadOne<FlatField2DTaskDataD>(data + 1, size - 1, piece);
    else
        ReadOne<FlatField2DTaskDataF>(data + 1, size - 1, piece);
    return 0;
}
