#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "base/Exceptions.h"
#include "platform/com/Internal.h"
#include "platform/win/Memory.h"

namespace Com {

void Wire::PutBytes(const void* p, size_t n)
{
    if (n == 0)
        return;
    try {
        const size_t at = data_.size();
        data_.resize(at + n);
        std::memcpy(data_.data() + at, p, n);
    } catch (const std::bad_alloc&) {
        throw KVS::EOutOfMemory();
    }
}

bool Wire::GetBytes(void* p, size_t n)
{
    const uint8_t* s = GetSpan(n);
    if (!s) {
        std::memset(p, 0, n);
        return false;
    }
    if (n)
        std::memcpy(p, s, n);
    return true;
}

const uint8_t* Wire::GetSpan(size_t n)
{
    if (bad_ || n > data_.size() - pos_) {
        bad_ = true;
        return nullptr;
    }
    const uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
}

const uint8_t* Wire::GetBlock(uint32_t cap, uint32_t* n)
{
    *n = GetU32();
    if (bad_ || *n > cap) {
        bad_ = true;
        *n = 0;
        return nullptr;
    }
    static const uint8_t kEmpty = 0;
    if (*n == 0)
        return &kEmpty;
    return GetSpan(*n);
}

namespace {

// The length that says the marshalled data follows in pieces: its size, then
// a stream to read it from.
constexpr uint32_t kInPieces = 0xFFFFFFFFu;
// Marshalled forms that may be larger than this get their stream sized first.
constexpr ULONG kPresizeFrom = 1u << 20;
constexpr ULONG kPresizeUpTo = 1u << 30;
// Marshalled data larger than this share of a frame crosses in pieces.
uint32_t InlineLimit() { return Detail::FrameCap() / 4; }
// ISequentialStream: 0 Read(cb) -> {bytes}, 1 Write(bytes) -> {written}, at
// most kMaxChunk bytes a call, and no more than fits a frame.
constexpr uint32_t kMaxChunk = 1u << 20;
uint32_t ChunkLimit()
{
    const uint32_t share = InlineLimit();
    return share < kMaxChunk ? (share ? share : 1) : kMaxChunk;
}

HRESULT UnmarshalBytes(const uint8_t* p, size_t n, REFIID riid, void** ppv)
{
    IStream* s = nullptr;
    HRESULT hr = Detail::StreamFromBytes(p, n, &s);
    if (FAILED(hr))
        return hr;
    hr = CoUnmarshalInterface(s, riid, ppv);
    s->Release();
    return hr;
}

// Reads size bytes from source into a buffer with room for them all. The
// room is address space only until the bytes arrive (nothing clears it
// first), so a peer that announces much and sends little still costs little
// memory; what arrives is never moved again.
HRESULT Pull(ISequentialStream* source, uint64_t size, Detail::RawBytes* bytes)
{
    constexpr size_t kStep = size_t{4} << 20;
    try {
        bytes->reserve(static_cast<size_t>(size));
        while (bytes->size() < size) {
            const size_t at = bytes->size();
            const size_t step = size - at < kStep ? static_cast<size_t>(size - at) : kStep;
            Win::PrepareForWriting(bytes->data() + at, step);
            bytes->resize(at + step);
            ULONG got = 0;
            const HRESULT hr = source->Read(bytes->data() + at, static_cast<ULONG>(step), &got);
            if (FAILED(hr))
                return hr;
            bytes->resize(at + (got < step ? got : step));
            if (got < step)
                break;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return bytes->size() == size ? S_OK : RPC_E_INVALID_DATA;
}

} // namespace

HRESULT Wire::PutInterface(REFIID riid, IUnknown* object)
{
    if (!object) {
        PutU32(0);
        return S_OK;
    }
    // A large marshalled form (a task's points) is written into a stream
    // with room for all of it, rather than one that grows and copies itself
    // over and over.
    ULONG sizeMax = 0;
    const bool sized = SUCCEEDED(CoGetMarshalSizeMax(&sizeMax, riid, object, MSHCTX_LOCAL, nullptr,
                                                     MSHLFLAGS_NORMAL)) &&
                       sizeMax > kPresizeFrom && sizeMax <= kPresizeUpTo;
    IStream* s = nullptr;
    // Without the room at once the stream still grows as it is written.
    HRESULT hr = sized ? Detail::StreamWithRoom(sizeMax, &s) : E_OUTOFMEMORY;
    if (FAILED(hr))
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr))
        return hr;
    std::vector<uint64_t> exported;
    std::vector<uint8_t> bytes;
    {
        Detail::ExportCollector collect(&exported);
        hr = CoMarshalInterface(s, riid, object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
    }
    STATSTG st{};
    if (SUCCEEDED(hr))
        hr = s->Stat(&st, STATFLAG_NONAME);
    if (SUCCEEDED(hr) && st.cbSize.QuadPart > InlineLimit()) {
        // In pieces: the receiver reads the data from this stream.
        LARGE_INTEGER zero{};
        hr = s->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr)) {
            Wire source;
            hr = source.PutInterface(IID_ISequentialStream, s);
            if (SUCCEEDED(hr)) {
                exported.insert(exported.end(), source.exported_.begin(), source.exported_.end());
                PutU32(kInPieces);
                PutU64(st.cbSize.QuadPart);
                PutBytes(source.data_.data(), source.data_.size());
            }
        }
    } else if (SUCCEEDED(hr)) {
        hr = Detail::StreamBytes(s, &bytes);
        if (SUCCEEDED(hr))
            PutBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    s->Release();
    if (FAILED(hr)) {
        Detail::DropMarshalRefs(exported);
        return hr;
    }
    exported_.insert(exported_.end(), exported.begin(), exported.end());
    return S_OK;
}

HRESULT Wire::GetInterface(REFIID riid, void** ppv)
{
    *ppv = nullptr;
    const uint32_t n = GetU32();
    if (!Ok())
        return RPC_E_INVALID_DATA;
    if (n == 0)
        return S_OK;
    if (n != kInPieces) {
        const uint8_t* p = n <= Detail::FrameCap() ? GetSpan(n) : nullptr;
        if (!p) {
            MarkBad();
            return RPC_E_INVALID_DATA;
        }
        return UnmarshalBytes(p, n, riid, ppv);
    }
    const uint64_t size = GetU64();
    uint32_t m = 0;
    const uint8_t* ref = GetBlock(Detail::FrameCap(), &m);
    if (!ref || m == 0 || size > UINT32_MAX)
        return RPC_E_INVALID_DATA;
    ISequentialStream* source = nullptr;
    HRESULT hr = UnmarshalBytes(ref, m, IID_ISequentialStream, reinterpret_cast<void**>(&source));
    if (FAILED(hr))
        return hr;
    Detail::RawBytes bytes;
    hr = source ? Pull(source, size, &bytes) : RPC_E_INVALID_DATA;
    if (source)
        source->Release();
    if (FAILED(hr))
        return hr;
    // The pulled bytes become the stream itself, not a copy of them.
    IStream* s = nullptr;
    if (FAILED(hr = Detail::StreamOverBytes(std::move(bytes), &s)))
        return hr;
    hr = CoUnmarshalInterface(s, riid, ppv);
    s->Release();
    return hr;
}

namespace {

// Never destroyed: runtime threads may still look entries up while the process exits.
struct ProxyStubTable {
    std::mutex lock;
    std::map<IID, ProxyStubEntry> entries;
};
ProxyStubTable& Proxies()
{
    static auto* table = new ProxyStubTable;
    return *table;
}
std::map<IID, ProxyStubEntry>& Table() { return Proxies().entries; }

// A caller that pulls a stream in full pieces of 64 KB or more (an outcome
// crossing back, say) would pay one round trip per piece: after each full
// answer the next remote read asks for twice as much, up to ChunkLimit, and
// what the caller has not asked for yet waits here, in the reply's own
// buffer. A short answer (the end) or a small read starts over at the
// caller's own size, so a stream read in small steps moves exactly what is
// asked. While the pull goes on at full pieces, the next two pieces are on
// their way before the one just come is copied, so the peer serves one while
// the other crosses and the caller copies (where the peer runs its calls in
// the order they come, see InvokeLater). Bytes read ahead have left the
// object's position: a Write while any wait here fails (it would land behind
// bytes the caller has not seen), and once written to, the proxy never reads
// ahead again. A piece asked for past the end comes back empty.
class SequentialStreamProxy final : public ProxyOf<ISequentialStream> {
public:
    explicit SequentialStreamProxy(RemoteRef r) : ProxyOf(std::move(r), {IID_ISequentialStream}) {}
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> hold(lock_);
        auto* into = static_cast<uint8_t*>(pv);
        ULONG total = TakeAhead(into, cb);
        HRESULT hr = S_OK;
        while (total < cb) {
            const ULONG need = cb - total;
            Wire out;
            ULONG want = 0;
            if (onTheWay_ > 0) {
                SentCall& first = next_[firstOnTheWay_];
                want = asked_[firstOnTheWay_]; // what the first piece on its way was asked for
                hr = first.Take(out);
                firstOnTheWay_ = (firstOnTheWay_ + 1) % kOnTheWay;
                --onTheWay_;
            } else {
                want = need < ChunkLimit() ? need : ChunkLimit();
                if (!written_ && need >= kReadAheadFrom && nextAsk_ > want)
                    want = nextAsk_;
                Wire in;
                in.PutU32(want);
                hr = Call(0, in, out);
            }
            if (FAILED(hr))
                break;
            uint32_t n = 0;
            const uint8_t* p = out.GetBlock(want, &n);
            if (!p) {
                hr = RPC_E_INVALID_DATA;
                break;
            }
            const bool full = n == want && hr != S_FALSE;
            if (full && want >= kReadAheadFrom) {
                if (onTheWay_ == 0)
                    nextAsk_ = Grown(want);
                // Keep the pieces on their way: each asks for at least what
                // the one before it did.
                while (!written_ && onTheWay_ < kOnTheWay) {
                    const int slot = (firstOnTheWay_ + onTheWay_) % kOnTheWay;
                    Wire in;
                    in.PutU32(nextAsk_);
                    if (InvokeLater(object_, IID_ISequentialStream, 0, in, &next_[slot]) != S_OK)
                        break; // else asked for when needed
                    asked_[slot] = nextAsk_;
                    ++onTheWay_;
                    nextAsk_ = Grown(nextAsk_);
                }
            } else {
                // The end, a peer that gives less, or a small read: nothing is
                // asked ahead any more; a piece still on its way is taken first.
                nextAsk_ = 0;
            }
            const ULONG used = n < need ? n : need;
            std::memcpy(into + total, p, used);
            total += used;
            if (n > used) {
                ahead_ = std::move(out);
                aheadAt_ = p + used;
                aheadLeft_ = n - used;
            }
            if (!full)
                break;
        }
        if (pcbRead)
            *pcbRead = total;
        if (FAILED(hr))
            return hr;
        return total < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> hold(lock_);
        if (aheadLeft_ > 0 || onTheWay_ > 0)
            return E_UNEXPECTED;
        written_ = true;
        nextAsk_ = 0;
        ULONG total = 0;
        HRESULT hr = S_OK;
        while (total < cb) {
            const ULONG chunk = cb - total < ChunkLimit() ? cb - total : ChunkLimit();
            Wire in, out;
            in.PutBlock(static_cast<const uint8_t*>(pv) + total, chunk);
            hr = Call(1, in, out);
            const uint32_t w = out.GetU32();
            if (FAILED(hr))
                break;
            if (!out.Ok() || w > chunk) {
                hr = RPC_E_INVALID_DATA;
                break;
            }
            total += w;
            if (w < chunk)
                break;
        }
        if (pcbWritten)
            *pcbWritten = total;
        return hr;
    }

private:
    static constexpr ULONG kReadAheadFrom = 65536;
    static constexpr int kOnTheWay = 2;

