// The frame shared by every computation object: one heap block on the C
// runtime heap holding one interface table pointer per interface, then one
// plain reference count, then the object's data. The abstract layers BSTask
// and BSOutcome answer QueryInterface, AddRef and Release for the whole
// object whichever table is used, keep the module's count of live objects and
// turn exceptions into HRESULTs at every method that can fail.
//
// The destructor is the last entry of the own interface's table: it is
// declared only here, after every interface method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "interfaces/ComInterfaces.h"
#include "platform/com/Com.h"
#include "server/common/OutcomeWire.h"

// ---------------------------------------------------------------------------
// The module's count of live class factories, task and outcome objects and
// outstanding server locks. Changed and read only atomically.

void ModuleObjectAdded() noexcept;
void ModuleObjectRemoved() noexcept;
int32_t ModuleObjectCount() noexcept;
// LockServer: a lock counts as a live object. An unlock without a lock left
// is ignored, so a client's extra unlock cannot free the module under the
// objects of other clients.
void ModuleLockServer(bool lock) noexcept;

// A moving getter: the handle goes to the caller, whose record is
// overwritten, not freed; the field is left empty.
template <class Container>
HRESULT TakeResult(Container* out, Container& field) noexcept
{
    if (!out)
        return E_POINTER;
    *out = field;
    field = Container{};
    return S_OK;
}

// Objects live on the C runtime heap; a failed allocation is KVS::EOutOfMemory.
struct ServerHeapObject {
    static void* operator new(size_t bytes) { return KVS::MemAlloc(bytes); }
    static void operator delete(void* block) noexcept { KVS::MemFree(block); }
};

// ---------------------------------------------------------------------------
// Tasks: the own interface, IBSJob, IMarshal.

