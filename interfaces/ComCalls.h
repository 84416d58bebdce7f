// Helpers for implementing the interfaces: the exception boundary of a COM
// method, the outputs of a reserved slot, and the maker of a proxy that the
// runtime's proxy table calls.
#pragma once

#include <new>
#include <utility>

#include "base/Exceptions.h"
#include "platform/com/ProxyStub.h"

// Runs f (which answers an HRESULT); an exception becomes its code, for no
// exception may leave a COM method.
HRESULT GuardCall(auto&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return KVS::CurrentExceptionCode();
    }
}

// Zeroes every output a reserved slot is given (null ones are skipped).
template <class... T>
void ZeroOutputs(T*... p) noexcept
{
    ((p ? (void)(*p = 0) : (void)0), ...);
}

// A new proxy of type P over the remote reference; null when memory is short.
template <class P>
IUnknown* MakeProxy(Com::RemoteRef r)
{
    return new (std::nothrow) P(std::move(r));
}