    static ULONG Grown(ULONG ask) { return ask < ChunkLimit() / 2 ? ask * 2 : ChunkLimit(); }

    // Moves what waits here into the caller's buffer.
    ULONG TakeAhead(uint8_t* into, ULONG cb)
    {
        const ULONG n = aheadLeft_ < cb ? static_cast<ULONG>(aheadLeft_) : cb;
        if (n) {
            std::memcpy(into, aheadAt_, n);
            aheadAt_ += n;
            aheadLeft_ -= n;
        }
        if (aheadLeft_ == 0)
            ahead_.ReleaseBytes();
        return n;
    }

    std::mutex lock_;
    Wire ahead_; // a reply whose bytes from aheadAt_ on the caller has not read
    const uint8_t* aheadAt_ = nullptr;
    size_t aheadLeft_ = 0;
    // The next pieces, asked for before the caller needs them, in the order
    // they were asked: onTheWay_ of them from firstOnTheWay_ on, each with
    // what it asked for.
    SentCall next_[kOnTheWay];
    ULONG asked_[kOnTheWay] = {};
    int firstOnTheWay_ = 0;
    int onTheWay_ = 0;
    ULONG nextAsk_ = 0; // what the next piece asks for
    bool written_ = false;
};

HRESULT SequentialStreamStub(IUnknown* iface, uint32_t method, Wire& in, Wire& out)
{
    auto* s = static_cast<ISequentialStream*>(iface);
    if (method == 0) {
        const uint32_t cb = in.GetU32();
        if (!in.Ok() || cb > kMaxChunk)
            return RPC_E_INVALID_DATA;
        // Read straight into the reply, behind its length, which is set once
        // the count is known.
        std::vector<uint8_t>& reply = out.Data();
        const size_t at = reply.size();
        try {
            reply.reserve(at + sizeof(uint32_t) + cb);
            Win::PrepareForWriting(reply.data() + at, sizeof(uint32_t) + cb);
            reply.resize(at + sizeof(uint32_t) + cb);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        ULONG got = 0;
        const HRESULT hr = s->Read(reply.data() + at + sizeof(uint32_t), cb, &got);
        if (got > cb) {
            reply.resize(at);
            return RPC_E_SERVERFAULT;
        }
        const uint32_t n = FAILED(hr) ? 0 : got;
        std::memcpy(reply.data() + at, &n, sizeof n);
        reply.resize(at + sizeof(uint32_t) + n);
        return hr;
    }
    if (method == 1) {
        uint32_t n = 0;
        const uint8_t* p = in.GetBlock(kMaxChunk, &n);
        if (!p)
            return RPC_E_INVALID_DATA;
        ULONG written = 0;
        const HRESULT hr = s->Write(p, n, &written);
        out.PutU32(written > n ? n : written);
        return hr;
    }
    return RPC_E_INVALID_DATA;
}

// IClassFactory: 0 CreateInstance(iid) -> {interface}, 1 LockServer(lock).
class ClassFactoryProxy final : public ProxyOf<IClassFactory> {
public:
    explicit ClassFactoryProxy(RemoteRef r) : ProxyOf(std::move(r), {IID_IClassFactory}) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Wire in, out;
        in.PutGuid(riid);
        const HRESULT hr = Call(0, in, out);
        if (FAILED(hr))
            return hr;
        return out.GetInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override
    {
        Wire in, out;
        in.PutU32(lock ? 1 : 0);
        return Call(1, in, out);
    }
};

HRESULT ClassFactoryStub(IUnknown* iface, uint32_t method, Wire& in, Wire& out)
{
    auto* f = static_cast<IClassFactory*>(iface);
    if (method == 0) {
        const IID riid = in.GetGuid();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        void* p = nullptr;
        HRESULT hr = f->CreateInstance(nullptr, riid, &p);
        if (FAILED(hr))
            return hr;
        if (!p)
            return E_UNEXPECTED;
        hr = out.PutInterface(riid, static_cast<IUnknown*>(p));
        static_cast<IUnknown*>(p)->Release();
        return hr;
    }
    if (method == 1) {
        const uint32_t lock = in.GetU32();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        // A lock from another process belongs to its connection: only that
        // connection gives it back, and it goes when the connection ends.
        if (!lock)
            return Detail::ReturnCallerLock(f) ? f->LockServer(FALSE) : E_UNEXPECTED;
        const HRESULT hr = f->LockServer(TRUE);
        if (SUCCEEDED(hr) && !Detail::RecordCallerLock(f))
            f->LockServer(FALSE); // the connection ended meanwhile
        return hr;
    }
    return RPC_E_INVALID_DATA;
}

class UnknownProxy final : public ProxyOf<IUnknown> {
public:
    explicit UnknownProxy(RemoteRef r) : ProxyOf(std::move(r), {IID_IUnknown}) {}
};

HRESULT UnknownStub(IUnknown*, uint32_t, Wire&, Wire&) { return RPC_E_INVALID_DATA; }

template <class P>
IUnknown* Make(RemoteRef r)
{
    return new (std::nothrow) P(std::move(r));
}

const bool g_builtins = [] {
    Table()[IID_IUnknown] = ProxyStubEntry{IID_IUnknown, &Make<UnknownProxy>, &UnknownStub};
    Table()[IID_ISequentialStream] =
        ProxyStubEntry{IID_ISequentialStream, &Make<SequentialStreamProxy>, &SequentialStreamStub};
    Table()[IID_IClassFactory] = ProxyStubEntry{IID_IClassFactory, &Make<ClassFactoryProxy>, &ClassFactoryStub};
    return true;
}();

} // namespace

void RegisterProxyStub(const ProxyStubEntry& entry)
{
    std::lock_guard lock(Proxies().lock);
    try {
        Table()[entry.iid] = entry;
    } catch (const std::bad_alloc&) {
        throw KVS::EOutOfMemory();
    }
}

const ProxyStubEntry* FindProxyStub(REFIID riid)
{
    std::lock_guard lock(Proxies().lock);
    auto it = Table().find(riid);
    return it == Table().end() ? nullptr : &it->second;
}

} // namespace Com

namespace Com::Detail {

HRESULT StreamBytes(IStream* stream, std::vector<uint8_t>* bytes)
{
    STATSTG st{};
    HRESULT hr = stream->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    if (st.cbSize.QuadPart > UINT32_MAX)
        return RPC_E_INVALID_DATA;
    try {
        bytes->resize(static_cast<size_t>(st.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    LARGE_INTEGER zero{};
    if (FAILED(hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr)))
        return hr;
    ULONG got = 0;
    if (FAILED(hr = stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &got)))
        return hr;
    return got == bytes->size() ? S_OK : E_FAIL;
}

HRESULT StreamFromBytes(const uint8_t* p, size_t n, IStream** stream)
{
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr))
        return hr;
    ULONG w = 0;
    if (FAILED(hr = s->Write(p, static_cast<ULONG>(n), &w)) || w != n) {
        s->Release();
        return FAILED(hr) ? hr : E_FAIL;
    }
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    *stream = s;
    return S_OK;
}

} // namespace Com::Detail
