// A toy in-process module: the by-value class. It uses nothing of the runtime
// but the stream it is given.
#include <atomic>
#include <new>
#include <vector>

#include "platform/com/tests/toy/Toy.h"

namespace {

// Counts the live ToyValue objects, both those made by the factory and those filled by
// UnmarshalInterface. DllCanUnloadNow answers S_OK only at zero; references to the factory itself
// are not counted.
std::atomic<int> g_objects{0};
constexpr uint32_t kValueMagic = 0x56594F54;

// Travels by value: MarshalInterface writes the state to the stream and names this same class as
// its unmarshaler, and UnmarshalInterface fills a fresh object from it. The copies share nothing
// afterwards, so a Set on one is not seen by the other.
class ToyValue final : public IToyValue, public IMarshal {
public:
    ToyValue() { ++g_objects; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // IUnknown is reachable through both bases, so one of them has to be picked, and it must
        // be the same one each time: COM compares IUnknown pointers to tell whether two interfaces
        // belong to one object.
        if (riid == IID_IUnknown || riid == IID_IToyValue)
            *ppv = static_cast<IToyValue*>(this);
        else if (riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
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
    HRESULT Get(LONG* v) override
    {
        *v = value_;
        return S_OK;
    }
    HRESULT Set(LONG v) override
    {
        value_ = v;
        return S_OK;
    }
    HRESULT SetPayload(ULONG size) override
    {
        try {
            payload_.resize(size);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // The pattern depends on the index alone, so CheckPayload can rebuild it with no second
        // copy: index 0 gives 7, index 1 gives 20, and index 20 gives 267, which is stored as 11.
        for (ULONG i = 0; i < size; ++i)
            payload_[i] = static_cast<uint8_t>((i * 13 + 7) & 0xFF);
        return S_OK;
    }
    HRESULT CheckPayload(ULONG* size, ULONG* wrong) override
    {
        *size = static_cast<ULONG>(payload_.size());
        *wrong = 0;
        for (ULONG i = 0; i < *size; ++i)
            *wrong += payload_[i] != static_cast<uint8_t>((i * 13 + 7) & 0xFF);
        return S_OK;
    }
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override
    {
        *clsid = CLSID_ToyValue;
        return S_OK;
    }
    // The 12 bytes are the three 32-bit words that MarshalInterface writes ahead of the payload,
    // so a payload of 100 bytes asks for 112.
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        *size = static_cast<DWORD>(12 + payload_.size());
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* s, REFIID riid, void*, DWORD, void*, DWORD) override
    {
        if (!(riid == IID_IToyValue) && !(riid == IID_IUnknown))
            return E_NOINTERFACE;
        const uint32_t data[3] = {kValueMagic, static_cast<uint32_t>(value_), static_cast<uint32_t>(payload_.size())};
        ULONG w = 0;
        HRESULT hr = s->Write(data, sizeof data, &w);
        if (SUCCEEDED(hr) && w == sizeof data && !payload_.empty())
            hr = s->Write(payload_.data(), static_cast<ULONG>(payload_.size()), &w);
        return FAILED(hr) ? hr : (w == (payload_.empty() ? sizeof data : payload_.size()) ? S_OK : STG_E_MEDIUMFULL);
    }
    HRESULT UnmarshalInterface(IStream* s, REFIID riid, void** ppv) override
    {
        uint32_t data[3] = {};
        ULONG got = 0;
        HRESULT hr = s->Read(data, sizeof data, &got);
        // The header is checked before any member changes, so a foreign or truncated one leaves
        // the object as it was.
        if (FAILED(hr) || got != sizeof data || data[0] != kValueMagic)
            return E_FAIL;
        value_ = static_cast<LONG>(data[1]);
        try {
            payload_.resize(data[2]);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (data[2] && (FAILED(hr = s->Read(payload_.data(), data[2], &got)) || got != data[2]))
            return E_FAIL;
        return QueryInterface(riid, ppv);
    }
    HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
    HRESULT DisconnectObject(DWORD) override { return E_NOTIMPL; }

private:
    ~ToyValue() { --g_objects; }
    // Starts at the creator's own reference, which CreateInstance gives back after its
    // QueryInterface.
    std::atomic<ULONG> refs_{1};
    LONG value_ = 0;
    std::vector<uint8_t> payload_;
};

// A single static object, never deleted, hence the fixed reference counts and the QueryInterface
// that adds none.
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* v = new (std::nothrow) ToyValue;
        if (!v)
            return E_OUTOFMEMORY;
        const HRESULT hr = v->QueryInterface(riid, ppv);
        // On success this leaves the caller's reference as the only one; if the interface was
        // refused, it destroys the object.
        v->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!(clsid == CLSID_ToyValue)) {
        *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

extern "C" __attribute__((visibility("default"))) int ToyValueObjects() { return g_objects; }