template <class Own, const IID& OwnIid, const CLSID& ClassId>
class BSTask : public Own, public IBSJob, public IMarshal, public ServerHeapObject {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        AddRef();
        if (!ppv) {
            Release();
            return E_INVALIDARG;
        }
        if (riid == IID_IUnknown || riid == OwnIid)
            *ppv = static_cast<Own*>(this);
        else if (riid == IID_IBSJob)
            *ppv = static_cast<IBSJob*>(this);
        else if (riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else {
            *ppv = nullptr;
            Release();
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override
    {
        const int32_t left = --refs_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }

    HRESULT Reserved1(uint64_t* a, uint64_t* b, uint64_t* c) override
    {
        if (!a || !b || !c)
            return E_POINTER;
        *a = *b = *c = 0;
        return E_NOTIMPL;
    }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = ClassId;
        return S_OK;
    }
    // A task stream holds data only, no references to release.
    HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
    HRESULT DisconnectObject(DWORD) override { return E_NOTIMPL; }

    virtual ~BSTask() { ModuleObjectRemoved(); }

protected:
    BSTask() noexcept { ModuleObjectAdded(); }

private:
    int32_t refs_ = 0;
};

// ---------------------------------------------------------------------------
// Outcomes: the own interface, IBSOutcome, IMarshal, ISequentialStream.
//
// An outcome crosses to another process of the machine as a standard
// reference to its own ISequentialStream; its results are serialized into
// the buffer at the same time and the receiver pulls them through that
// reference. Derived provides SerializeResults(OutcomeBuffer&), which moves
// the results into a new buffer (KVS::EInternal once it was done), and
// ReadResults(BufferedStreamReader&).

template <class Derived, class Own, const IID& OwnIid, const CLSID& ClassId>
class BSOutcome : public Own, public IBSOutcome, public IMarshal, public ISequentialStream, public ServerHeapObject {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        AddRef();
        if (!ppv) {
            Release();
            return E_INVALIDARG;
        }
        if (riid == IID_IUnknown || riid == OwnIid)
            *ppv = static_cast<Own*>(this);
        else if (riid == IID_IBSOutcome)
            *ppv = static_cast<IBSOutcome*>(this);
        else if (riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else if (riid == IID_ISequentialStream)
            *ppv = static_cast<ISequentialStream*>(this);
        else {
            *ppv = nullptr;
            Release();
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override
    {
        const int32_t left = --refs_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }

    HRESULT Reserved1(int32_t* a) override
    {
        if (!a)
            return E_POINTER;
        *a = 0;
        return E_NOTIMPL;
    }
    HRESULT Reserved2(uint64_t* a) override
    {
        if (!a)
            return E_POINTER;
        *a = 0;
        return E_NOTIMPL;
    }
    HRESULT Reserved3(int32_t* a, int32_t* b) override
    {
        if (!a || !b)
            return E_POINTER;
        *a = *b = 0;
        return E_NOTIMPL;
    }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = ClassId;
        return S_OK;
    }

    HRESULT GetMarshalSizeMax(REFIID riid, void*, DWORD context, void* contextData, DWORD flags,
                              DWORD* size) override
    {
        if (!size)
            return E_POINTER;
        if (!(riid == IID_IBSOutcome) || context != MSHCTX_LOCAL)
            return E_NOINTERFACE;
        return KVS::GuardedCall([&] {
            IMarshal* standard = nullptr;
            HRESULT hr = CoGetStandardMarshal(IID_ISequentialStream, StreamSelf(), MSHCTX_LOCAL, contextData, flags,
                                              &standard);
            if (FAILED(hr))
                return hr;
            hr = standard->GetMarshalSizeMax(IID_ISequentialStream, StreamSelf(), MSHCTX_LOCAL, contextData, flags,
                                             size);
            standard->Release();
            return hr;
        });
    }

    // Writes the stream reference, then moves the results into the buffer.
    // Should the results not fit a buffer, the reference just written is
    // released again, so a failed call leaves no stub keeping this outcome
    // alive. The results can be sent once: a second call is KVS::EInternal.
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void*, DWORD context, void* contextData,
                             DWORD flags) override
    {
        if (!(riid == IID_IBSOutcome) || context != MSHCTX_LOCAL)
            return E_NOINTERFACE;
        return KVS::GuardedCall([&] {
            if (!stream)
                throw KVS::EInvalidPtr();
            if (sent_)
                throw KVS::EInternal();
            LARGE_INTEGER zero{};
            ULARGE_INTEGER start{};
            HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
            if (FAILED(hr))
                return hr;
            IMarshal* standard = nullptr;
            if (FAILED(hr = CoGetStandardMarshal(IID_ISequentialStream, StreamSelf(), MSHCTX_LOCAL, contextData,
                                                 flags, &standard)))
                return hr;
            hr = standard->MarshalInterface(stream, IID_ISequentialStream, StreamSelf(), MSHCTX_LOCAL, contextData,
                                            flags);
            standard->Release();
            if (FAILED(hr))
                return hr;
            // A failed serialisation takes back the stream reference just written.
            KVS::ScopeGuard unmarshal([&] {
                LARGE_INTEGER at;
                at.QuadPart = LONGLONG(start.QuadPart);
                if (SUCCEEDED(stream->Seek(at, STREAM_SEEK_SET, nullptr)))
                    CoReleaseMarshalData(stream);
                stream->Seek(at, STREAM_SEEK_SET, nullptr);
            });
            static_cast<Derived*>(this)->SerializeResults(buffer_);
            unmarshal.Dismiss();
            sent_ = true;
            return S_OK;
        });
    }

    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override
    {
        if (!(riid == IID_IBSOutcome))
            return E_NOINTERFACE;
        return KVS::GuardedCall([&] {
            if (!stream)
                throw KVS::EInvalidPtr();
            ISequentialStream* sender = nullptr;
            HRESULT hr = CoUnmarshalInterface(stream, IID_ISequentialStream, reinterpret_cast<void**>(&sender));
            if (FAILED(hr))
                return hr;
            {
                // The sender lives on its stream stub only: letting it go ends it.
                const KVS::ScopeGuard release([sender] { sender->Release(); });
                StreamReaderHolder reader(sender);
                static_cast<Derived*>(this)->ReadResults(*reader);
            }
            return QueryInterface(riid, ppv);
        });
    }

    // The marshalled form holds a reference to the sender's stream: an
    // outcome whose reply is never unmarshalled gives it back here.
    HRESULT ReleaseMarshalData(IStream* stream) override
    {
        return KVS::GuardedCall([&] {
            if (!stream)
                throw KVS::EInvalidPtr();
            return CoReleaseMarshalData(stream);
        });
    }
    HRESULT DisconnectObject(DWORD) override { return E_NOTIMPL; }

    HRESULT Read(void* destination, ULONG count, ULONG* read) override
    {
        return OutcomeBufferRead(buffer_, destination, count, read);
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

    virtual ~BSOutcome()
    {
        FreeOutcomeBuffer(buffer_);
        ModuleObjectRemoved();
    }

protected:
    BSOutcome() noexcept { ModuleObjectAdded(); }

private:
    ISequentialStream* StreamSelf() noexcept { return static_cast<ISequentialStream*>(this); }

    int32_t refs_ = 0;
    OutcomeBuffer buffer_;
    bool sent_ = false;
};
