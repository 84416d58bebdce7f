// Streams and helpers shared by the wire tests: a byte stream whose every
// call is recorded and which can be cut short, made to fail, or made to
// answer in small pieces; hex tables; a leak probe over the base heap.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "platform/com/Com.h"
#include "server/common/OutcomeWire.h"

namespace wiretest {

struct Call {
    ULONG asked;
    ULONG done;
    const void* buffer;
};

// A sequential stream over a byte vector, living on the test's stack.
class TestStream final : public ISequentialStream {
public:
    std::vector<uint8_t> data;
    size_t position = 0;
    // Reads see at most `limit` bytes of data (a stream cut short).
    size_t limit = SIZE_MAX;
    // Each read moves at most this many bytes (and still answers S_OK, as a
    // pipe would).
    ULONG maxPerRead = 0xFFFFFFFFu;
    // Call number (0-based, reads and writes counted together) that fails
    // with failCode.
    int failAt = -1;
    HRESULT failCode = static_cast<HRESULT>(0x8003001Eu);
    // Reads claim this many bytes more than they moved.
    ULONG overReport = 0;
    // Writes accept at most this many bytes in all.
    size_t writeCapacity = SIZE_MAX;

    std::vector<Call> reads, writes;
    int refs = 1;

    TestStream() = default;
    explicit TestStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        const int call = int(reads.size() + writes.size());
        if (call == failAt) {
            reads.push_back({cb, 0, pv});
            return failCode;
        }
        const size_t end = std::min(data.size(), limit);
        size_t n = position < end ? end - position : 0;
        n = std::min<size_t>({n, cb, maxPerRead});
        if (n)
            std::memcpy(pv, data.data() + position, n);
        position += n;
        reads.push_back({cb, ULONG(n), pv});
        if (pcbRead)
            *pcbRead = ULONG(n) + overReport;
        // Short because of the piece size is still success; short because the
        // data ran out is the end of the stream.
        return n == cb || n == maxPerRead ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        const int call = int(reads.size() + writes.size());
        if (call == failAt) {
            writes.push_back({cb, 0, pv});
            return failCode;
        }
        const size_t room = writeCapacity > data.size() ? writeCapacity - data.size() : 0;
        const size_t n = std::min<size_t>(room, cb);
        data.insert(data.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + n);
        writes.push_back({cb, ULONG(n), pv});
        if (pcbWritten)
            *pcbWritten = ULONG(n);
        return n == cb ? S_OK : STG_E_MEDIUMFULL;
    }
};

// "01 ab ff" (spaces, newlines and '|' separators ignored) to bytes.
inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    EXPECT_EQ(high, -1) << "odd number of hex digits";
    return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes)
{
    std::ostringstream s;
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 16 == 0)
            s << '\n';
        else if (i)
            s << ' ';
        s << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    }
    return s.str();
}

inline void PutInt32At(std::vector<uint8_t>& bytes, size_t offset, int32_t value)
{
    ASSERT_LE(offset + 4, bytes.size());
    std::memcpy(bytes.data() + offset, &value, 4);
}

// The code a call throws, or S_OK when it returns.
template <class F>
HRESULT CodeOf(F&& f)
{
    return KVS::GuardedCall(f);
}

// Heap blocks of the base allocator alive now.
inline int64_t Live() { return KVS::TestHooks::LiveBlocks(); }

// The bytes of a serialized outcome in order; its read position is left alone.
inline std::vector<uint8_t> OutcomeBufferBytes(const OutcomeBuffer& buffer)
{
    std::vector<uint8_t> bytes;
    for (const OutcomePiece& p : buffer.pieces) {
        const uint8_t* from = p.at ? p.at : buffer.own.data() + p.offset;
        bytes.insert(bytes.end(), from, from + p.size);
    }
    return bytes;
}

// A heap block holding copies of the given elements, as clients build them.
template <class T>
KVS::Array<T> HeapArray(std::initializer_list<T> items)
{
    KVS::Array<T> a;
    a.count = int32_t(items.size());
    if (a.count) {
        a.items = static_cast<T*>(KVS::MemAlloc(sizeof(T) * items.size()));
        std::memcpy(static_cast<void*>(a.items), items.begin(), sizeof(T) * items.size());
    }
    return a;
}

template <class T>
KVS::DynArray<T> HeapDynArray(std::initializer_list<T> items)
{
    const KVS::Array<T> a = HeapArray(items);
    return KVS::DynArray<T>{a.items, a.count, a.count};
}

// Every stream cut short of its last byte: fails(prefix, what) checks each.
template <class Fails>
void ForEveryCut(const std::vector<uint8_t>& bytes, const std::string& name, Fails&& fails)
{
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        fails(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)),
              name + " cut at " + std::to_string(cut));
}

// A row block, and a block of row pointers, as an outcome's tables hold them.
template <class T>
T* Row(std::initializer_list<T> items)
{
    return HeapArray(items).items;
}

template <class T>
T** Rows(std::initializer_list<T*> rows)
{
    return HeapArray(rows).items;
}

// A test that must leave the heap as it found it, with allocation failures
// switched off again whatever it did.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { live_ = Live(); }
    void TearDown() override
    {
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(Live(), live_);
    }
    int64_t live_ = 0;
};

constexpr HRESULT kRange = static_cast<HRESULT>(0x85210007u);
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x85210008u);
constexpr HRESULT kInternal = static_cast<HRESULT>(0x85210002u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x85210004u);

} // namespace wiretest
