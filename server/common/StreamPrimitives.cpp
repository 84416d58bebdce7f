/*
 * Moves bytes between COM streams and memory and adds up sizes with overflow checks. The exact
 * transfers cut a run into chunks and pass each call's result through CheckTransfer, and the
 * scalars and padded blocks are built on them. BufferedStreamReader is the other way in: it
 * accepts short reads and keeps surplus bytes for the next request, so its stream's position can
 * be ahead of what its user has consumed.
 */
#include "server/common/StreamPrimitives.h"

#include <algorithm>

#include "base/CheckedArith.h"
#include "base/Owned.h"

namespace {

// One call's result: the caller always asks for the byte count, so a stream
// that reports success for less than it moved cannot leave garbage behind.
void CheckTransfer(HRESULT hr, ULONG done, ULONG asked)
{
    if (hr < 0)
        throw KVS::Exception(hr);
    // Success codes such as S_FALSE also land here, even when the count is right.
    if (hr != S_OK || done != asked)
        throw KVS::ERange();
}

template <class T>
T ReadScalar(ISequentialStream* stream)
{
    T value;
    StreamReadBytes(stream, &value, sizeof(T));
    return value;
}

} // namespace

void StreamReadBytes(ISequentialStream* stream, void* destination, uint64_t n)
{
    auto* to = static_cast<uint8_t*>(destination);
    while (n > 0) {
        // The minimum is taken in 64 bits before narrowing to ULONG. 150000 bytes go as 65536,
        // 65536 and 18928.
        const ULONG chunk = ULONG(std::min<uint64_t>(n, kStreamChunk));
        ULONG done = 0;
        const HRESULT hr = stream->Read(to, chunk, &done);
        CheckTransfer(hr, done, chunk);
        to += chunk;
        n -= chunk;
    }
}

void StreamWriteBytes(ISequentialStream* stream, const void* source, uint64_t n)
{
    const auto* from = static_cast<const uint8_t*>(source);
    while (n > 0) {
        const ULONG chunk = ULONG(std::min<uint64_t>(n, kStreamChunk));
        ULONG done = 0;
        const HRESULT hr = stream->Write(from, chunk, &done);
        CheckTransfer(hr, done, chunk);
        from += chunk;
        n -= chunk;
    }
}

uint64_t StreamBytesLeft(ISequentialStream* stream) noexcept
{
    IStream* sized = nullptr;
    if (!stream || FAILED(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&sized))) || !sized)
        return 0;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    STATSTG stat{};
    uint64_t left = 0;
    // A seek by zero from the current position reports it without moving. STATFLAG_NONAME leaves
    // no name string to free, and a position at or past the end gives 0.
    if (SUCCEEDED(sized->Seek(zero, STREAM_SEEK_CUR, &at)) && SUCCEEDED(sized->Stat(&stat, STATFLAG_NONAME)) &&
        stat.cbSize.QuadPart > at.QuadPart)
        left = stat.cbSize.QuadPart - at.QuadPart;
    sized->Release();
    return left;
}

int32_t StreamReadInt32(ISequentialStream* stream) { return ReadScalar<int32_t>(stream); }
float StreamReadFloat(ISequentialStream* stream) { return ReadScalar<float>(stream); }
double StreamReadDouble(ISequentialStream* stream) { return ReadScalar<double>(stream); }
uint8_t StreamReadBool(ISequentialStream* stream) { return ReadScalar<uint8_t>(stream); }

