/*
 * Implements the toy object and the marshalling that lets it be called over a wire. A proxy packs
 * the arguments into a Wire and makes a Call with a method number; the matching stub unpacks them
 * in the same order, calls the real object and packs the result for the proxy to read.
 * RegisterToyInterfaces ties each of the two interface ids to its proxy factory and stub, while
 * NewToy hands out the object itself with no proxy in between. The streams a toy opens add to one
 * process-wide byte count, which the toy reports.
 */
#include "platform/com/tests/toy/Toy.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/com/ProxyStub.h"

using Com::Wire;

namespace {

class ToyCallbackProxy final : public Com::ProxyOf<IToyCallback> {
public:
    explicit ToyCallbackProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IToyCallback}) {}
    HRESULT Ping(LONG value, LONG* result) override
    {
        Wire in, out;
        in.PutI32(value);
        HRESULT hr = Call(0, in, out);
        *result = out.GetI32();
        // A reply that claims success but did not decode becomes an error here; a call that failed
        // keeps its own code.
        return SUCCEEDED(hr) && !out.Ok() ? RPC_E_INVALID_DATA : hr;
    }
};

// Casts p without a QueryInterface, so it must be handed the object's IToyCallback pointer, which
// is why it is registered under that id.
HRESULT ToyCallbackStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    if (method != 0)
        return RPC_E_INVALID_DATA;
    const LONG v = in.GetI32();
    // Checked before the call, so that a truncated request does not reach the object with made-up
    // arguments.
    if (!in.Ok())
        return RPC_E_INVALID_DATA;
    LONG r = 0;
    const HRESULT hr = static_cast<IToyCallback*>(p)->Ping(v, &r);
    // Written even when Ping failed, because the proxy reads a number whatever the outcome; r
    // starts at 0 for that case.
    out.PutI32(r);
    return hr;
}

// The numbers given to Call and the order of the Put calls must match the cases of ToyStub.
// Changing one side alone makes the other decode the wrong fields.
class ToyProxy final : public Com::ProxyOf<IToy> {
public:
    explicit ToyProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IToy}) {}
    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        Wire in, out;
        in.PutI32(a);
        in.PutI32(b);
        const HRESULT hr = Call(0, in, out);
        *sum = out.GetI32();
        return hr;
    }
    HRESULT OpenStream(ULONG size, ISequentialStream** stream) override
    {
        Wire in, out;
        in.PutU32(size);
        const HRESULT hr = Call(1, in, out);
        *stream = nullptr;
        // The stub writes no interface when OpenStream fails, so there is one to read only after
        // success; otherwise the stream stays null.
        return FAILED(hr) ? hr : out.GetInterface(IID_ISequentialStream, reinterpret_cast<void**>(stream));
    }
    HRESULT CallBack(IToyCallback* callback, LONG* result) override
    {
        Wire in, out;
        HRESULT hr = in.PutInterface(IID_IToyCallback, callback);
        if (FAILED(hr))
            return hr;
        hr = Call(2, in, out);
        *result = out.GetI32();
        return hr;
    }
    HRESULT Reflect(IToyValue* value, IToyValue** copy) override
    {
        Wire in, out;
        *copy = nullptr;
        HRESULT hr = in.PutInterface(IID_IToyValue, value);
        if (FAILED(hr))
            return hr;
        hr = Call(3, in, out);
        return FAILED(hr) ? hr : out.GetInterface(IID_IToyValue, reinterpret_cast<void**>(copy));
    }
    HRESULT Hang(ULONG ms) override
    {
        Wire in, out;
        in.PutU32(ms);
        return Call(4, in, out);
    }
    HRESULT Pid(DWORD* pid) override
    {
        Wire in, out;
        const HRESULT hr = Call(5, in, out);
        *pid = out.GetU32();
        return hr;
    }
    HRESULT ServerRefs(LONG* refs) override
    {
        Wire in, out;
        const HRESULT hr = Call(6, in, out);
        *refs = out.GetI32();
        return hr;
    }
    HRESULT Sum(const uint8_t* data, ULONG size, ULONG* sum) override
    {
        Wire in, out;
        // No separate length is sent: the stub gets the size back from the block.
        in.PutBlock(data, size);
        const HRESULT hr = Call(7, in, out);
        *sum = out.GetU32();
        return hr;
    }
    HRESULT StreamServed(ULONG* bytes) override
    {
        Wire in, out;
        const HRESULT hr = Call(8, in, out);
        *bytes = out.GetU32();
        return hr;
    }
};

