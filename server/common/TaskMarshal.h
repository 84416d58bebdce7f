// The IMarshal bodies every task class shares: a task crosses by value as
// its stream, for IBSJob only, in any context. Each takes the kind's own
// size, write and read operations over the task's data.
#pragma once

#include "server/common/ComObjects.h"

template <class Data, class SizeOf>
HRESULT TaskMarshalSizeMax(REFIID riid, DWORD* size, const Data& task, SizeOf&& sizeOf)
{
    if (!size)
        return E_POINTER;
    if (!(riid == IID_IBSJob))
        return E_NOINTERFACE;
    return ComGuard([&] {
        *size = sizeOf(task);
        return S_OK;
    });
}

// Holds the stream for the call; a task without input is KVS::EInternal and
// writes nothing.
template <class Data, class Write>
HRESULT MarshalTask(IStream* stream, REFIID riid, const Data& task, Write&& write)
{
    if (!(riid == IID_IBSJob))
        return E_NOINTERFACE;
    return ComGuard([&] {
        if (!stream)
            throw KVS::EInvalidPtr();
        if (!task.input)
            throw KVS::EInternal();
        stream->AddRef();
        try {
            write(stream, task);
        } catch (...) {
            stream->Release();
            throw;
        }
        stream->Release();
        return S_OK;
    });
}

// Reads into a fresh task (one that holds an input is KVS::EInternal, nothing
// read), then answers the object's own QueryInterface.
template <class Object, class Data, class Read>
HRESULT UnmarshalTask(Object& object, IStream* stream, REFIID riid, void** ppv, Data& task, Read&& read)
{
    if (!(riid == IID_IBSJob))
        return E_NOINTERFACE;
    return ComGuard([&] {
        if (!stream)
            throw KVS::EInvalidPtr();
        if (task.input)
            throw KVS::EInternal();
        stream->AddRef();
        try {
            read(stream, task);
        } catch (...) {
            stream->Release();
            throw;
        }
        stream->Release();
        return object.QueryInterface(riid, ppv);
    });
}

// CreateEmptyOutcome: an empty outcome of the class, handed out through
// IBSOutcome (E_INVALIDARG for a null place, the outcome then destroyed).
template <class Outcome>
HRESULT CreateEmptyOutcomeOf(IUnknown** outcome)
{
    return ComGuard([&] {
        typename Outcome::Data none{};
        IBSOutcome* fresh = Outcome::Create(none);
        const HRESULT hr = fresh->QueryInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome));
        fresh->Release();
        return hr;
    });
}
