/*
 * Keeps a stream's contents in process memory and offers them as an IStream, created empty,
 * created with room reserved, or built around bytes that already exist. Reads, writes and copies
 * work from one shared position, which may lie past the end; Write and SetSize enlarge the buffer
 * through Extend and then zero what would otherwise show unset bytes. The creating functions hand
 * out the object with its first reference, so the caller owes one Release.
 */
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Internal.h"
#include "platform/win/Memory.h"

namespace {

// A growable byte buffer with a position. Only ever used by one thread at a
// time, as IStream objects are; the count is atomic because proxies and stubs
// may release from other threads. The buffer grows without a zero fill; the
// bytes a reader could see without their being written (a gap left by a seek
// past the end, a size set larger) are zeroed where they appear.
class MemoryStream final : public IStream {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        // A seek may have left the position past the end, where the plain subtraction would wrap:
        // size 10 and position 15 must give 0, not a huge number.
        const uint64_t avail = position_ < data_.size() ? data_.size() - position_ : 0;
        const ULONG n = static_cast<ULONG>(avail < cb ? avail : cb);
        if (n)
            std::memcpy(pv, data_.data() + position_, n);
        position_ += n;
        if (pcbRead)
            *pcbRead = n;
        // A short read is a success with its own code: 16 bytes asked with 10 left gives 10 and
        // S_FALSE. A request for 0 bytes gives S_OK even at the end.
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        // This sum can't wrap: Seek keeps the position within int64_t and cb has 32 bits.
        const uint64_t end = position_ + cb;
        if (end > kMaxSize)
            return STG_E_MEDIUMFULL;
        try {
            if (end > data_.size()) {
                const uint64_t old = data_.size();
                Extend(static_cast<size_t>(end));
                // Extend leaves the new bytes unset, and the copy below fills them only from the
                // position on. With size 10, position 15 and cb 5, bytes 10 to 14 are zeroed here
                // and 15 to 19 are copied.
                if (position_ > old)
                    std::memset(data_.data() + old, 0, static_cast<size_t>(position_ - old));
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (cb)
            std::memcpy(data_.data() + position_, pv, cb);
        position_ = end;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        int64_t base;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(data_.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        int64_t target;
        // Overflow and a target before the start are refused with the position unchanged. A target
        // past the end is accepted and the buffer stays as it is; a later Write fills the gap.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<uint64_t>(target);
        if (newPosition)
            newPosition->QuadPart = position_;
        return S_OK;
    }
    // The position stays where it was, even when the new size is smaller, so the next Read may
    // find it past the end.
    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        if (newSize.QuadPart > kMaxSize)
            return STG_E_MEDIUMFULL;
        try {
            const size_t old = data_.size();
            if (newSize.QuadPart > old)
                Extend(static_cast<size_t>(newSize.QuadPart));
            else
                data_.resize(static_cast<size_t>(newSize.QuadPart));
            if (data_.size() > old)
                std::memset(data_.data() + old, 0, data_.size() - old);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        if (!target)
            return STG_E_INVALIDPOINTER;
        const uint64_t avail = position_ < data_.size() ? data_.size() - position_ : 0;
        uint64_t n = avail < cb.QuadPart ? avail : cb.QuadPart;
        uint64_t done = 0;
        HRESULT hr = S_OK;
        while (done < n) {
            // Write takes a 32-bit count, so large copies go in pieces of at most 1 GiB: 2.5 GiB
            // goes as 1, 1 and 0.5.
            const ULONG chunk = static_cast<ULONG>(n - done > (1u << 30) ? (1u << 30) : n - done);
            ULONG w = 0;
            hr = target->Write(data_.data() + position_ + done, chunk, &w);
            done += w;
            if (FAILED(hr) || w < chunk)
                break;
        }
        // The position moves by what the target reported as written, also after a failure. A
        // target that takes less without failing ends the copy with S_OK, so the caller must
        // compare the counts.
        position_ += done;
        if (read)
            read->QuadPart = done;
        if (written)
            written->QuadPart = done;
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    // The flag can be ignored because no name is ever returned, so the caller has nothing to free.
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = data_.size();
        return S_OK;
    }
    HRESULT Clone(IStream** clone) override
    {
        if (!clone)
            return STG_E_INVALIDPOINTER;
        *clone = nullptr;
        auto* copy = new (std::nothrow) MemoryStream;
        if (!copy)
            return E_OUTOFMEMORY;
        try {
            // The clone gets its own bytes and starts at the same position; later writes to one
            // stream do not show in the other.
            copy->data_ = data_;
        } catch (const std::bad_alloc&) {
            delete copy;
            return E_OUTOFMEMORY;
        }
        copy->position_ = position_;
        *clone = copy;
        return S_OK;
    }

    void Adopt(Com::Detail::RawBytes&& bytes) noexcept
    {
        data_ = std::move(bytes);
        prepared_.Reset(data_.data(), data_.size());
        position_ = 0;
    }
    // Changes the capacity and not the size, so the stream still reads as empty. May throw; the
    // caller handles it.
    void Reserve(size_t capacity)
    {
        data_.reserve(capacity);
        prepared_.Reset(data_.data(), data_.size());
    }

private:
    // The bytes grown to end, what lies past the old end unset. The pages the
    // bytes are moved and written to are made resident in one call each
    // time: a stream of tens of megabytes filled piece by piece took a page
    // fault per page otherwise. Room reserved ahead stays address space.
    void Extend(size_t end)
    {
        if (end > data_.capacity()) {
            // At least doubling keeps repeated small writes from moving the bytes each time: from
            // capacity 100, an end of 150 reserves 200 and an end of 500 reserves 500.
            const size_t doubled = data_.capacity() > SIZE_MAX / 2 ? SIZE_MAX : data_.capacity() * 2;
            Com::Detail::RawBytes grown;
            grown.reserve(end > doubled ? end : doubled);
            // Must come before the assign, which is the first write to the new buffer. It covers
            // bytes up to end, not the whole reserved capacity.
            Win::PrepareForWriting(grown.data(), end);
            grown.assign(data_.begin(), data_.end());
            data_.swap(grown);
            prepared_.Reset(data_.data(), end);
        }
        prepared_.Reach(data_.data(), end);
        data_.resize(end);
    }

    ~MemoryStream() = default;
    // 1 TiB. Seek does not check it; Write and SetSize do, before they allocate.
    static constexpr uint64_t kMaxSize = uint64_t{1} << 40;
    std::atomic<ULONG> refs_{1};
    Com::Detail::RawBytes data_;
    Win::PreparedReach prepared_;
    uint64_t position_ = 0;
};

} // namespace

// Works only with a null handle; memory supplied by the caller is refused, and the BOOL has no
// effect.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, IStream** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (hGlobal)
        return E_INVALIDARG;
    auto* s = new (std::nothrow) MemoryStream;
    if (!s)
        return E_OUTOFMEMORY;
    *stream = s;
    return S_OK;
}

namespace Com::Detail {

HRESULT StreamWithRoom(size_t capacity, IStream** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    auto* s = new (std::nothrow) MemoryStream;
    if (!s)
        return E_OUTOFMEMORY;
    try {
        s->Reserve(capacity);
    } catch (const std::exception&) {
        // Drops the sole reference, which deletes the stream. The catch is wide enough for a
        // length error from an oversized capacity as well as for exhausted memory.
        s->Release();
        return E_OUTOFMEMORY;
    }
    *stream = s;
    return S_OK;
}

HRESULT StreamOverBytes(RawBytes&& bytes, IStream** stream)
{
    if (!stream)
        return E_INVALIDARG;
    auto* s = new (std::nothrow) MemoryStream;
    *stream = s;
    if (!s)
        return E_OUTOFMEMORY;
    // Reached only once the stream exists, so when its allocation fails the caller's bytes have
    // not been moved from.
    s->Adopt(std::move(bytes));
    return S_OK;
}

} // namespace Com::Detail
