// The byte-level layer under every task stream and outcome buffer: exact
// reads and writes in pieces of at most 64 KB, the scalars as their
// little-endian bytes, the checked size totals that precede every write, the
// buffered reader through which an outcome is pulled, and the growth rule
// for blocks whose size a stream announces.
//
// Everything read here may come from another process. A count is never
// trusted with memory: a block announced by a stream is allocated in steps
// as its bytes actually arrive, so a huge count over a short stream fails
// with KVS::ERange after a bounded allocation, never with a huge one. Only
// when the stream already holds the block's bytes (a task pulled whole into
// memory) is the block allocated at once, at its exact size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "platform/com/Com.h"
#include "platform/win/Memory.h"

static_assert(std::endian::native == std::endian::little, "the wire scalars are the machine's own bytes");

// The most one stream call moves.
constexpr uint32_t kStreamChunk = 65536;

// ---------------------------------------------------------------------------
// Exact transfers over a stream. A failing HRESULT is thrown as a
// KVS::Exception carrying it; any other result than S_OK, or a byte count
// other than the one asked for, is KVS::ERange. n = 0 makes no call.

void StreamReadBytes(ISequentialStream* stream, void* destination, uint64_t n);
void StreamWriteBytes(ISequentialStream* stream, const void* source, uint64_t n);

// The bytes between a stream's position and its end when it can tell them
// (an IStream that answers Seek and Stat); 0 otherwise.
uint64_t StreamBytesLeft(ISequentialStream* stream) noexcept;

int32_t StreamReadInt32(ISequentialStream* stream);
float StreamReadFloat(ISequentialStream* stream);
double StreamReadDouble(ISequentialStream* stream);
// The byte as it was sent; users take any non-zero value as true.
uint8_t StreamReadBool(ISequentialStream* stream);

template <class Real>
Real StreamReadReal(ISequentialStream* stream)
{
    static_assert(sizeof(Real) == 4 || sizeof(Real) == 8);
    if constexpr (sizeof(Real) == 4)
        return StreamReadFloat(stream);
    else
        return StreamReadDouble(stream);
}

// A scalar goes out as its bytes.
template <class T>
void StreamWriteScalar(ISequentialStream* stream, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    StreamWriteBytes(stream, &value, sizeof(T));
}

// Writes `count` fixed blocks of `blockSize` bytes of which only the first
// `dataBytes` carry meaning: the trailing padding goes out as zeros, so no
// stale memory of the writer's process leaves it. The chunking is that of
// StreamWriteBytes over the whole run.
void StreamWriteBlocks(ISequentialStream* stream, const void* blocks, int32_t count, size_t blockSize,
                       size_t dataBytes);

// ---------------------------------------------------------------------------
// Exact sizes. Every writer has a twin that adds what it will write; a carry
// out of 64 bits is KVS::EOverflow.

struct WireSize {
    uint64_t total = 0;

    void Add(uint64_t bytes);
    // count elements of `size` bytes; a negative count is KVS::ERange.
    void AddBlocks(int64_t count, uint64_t size);
};

// A task stream has to fit a DWORD: KVS::EOverflow above 0xFFFFFFFF.
uint32_t TaskStreamSize(const WireSize& size);

// ---------------------------------------------------------------------------
// The buffered reader of the outcome side.

struct BufferedStreamReader {
    ISequentialStream* stream; // one reference held
    uint32_t filled;
    uint32_t position;
    uint8_t buffer[kStreamChunk];

    // Exactly n bytes. Requests of 64 KB or more go straight into the
    // destination while the buffer is used up; the rest comes through the
    // buffer. A short read is taken as progress; a read that brings nothing
    // (or claims more than asked) is KVS::ERange; a failing HRESULT is thrown
    // with its code.
    void Read(void* destination, uint64_t n);
};

// KVS::EOutOfMemory when the reader cannot be had; AddRefs the stream.
BufferedStreamReader* NewStreamReadBuffer(ISequentialStream* stream);
// Releases the stream and frees the reader; null does nothing.
void DeleteStreamReadBuffer(BufferedStreamReader* reader) noexcept;

// Owns a reader for a scope.
class StreamReaderHolder {
public:
    explicit StreamReaderHolder(ISequentialStream* stream) : reader_(NewStreamReadBuffer(stream)) {}
    ~StreamReaderHolder() { DeleteStreamReadBuffer(reader_); }
    StreamReaderHolder(const StreamReaderHolder&) = delete;
    StreamReaderHolder& operator=(const StreamReaderHolder&) = delete;
    BufferedStreamReader& operator*() const noexcept { return *reader_; }

private:
    BufferedStreamReader* reader_;
};

