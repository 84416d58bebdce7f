// The IMarshal bodies every task class shares: a task crosses by value as
// its stream, for IBSJob only, in any context. Each takes the kind's own
// size, write and read operations over the task's data.
#pragma once

#include "base/Owned.h"
#include "server/common/ComObjects.h"

template <class Data, class SizeOf>
HRESULT TaskMarshalSizeMax(REFIID riid, DWORD* size, const Data& task, SizeOf&& sizeOf)
{
    if (!size)
        return E_POINTER;
    if (!(riid == IID_IBSJob))
        return E_NOINTERFACE;
    return KVS::GuardedCall([&] {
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
    return KVS::GuardedCall([&] {
        if (!stream)
            throw KVS::EInvalidPtr();
        if (!task.input)
            throw KVS::EInternal();
        stream->AddRef();
        const KVS::ScopeGuard release([stream] { stream->Release(); });
        write(stream, task);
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
    return KVS::GuardedCall([&] {
        if (!stream)
            throw KVS::EInvalidPtr();
        if (task.input)
            throw KVS::EInternal();
        {
            stream->AddRef();
            const KVS::ScopeGuard release([stream] { stream->Release(); });
            read(stream, task);
        }
        return object.QueryInterface(riid, ppv);
    });
}

// CreateEmptyOutcome: an empty outcome of the class, handed out through
// IBSOutcome (E_INVALIDARG for a null place, the outcome then destroyed).
template <class Outcome>
HRESULT CreateEmptyOutcomeOf(IUnknown** outcome)
{
    return KVS::GuardedCall([&] {
        typename Outcome::Data none{};
        IBSOutcome* fresh = Outcome::Create(none);
        const HRESULT hr = fresh->QueryInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome));
        fresh->Release();
        return hr;
    });
}
