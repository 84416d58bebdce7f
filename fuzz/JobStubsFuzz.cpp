// The argument decoding of the job-control stubs: what a client process
// sends to the job-control server (IRemoteJobControl) and what the server
// sends back to a client's callback (IJobCallback) and job progress
// (IJobProgress). The stubs run on objects of this file that check what they
// were handed. Input: one byte (the interface), one byte (the method), then
// the call's argument buffer.
#include <cstdint>

#include "interfaces/JobInterfaces.h"
#include "fuzz/FuzzCom.h"
#include "platform/com/ProxyStub.h"

namespace {

// A job crosses by value; this one does nothing.
class FakeJob final : public fuzz::ByValueObject, public IBSJob {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return ByValueObject::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return ByValueObject::AddRef(); }
    ULONG Release() override { return ByValueObject::Release(); }
    HRESULT Reserved1(uint64_t*, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT Run(IJobProgress*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT CreateEmptyOutcome(IUnknown**) override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }

protected:
    void* Other(REFIID riid) override { return riid == IID_IBSJob ? static_cast<IBSJob*>(this) : nullptr; }
};

fuzz::ByValueObject* MakeJob() { return new FakeJob; }

// Every name must be a readable text of the count that was announced.
size_t Touch(const WCHAR* text)
{
    if (!text)
        fuzz::Broken("a stub passed a null text");
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

template <class Count>
void TouchStages(const WCHAR* title, Count count, const WCHAR** names)
{
    Touch(title);
    if (count > 0 && !names)
        fuzz::Broken("a stub passed stages without names");
    for (Count i = 0; i < count; ++i)
        Touch(names[i]);
}

// Objects on the stack of one call: no counting needed.
template <class I>
struct Fake : I {
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

struct FakeControl final : Fake<IRemoteJobControl> {
    HRESULT RunJob(IUnknown* job, const WCHAR*, void*, int16_t, IJobCallback* callback, IUnknown** outcome) override
    {
        // A job or a callback may arrive as null (the server refuses those);
        // the outcome pointer is the stub's own.
        if (!outcome)
            fuzz::Broken("RunJob without an outcome pointer");
        *outcome = nullptr;
        return job && callback ? S_OK : E_POINTER;
    }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5(int*, int*, int64_t*, int16_t*, int64_t*, int*) override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9(uintptr_t, uintptr_t, int64_t*) override { return E_NOTIMPL; }
    HRESULT Reserved10(uintptr_t, int64_t*) override { return E_NOTIMPL; }
};

struct FakeProgress final : Fake<IJobProgress> {
    HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) override
    {
        TouchStages(title, count, names);
        return S_OK;
    }
    HRESULT Progress(uint16_t, double, int32_t* command) override
    {
        *command = kJobGoOn;
        return S_OK;
    }
};

struct FakeCallback final : Fake<IJobCallback> {
    HRESULT BeginStages(const WCHAR* title, int16_t count, const WCHAR** names) override
    {
        if (count < 0)
            fuzz::Broken("a negative stage count reached the callback");
        TouchStages(title, count, names);
        return S_OK;
    }
    HRESULT Progress(int16_t stage, double, int* command) override
    {
        if (stage < 0)
            fuzz::Broken("a negative stage reached the callback");
        *command = kJobGoOn;
        return S_OK;
    }
    HRESULT QueueStatus(int, int, int, int* command) override
    {
        *command = kJobGoOn;
        return S_OK;
    }
    HRESULT Reserved6() override { return E_NOTIMPL; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartComProcess(COINIT_APARTMENTTHREADED);
    RegisterJobControlInterfaces();
    fuzz::RegisterByValueClass(&MakeJob);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    FakeControl control;
    FakeProgress progress;
    FakeCallback callback;
    const IID* iid;
    IUnknown* target;
    switch (data[0] % 3) {
    case 0:
        iid = &IID_IRemoteJobControl;
        target = &control;
        break;
    case 1:
        iid = &IID_IJobProgress;
        target = &progress;
        break;
    default:
        iid = &IID_IJobCallback;
        target = &callback;
        break;
    }
    const Com::ProxyStubEntry* entry = Com::FindProxyStub(*iid);
    if (!entry)
        fuzz::Broken("the job-control interfaces are not registered");
    Com::Wire in, out;
    in.PutBytes(data + 2, size - 2);
    entry->invokeStub(target, data[1], in, out);
    return 0;
}