HRESULT ToyStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    auto* toy = static_cast<IToy*>(p);
    switch (method) {
    case 0: {
        // The declarators are evaluated left to right, so a is read first, as the proxy wrote it.
        const LONG a = in.GetI32(), b = in.GetI32();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        LONG s = 0;
        const HRESULT hr = toy->Add(a, b, &s);
        out.PutI32(s);
        return hr;
    }
    case 1: {
        const ULONG size = in.GetU32();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        ISequentialStream* s = nullptr;
        HRESULT hr = toy->OpenStream(size, &s);
        if (FAILED(hr))
            return hr;
        hr = out.PutInterface(IID_ISequentialStream, s);
        // Drops the reference OpenStream handed over, whether or not the marshalling worked; from
        // here the stream lives on what PutInterface took.
        s->Release();
        return hr;
    }
    case 2: {
        IToyCallback* cb = nullptr;
        HRESULT hr = in.GetInterface(IID_IToyCallback, reinterpret_cast<void**>(&cb));
        if (FAILED(hr))
            return hr;
        LONG r = 0;
        hr = toy->CallBack(cb, &r);
        if (cb)
            cb->Release();
        out.PutI32(r);
        return hr;
    }
    case 3: {
        IToyValue* v = nullptr;
        HRESULT hr = in.GetInterface(IID_IToyValue, reinterpret_cast<void**>(&v));
        if (FAILED(hr))
            return hr;
        IToyValue* copy = nullptr;
        hr = toy->Reflect(v, &copy);
        // Toy::Reflect returns the same object with a reference of its own, so releasing v here
        // leaves copy valid until it has been marshalled below.
        if (v)
            v->Release();
        if (SUCCEEDED(hr)) {
            hr = out.PutInterface(IID_IToyValue, copy);
            copy->Release();
        }
        return hr;
    }
    case 4: {
        const ULONG ms = in.GetU32();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        return toy->Hang(ms);
    }
    case 5: {
        DWORD pid = 0;
        const HRESULT hr = toy->Pid(&pid);
        out.PutU32(pid);
        return hr;
    }
    case 6: {
        LONG refs = 0;
        const HRESULT hr = toy->ServerRefs(&refs);
        out.PutI32(refs);
        return hr;
    }
    case 7: {
        uint32_t n = 0;
        const uint8_t* p = in.GetBlock(UINT32_MAX, &n); // bounded by what arrived
        if (!p)
            return RPC_E_INVALID_DATA;
        ULONG sum = 0;
        const HRESULT hr = toy->Sum(p, n, &sum);
        out.PutU32(sum);
        return hr;
    }
    case 8: {
        ULONG served = 0;
        const HRESULT hr = toy->StreamServed(&served);
        out.PutU32(served);
        return hr;
    }
    }
    // Reached for a method number without a case, that is, above 8.
    return RPC_E_INVALID_DATA;
}

template <class P>
IUnknown* Make(Com::RemoteRef r)
{
    return new (std::nothrow) P(std::move(r));
}

// Total over all streams of this process; it is not reset when a stream goes.
std::atomic<ULONG> g_streamServed{0};

class PatternStream final : public ISequentialStream {
public:
    explicit PatternStream(ULONG size) : size_(size) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
            *ppv = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is kept in a local because refs_ no longer exists after the delete.
        const ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }
    // Gives fewer bytes than asked, with S_FALSE, once the pattern runs out. With size 10 and
    // reads of 8, the first gives 8 and S_OK, the second 2 and S_FALSE. A read that ends exactly
    // at the end still gives S_OK, and the next one gives 0 bytes and S_FALSE.
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override
    {
        ULONG n = 0;
        auto* b = static_cast<uint8_t*>(pv);
        while (n < cb && pos_ < size_)
            b[n++] = static_cast<uint8_t>((pos_++ * 7) & 0xFF);
        g_streamServed += n;
        if (read)
            *read = n;
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_INVALIDFUNCTION; }

private:
    std::atomic<ULONG> refs_{1};
    ULONG size_;
    ULONG pos_ = 0;
};

// Starts with one reference, owned by the creator. The destructor is private, so outside code can
// end the object only through Release.
class Toy final : public IToy {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IToy) {
            *ppv = static_cast<IToy*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }
    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
    HRESULT OpenStream(ULONG size, ISequentialStream** stream) override
    {
        *stream = new (std::nothrow) PatternStream(size);
        return *stream ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CallBack(IToyCallback* cb, LONG* result) override
    {
        if (!cb)
            return E_POINTER;
        LONG a = 0, b = 0;
        HRESULT hr = cb->Ping(1, &a);
        // Skipped when the first Ping failed; b then stays 0 and the failure is returned.
        if (SUCCEEDED(hr))
            hr = cb->Ping(2, &b);
        *result = a + b;
        return hr;
    }
    // Changes the object it was given and returns that same object: a value of 5 comes back as
    // 1005. Called directly, without marshalling, this alters the caller's own value.
    HRESULT Reflect(IToyValue* value, IToyValue** copy) override
    {
        if (!value)
            return E_POINTER;
        LONG v = 0;
        value->Get(&v);
        value->Set(v + 1000);
        // The returned pointer needs its own reference, since the caller releases value and copy
        // separately.
        value->AddRef();
        *copy = value; // the copy this process received
        return S_OK;
    }
    HRESULT Hang(ULONG ms) override
    {
        usleep(static_cast<useconds_t>(ms) * 1000);
        return S_OK;
    }
    HRESULT Pid(DWORD* pid) override
    {
        *pid = static_cast<DWORD>(getpid());
        return S_OK;
    }
    HRESULT ServerRefs(LONG* refs) override
    {
        *refs = g_toyServerRefs.load();
        return S_OK;
    }
    HRESULT Sum(const uint8_t* data, ULONG size, ULONG* sum) override
    {
        // Unsigned, so a large sum wraps modulo 2 to the 32nd.
        ULONG s = 0;
        for (ULONG i = 0; i < size; ++i)
            s += data[i];
        *sum = s;
        return S_OK;
    }
    HRESULT StreamServed(ULONG* bytes) override
    {
        *bytes = g_streamServed.load();
        return S_OK;
    }

private:
    // Runs on the last Release; the hook is optional and skipped when null.
    ~Toy()
    {
        if (g_toyGone)
            g_toyGone();
    }
    std::atomic<ULONG> refs_{1};
};

} // namespace

// IToyValue is left out because it brings its own marshalling.
void RegisterToyInterfaces()
{
    Com::RegisterProxyStub({IID_IToy, &Make<ToyProxy>, &ToyStub});
    Com::RegisterProxyStub({IID_IToyCallback, &Make<ToyCallbackProxy>, &ToyCallbackStub});
}

// The caller owns the single reference and must release it.
IToy* NewToy() { return new Toy; }
