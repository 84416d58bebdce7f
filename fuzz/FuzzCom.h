// COM pieces the COM targets share: a class marshalled by value, its class
// object (registered in this process), and a stream over the bytes of an
// input.
#pragma once

#include <atomic>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/com/Com.h"

namespace fuzz {

inline constexpr CLSID CLSID_FuzzByValue = {
    0x5B0D7E21, 0x3C4A, 0x4F6E, {0x9A, 0x11, 0x70, 0x2E, 0x64, 0xC8, 0x1D, 0x35}};

// An object marshalled by value. Its data is a count byte and that many
// bytes; a count with the top bit set makes it read 16 bytes more than it
// wrote, as a broken class would, which the envelope must catch.
class ByValueObject : public IMarshal {
public:
    virtual ~ByValueObject() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else
            *ppv = Other(riid);
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override
    {
        *clsid = CLSID_FuzzByValue;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        *size = 1 + 127 + 16;
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* stream, REFIID, void*, DWORD, void*, DWORD) override
    {
        const uint8_t data[4] = {3, 'a', 'b', 'c'};
        ULONG written = 0;
        const HRESULT hr = stream->Write(data, sizeof data, &written);
        return FAILED(hr) ? hr : written == sizeof data ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override
    {
        const HRESULT hr = ReadData(stream);
        return FAILED(hr) ? hr : QueryInterface(riid, ppv);
    }
    HRESULT ReleaseMarshalData(IStream* stream) override { return ReadData(stream); }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

protected:
    // Interfaces beyond IMarshal, without a reference; null when refused.
    virtual void* Other(REFIID) { return nullptr; }

private:
    static HRESULT ReadData(IStream* stream)
    {
        uint8_t count = 0;
        ULONG got = 0;
        HRESULT hr = stream->Read(&count, 1, &got);
        if (FAILED(hr) || got != 1)
            return RPC_E_INVALID_OBJREF;
        uint8_t data[127 + 16];
        const ULONG n = (count & 0x7F) + (count & 0x80 ? 16 : 0);
        hr = stream->Read(data, n, &got);
        return FAILED(hr) || got != n ? RPC_E_INVALID_OBJREF : S_OK;
    }

    std::atomic<ULONG> refs_{1};
};

// The class object of CLSID_FuzzByValue, alive for the whole process.
class ByValueFactory final : public IClassFactory {
public:
    explicit ByValueFactory(ByValueObject* (*make)()) : make_(make) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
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
        ByValueObject* object = make_();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ByValueObject* (*make_)();
};

// Registers the class for in-process (and, with local, for other processes'
// activation); make builds its objects.
inline ByValueFactory* RegisterByValueClass(ByValueObject* (*make)(), bool local = false)
{
    static ByValueFactory factory(make);
    DWORD cookie = 0;
    const DWORD contexts = CLSCTX_INPROC_SERVER | (local ? CLSCTX_LOCAL_SERVER : 0);
    if (FAILED(CoRegisterClassObject(CLSID_FuzzByValue, &factory, contexts, REGCLS_MULTIPLEUSE, &cookie)))
        Broken("cannot register the by-value class");
    return &factory;
}

// The process of a COM target: a private registry and socket directory, and
// the calling thread in an apartment of the given model.
inline void StartComProcess(DWORD model)
{
    UsePrivateRegistry();
    UsePrivateSocketDirectory();
    if (FAILED(CoInitializeEx(nullptr, model)))
        Broken("no apartment");
}

inline ByValueObject* MakePlainByValue() { return new ByValueObject; }

// A memory stream holding a copy of the bytes, positioned at their start.
inline IStream* StreamOver(const uint8_t* data, size_t size)
{
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        Broken("no memory stream");
    ULONG written = 0;
    if (size && (FAILED(stream->Write(data, static_cast<ULONG>(size), &written)) || written != size))
        Broken("cannot fill the memory stream");
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

} // namespace fuzz