void StreamWriteBlocks(ISequentialStream* stream, const void* blocks, int32_t count, size_t blockSize,
                       size_t dataBytes)
{
    if (count < 0)
        throw KVS::ERange();
    const uint64_t total = uint64_t(count) * blockSize;
    if (total == 0)
        return;
    // No padding to clear, so the blocks go out without a copy.
    if (dataBytes >= blockSize) {
        StreamWriteBytes(stream, blocks, total);
        return;
    }
    // The run goes out through a staging chunk whose padding bytes are
    // cleared; the chunk boundaries are those of one plain write.
    const auto* from = static_cast<const uint8_t*>(blocks);
    const KVS::OwnedBlock<uint8_t> owned(int32_t{kStreamChunk});
    uint8_t* staging = owned.Get();
    for (uint64_t begin = 0; begin < total;) {
        const uint64_t end = std::min<uint64_t>(total, begin + kStreamChunk);
        std::memcpy(staging, from + begin, size_t(end - begin));
        // Starts at the block that contains begin, which may have started in the previous chunk.
        // With blocks of 24 bytes and 20 of data, block 2730 starts at 65520 and its padding is
        // 65540 to 65544: nothing is cleared in the first chunk, and bytes 4 to 8 of staging in
        // the second.
        for (uint64_t block = begin / blockSize; block * blockSize < end; ++block) {
            const uint64_t padBegin = std::max(begin, block * blockSize + dataBytes);
            const uint64_t padEnd = std::min(end, (block + 1) * blockSize);
            if (padBegin < padEnd)
                std::memset(staging + (padBegin - begin), 0, size_t(padEnd - padBegin));
        }
        StreamWriteBytes(stream, staging, end - begin);
        begin = end;
    }
}

void WireSize::Add(uint64_t bytes)
{
    if (KVS::AddUInt64Carry(&total, total, bytes))
        throw KVS::EOverflow();
}

void WireSize::AddBlocks(int64_t count, uint64_t size)
{
    // Checked before the cast, which would turn -1 into a huge unsigned count.
    if (count < 0)
        throw KVS::ERange();
    uint64_t bytes;
    if (KVS::MulUInt64Checked(&bytes, uint64_t(count), size))
        throw KVS::EOverflow();
    Add(bytes);
}

uint32_t TaskStreamSize(const WireSize& size)
{
    if (size.total > 0xFFFFFFFFu)
        throw KVS::EOverflow();
    return uint32_t(size.total);
}

void BufferedStreamReader::Read(void* destination, uint64_t n)
{
    auto* to = static_cast<uint8_t*>(destination);
    while (n > 0) {
        if (position == filled) {
            // At least a full chunk is still wanted, so the destination has room for whatever this
            // read may bring. With 10 bytes buffered, a request for 100000 copies those 10, reads
            // up to 65536 straight into place, and takes a remainder below 64 KB through the
            // buffer.
            const bool direct = n >= kStreamChunk;
            uint8_t* into = direct ? to : buffer;
            ULONG done = 0;
            const HRESULT hr = stream->Read(into, kStreamChunk, &done);
            if (hr < 0)
                throw KVS::Exception(hr);
            // Zero bytes would keep the loop running without progress, and a count above the chunk
            // would push the positions past the memory that was offered.
            if (done == 0 || done > kStreamChunk)
                throw KVS::ERange();
            if (direct) {
                filled = position = 0;
                to += done;
                n -= done;
                continue;
            }
            // A whole chunk was asked for even if n is small, so later small reads are served from
            // memory.
            filled = done;
            position = 0;
        }
        const uint32_t take = uint32_t(std::min<uint64_t>(n, filled - position));
        std::memcpy(to, buffer + position, take);
        position += take;
        to += take;
        n -= take;
    }
}

BufferedStreamReader* NewStreamReadBuffer(ISequentialStream* stream)
{
    auto* reader = static_cast<BufferedStreamReader*>(KVS::MemAlloc(sizeof(BufferedStreamReader)));
    // The memory is raw, so the fields are set by hand; the buffer's content does not matter while
    // filled is 0.
    reader->stream = stream;
    reader->filled = 0;
    reader->position = 0;
    // Taken after the allocation, so a failed allocation leaves no reference behind.
    if (stream)
        stream->AddRef();
    return reader;
}

void DeleteStreamReadBuffer(BufferedStreamReader* reader) noexcept
{
    if (!reader)
        return;
    if (reader->stream)
        reader->stream->Release();
    KVS::MemFree(reader);
}