// ---------------------------------------------------------------------------
// Blocks of a size announced by a stream

// The first step of such a block; beyond it the block doubles as its
// elements arrive, the last step landing exactly on the announced count.
constexpr uint64_t kFirstBlockStepBytes = uint64_t(1) << 20;

// A block of `target` elements built in place, owned until Release. Elements
// are bitwise movable records (the system's array rule). `available` is what
// the source is known to hold in bytes: when it covers the whole block, the
// block is allocated once at its size instead of in steps.
template <class T>
class StreamBlock {
public:
    explicit StreamBlock(int32_t target, uint64_t available = 0) : target_(target)
    {
        if (target < 0)
            throw KVS::ERange();
        whole_ = uint64_t(target) <= available / sizeof(T);
    }
    ~StreamBlock() { KVS::MemFree(items_); }
    StreamBlock(const StreamBlock&) = delete;
    StreamBlock& operator=(const StreamBlock&) = delete;

    int32_t Count() const noexcept { return count_; }
    T* Items() const noexcept { return items_; }
    bool Full() const noexcept { return count_ == target_; }

    // Room for at least one more element; returns the number of free
    // elements from Items() + Count() on.
    int32_t MakeRoom()
    {
        if (capacity_ == count_) {
            const uint64_t first = kFirstBlockStepBytes / sizeof(T) ? kFirstBlockStepBytes / sizeof(T) : 1;
            uint64_t next = whole_ ? uint64_t(target_) : capacity_ == 0 ? first : uint64_t(capacity_) * 2;
            if (next > uint64_t(target_))
                next = uint64_t(target_);
            T* fresh = static_cast<T*>(KVS::MemAllocArray(size_t(next), sizeof(T)));
            // Filled at once as the bytes arrive: a stream that announces more than
            // it holds leaves at most this one step resident and unfilled.
            Win::PrepareForWriting(fresh, size_t(next) * sizeof(T));
            if (count_ > 0)
                std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(items_), size_t(count_) * sizeof(T));
            KVS::MemFree(items_);
            items_ = fresh;
            capacity_ = int32_t(next);
        }
        return capacity_ - count_;
    }

    // n more elements are in place.
    void Advance(int32_t n) noexcept { count_ += n; }

    // Hands the block over (null for an empty one); the count is Count().
    T* Release() noexcept
    {
        T* items = items_;
        items_ = nullptr;
        capacity_ = count_ = 0;
        return items;
    }

private:
    T* items_ = nullptr;
    int32_t target_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    bool whole_ = false;
};

// Fills a block of `count` fixed-size elements with readBytes(destination,
// bytes), which reads exactly that many bytes or throws. Returns the block
// (null for 0); a failure frees it. KVS::ERange for a negative count.
// `available`: the bytes the source is known to hold (StreamBlock).
template <class T, class ReadBytes>
T* ReadBlockArray(int32_t count, ReadBytes&& readBytes, uint64_t available = 0)
{
    StreamBlock<T> block(count, available);
    while (!block.Full()) {
        const int32_t room = block.MakeRoom();
        readBytes(block.Items() + block.Count(), uint64_t(room) * sizeof(T));
        block.Advance(room);
    }
    return block.Release();
}

// Builds a block of `count` structured elements one by one with
// readOne(T* slot), which either fills the slot or throws leaving nothing
// allocated in it. A failure destroys the elements already read, last first,
// with destroyOne(T&), and frees the block.
template <class T, class ReadOne, class DestroyOne>
T* ReadElementArray(int32_t count, ReadOne&& readOne, DestroyOne&& destroyOne)
{
    StreamBlock<T> block(count);
    KVS::ScopeGuard undo([&] {
        for (int32_t i = block.Count(); i-- > 0;)
            destroyOne(block.Items()[i]);
    });
    while (!block.Full()) {
        block.MakeRoom();
        readOne(block.Items() + block.Count());
        block.Advance(1);
    }
    undo.Dismiss();
    return block.Release();
}

// A container handle held in memory that a writer is about to walk: a
// negative count, or elements without a block, is KVS::ERange.
inline void CheckHeldBlock(const void* items, int64_t count)
{
    if (count < 0 || (count > 0 && !items))
        throw KVS::ERange();
}
