// The frame of the two stream-reader targets: the first input byte picks the
// precision (bit 0: D) and, as 0xF?, a stream that hands out 1 to 8 bytes per
// read; the rest is the stream. A read that succeeds must not come out
// longer than its stream, and must have released the stream's reference.
#pragma once

#include <cstdint>

#include "base/Exceptions.h"
#include "fuzz/FuzzSupport.h"

namespace fuzz {

// read(ISequentialStream*, Data&) fills data or throws; streamSize(data) is
// the writer's size of it; destroy(data) frees it.
template <class Data, class Read, class StreamSize, class Destroy>
void ReadWholeStream(const uint8_t* data, size_t size, uint32_t piece, Read read, StreamSize streamSize,
                     Destroy destroy)
{
    InputStream stream(data, size, piece);
    Data result{};
    try {
        read(&stream, result);
    } catch (const KVS::Exception&) {
        if (stream.Refs() != 1)
            Broken("a failed read kept a reference to the stream");
        return;
    }
    try {
        if (streamSize(result) > size)
            Broken("what was read is longer than its stream");
    } catch (const KVS::Exception&) {
        Broken("what was read cannot be written back");
    }
    destroy(result);
    if (stream.Refs() != 1)
        Broken("the reader kept a reference to the stream");
}

// Calls readOne.template operator()<float or double>(bytes, size, piece).
template <class ReadOne>
void ByPrecision(const uint8_t* data, size_t size, ReadOne&& readOne)
{
    if (size < 1)
        return;
    const uint32_t piece = (data[0] & 0xF0) == 0xF0 ? (data[0] & 7) + 1 : 0;
    if (data[0] & 1)
        readOne.template operator()<double>(data + 1, size - 1, piece);
    else
        readOne.template operator()<float>(data + 1, size - 1, piece);
}

// Reads a task stream with read(stream, task) and holds the reader to its
// word: a failed read leaves no input record, a successful one leaves one.
template <class Task, class Read>
void ReadTaskChecked(ISequentialStream* stream, Task& task, Read&& read)
{
    try {
        read(stream, task);
    } catch (const KVS::Exception&) {
        if (task.input)
            Broken("a failed read left an input record");
        throw;
    }
    if (!task.input)
        Broken("a read succeeded without an input record");
}

} // namespace fuzz
