// Helpers for implementing the interfaces: the exception boundary of a COM
// method, the reserved slots, and the maker of a proxy that the runtime's
// proxy table calls.
#pragma once

#include <new>
#include <utility>

#include "base/Exceptions.h"
#include "interfaces/JobInterfaces.h"
#include "platform/com/ProxyStub.h"

// Zeroes every output a reserved slot is given (null ones are skipped).
template <class... T>
void ZeroOutputs(T*... p) noexcept
{
    ((p ? (void)(*p = 0) : (void)0), ...);
}

// The reserved slots of IRemoteJobControl as every implementation answers
// them, the server's object and its proxy alike: E_NOTIMPL, outputs zeroed.
struct RemoteJobControlReservedSlots : IRemoteJobControl {
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5(int* a, int* b, int64_t* c, int16_t* d, int64_t* e, int* f) override
    {
        ZeroOutputs(a, b, c, d, e, f);
        return E_NOTIMPL;
    }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9(uintptr_t, uintptr_t, int64_t* out) override
    {
        ZeroOutputs(out);
        return E_NOTIMPL;
    }
    HRESULT Reserved10(uintptr_t, int64_t* out) override
    {
        ZeroOutputs(out);
        return E_NOTIMPL;
    }

protected:
    ~RemoteJobControlReservedSlots() = default;
};

// A new proxy of type P over the remote reference; null when memory is short.
template <class P>
IUnknown* MakeProxy(Com::RemoteRef r)
{
    return new (std::nothrow) P(std::move(r));
}
