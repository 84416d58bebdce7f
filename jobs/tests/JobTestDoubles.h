// Test doubles shared by the job-control tests: proxies and stubs that let
// test jobs and outcomes reach the server by reference, plain reference
// counting, and an empty outcome.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "interfaces/ComCalls.h"
#include "interfaces/JobInterfaces.h"
#include "platform/com/ProxyStub.h"

namespace jobtest {

using Com::Wire;

// Test jobs live in their client's apartment and reach the server by
// reference, so the server needs a proxy for their job interface.
class JobProxy final : public Com::ProxyOf<IBSJob> {
public:
    explicit JobProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IBSJob}) {}
    HRESULT Reserved1(uint64_t*, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override
    {
        Wire in, out;
        HRESULT hr = in.PutInterface(IID_IJobProgress, progress);
        if (SUCCEEDED(hr))
            hr = Call(MethodNumber(JobMethod::Run), in, out);
        return SUCCEEDED(hr) ? out.GetInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome)) : hr;
    }
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override
    {
        Wire in, out;
        const HRESULT hr = Call(MethodNumber(JobMethod::CreateEmptyOutcome), in, out);
        return SUCCEEDED(hr) ? out.GetInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome)) : hr;
    }
};

// The test outcomes too stay where they were made and cross by reference.
class OutcomeProxy final : public Com::ProxyOf<IBSOutcome> {
public:
    explicit OutcomeProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IBSOutcome}) {}
    HRESULT Reserved1(int32_t*) override { return E_NOTIMPL; }
    HRESULT Reserved2(uint64_t*) override { return E_NOTIMPL; }
    HRESULT Reserved3(int32_t*, int32_t*) override { return E_NOTIMPL; }
};

inline HRESULT OutcomeStub(IUnknown*, uint32_t, Wire&, Wire&) { return RPC_E_INVALID_DATA; }

inline HRESULT JobStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    auto* job = static_cast<IBSJob*>(p);
    IUnknown* outcome = nullptr;
    HRESULT hr;
    if (method == MethodNumber(JobMethod::Run)) {
        IJobProgress* progress = nullptr;
        if (FAILED(hr = in.GetInterface(IID_IJobProgress, reinterpret_cast<void**>(&progress))))
            return hr;
        hr = job->Run(progress, &outcome);
        if (progress)
            progress->Release();
    } else if (method == MethodNumber(JobMethod::CreateEmptyOutcome)) {
        hr = job->CreateEmptyOutcome(&outcome);
    } else {
        return RPC_E_INVALID_DATA;
    }
    if (SUCCEEDED(hr))
        hr = out.PutInterface(IID_IBSOutcome, outcome);
    if (outcome)
        outcome->Release();
    return hr;
}

// Plain reference counting for the test objects (heap, deleted at 0).
template <class... I>
class Counted : public I... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~Counted() = default;
    std::atomic<ULONG> refs_{1};
};

// What every test job answers besides Run and CreateEmptyOutcome.
class TestJob : public Counted<IBSJob> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = (riid == IID_IUnknown || riid == IID_IBSJob) ? static_cast<IBSJob*>(this) : nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT Reserved1(uint64_t*, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
};

class Outcome final : public Counted<IBSOutcome> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_IBSOutcome ? this : nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT Reserved1(int32_t*) override { return E_NOTIMPL; }
    HRESULT Reserved2(uint64_t*) override { return E_NOTIMPL; }
    HRESULT Reserved3(int32_t*, int32_t*) override { return E_NOTIMPL; }
};

} // namespace jobtest
