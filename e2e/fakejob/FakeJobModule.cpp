// The fake job's in-process module: the job class and its outcome class, both
// by value. It uses nothing of the runtime but the streams and the progress
// object it is given, so it loads in the client and in the server alike.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "e2e/fakejob/FakeJob.h"

namespace {

// Counts the live job and outcome objects through the constructor and destructor of ByValue; the
// static factories are not in it. DllCanUnloadNow reads it.
std::atomic<int> g_objects{0};
constexpr uint32_t kJobMagic = 0x4A454B46;     // "FKEJ"
constexpr uint32_t kOutcomeMagic = 0x4F454B46; // "FKEO"
// Checked both when a client sets a job up and when a job is read from a stream, so one that came
// across obeys the same limits.
constexpr int32_t kMaxSteps = 100000;
constexpr int32_t kMaxStepMs = 10000;

// ms must not be negative. 1500 becomes 1 s and 500000000 ns. When a signal cuts the sleep short,
// nanosleep stores the time left in t, and the loop sleeps just that.
void SleepMs(int32_t ms)
{
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// A stream may take fewer bytes than asked and still report success, so the count is compared too;
// a short write becomes an error here.
HRESULT WriteAll(IStream* s, const void* data, ULONG size)
{
    ULONG written = 0;
    const HRESULT hr = s->Write(data, size, &written);
    return FAILED(hr) ? hr : (written == size ? S_OK : STG_E_MEDIUMFULL);
}

// A read near the end of a stream may succeed with fewer bytes; the count turns that into E_FAIL,
// so a half-filled buffer is not parsed.
HRESULT ReadAll(IStream* s, void* data, ULONG size)
{
    ULONG got = 0;
    const HRESULT hr = s->Read(data, size, &got);
    return FAILED(hr) ? hr : (got == size ? S_OK : E_FAIL);
}

// Shared by both classes: reference counting and the parts of IMarshal that
// a by-value object does not use.
template <class Self>
class ByValue : public IMarshal {
public:
    ByValue() { ++g_objects; }
    virtual ~ByValue() { --g_objects; }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The new count is kept in a local, since the object may be gone by the return.
        const ULONG n = --refs_;
        if (!n)
            delete static_cast<Self*>(this);
        return n;
    }
    // The stream holds a full copy of the values and no reference to this object, so there is
    // nothing to give back.
    HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    // Starts at 1 for the creator, who drops that reference once QueryInterface has added the
    // caller's own.
    std::atomic<ULONG> refs_{1};
};

class FakeOutcome final : public IBSOutcome, public IE2EFakeOutcome, public ByValue<FakeOutcome> {
public:
    // The default serves the class factory, which makes the object before UnmarshalInterface fills
    // in the id.
    explicit FakeOutcome(int32_t id = -1) : id_(id) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        // IUnknown can be reached through several bases, so one of them is fixed here: COM
        // compares IUnknown pointers to tell whether two interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IBSOutcome)
            *ppv = static_cast<IBSOutcome*>(this);
        else if (riid == IID_IE2EFakeOutcome)
            *ppv = static_cast<IE2EFakeOutcome*>(this);
        else if (riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Overrides the counting of all bases at once, so a reference taken through one interface can
    // be dropped through another.
    ULONG AddRef() override { return ByValue::AddRef(); }
    ULONG Release() override { return ByValue::Release(); }

    HRESULT Reserved1(int32_t* a) override
    {
        if (a)
            *a = 0;
        return E_NOTIMPL;
    }
    HRESULT Reserved2(uint64_t* a) override
    {
        if (a)
            *a = 0;
        return E_NOTIMPL;
    }
    HRESULT Reserved3(int32_t* a, int32_t* b) override
    {
        if (a)
            *a = 0;
        if (b)
            *b = 0;
        return E_NOTIMPL;
    }
    HRESULT GetId(int32_t* id) override
    {
        if (!id)
            return E_POINTER;
        *id = id_;
        return S_OK;
    }

    // Names this same class, so the receiving process creates an empty FakeOutcome through its own
    // factory and lets UnmarshalInterface fill it.
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_E2EFakeOutcome;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        if (!size)
            return E_POINTER;
        *size = 8;
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* s, REFIID, void*, DWORD, void*, DWORD) override
    {
        // An id of -1 travels as 0xFFFFFFFF and is turned back by the cast when read.
        const uint32_t data[2] = {kOutcomeMagic, static_cast<uint32_t>(id_)};
        return WriteAll(s, data, sizeof data);
    }
    HRESULT UnmarshalInterface(IStream* s, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        uint32_t data[2] = {};
        if (FAILED(ReadAll(s, data, sizeof data)) || data[0] != kOutcomeMagic)
            return E_FAIL;
        id_ = static_cast<int32_t>(data[1]);
        return QueryInterface(riid, ppv);
    }

private:
    int32_t id_;
};

class FakeJob final : public IBSJob, public IE2EFakeJob, public ByValue<FakeJob> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IBSJob)
            *ppv = static_cast<IBSJob*>(this);
        else if (riid == IID_IE2EFakeJob)
            *ppv = static_cast<IE2EFakeJob*>(this);
        else if (riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ByValue::AddRef(); }
    ULONG Release() override { return ByValue::Release(); }

    HRESULT SetParameters(int32_t id, int32_t steps, int32_t stepMs, HRESULT failCode, const char* gate) override
    {
        // Everything is checked before the first member is set, so a refused call leaves the job
        // as it was.
        if (steps < 0 || steps > kMaxSteps || stepMs < 0 || stepMs > kMaxStepMs)
            return E_INVALIDARG;
        const size_t length = gate ? std::strlen(gate) : 0;
        if (length > kE2EMaxGatePath)
            return E_INVALIDARG;
        id_ = id;
        steps_ = steps;
        stepMs_ = stepMs;
        failCode_ = failCode;
        // length + 1 copies the terminator as well; a null gate copies the single zero of the
        // empty string.
        std::memcpy(gate_, gate ? gate : "", length + 1);
        return S_OK;
    }

    HRESULT Reserved1(uint64_t* a, uint64_t* b, uint64_t* c) override
    {
        for (uint64_t* p : {a, b, c})
            if (p)
                *p = 0;
        return E_NOTIMPL;
    }
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override
    {
        if (!progress || !outcome)
            return E_POINTER;
        *outcome = nullptr;
        const WCHAR* names[] = {u"Fake stage"};
        HRESULT hr = progress->BeginStages(u"Fake job", 1, names);
        if (FAILED(hr))
            return hr;
        int32_t command = 0;
        if (gate_[0]) {
            // The file is looked for before each report, so an open gate costs no report. Slept
            // time is counted, not the time the reports take: with stepMs 50 the job goes on after
            // 400 rounds. A stepMs of 0 counts as 1, or the limit would come no nearer.
            for (int32_t waited = 0; access(gate_, F_OK) != 0 && waited < int32_t(kE2EGateLimitMs);
                 waited += stepMs_ > 0 ? stepMs_ : 1) {
                if (FAILED(hr = progress->Progress(0, 0.0, &command)))
                    return hr;
                if (command == kJobCommandStop)
                    return kE2EJobAborted;
                SleepMs(stepMs_ > 0 ? stepMs_ : 1);
            }
        }
        // Each report follows its sleep, so position i means that i steps are done. With 0 steps
        // this loop sends no report and hears no stop.
        for (int32_t i = 1; i <= steps_; ++i) {
            SleepMs(stepMs_);
            if (FAILED(hr = progress->Progress(0, double(i), &command)))
                return hr;
            if (command == kJobCommandStop)
                return kE2EJobAborted;
        }
        // S_OK, or another success code, means a normal end with an outcome.
        if (FAILED(failCode_))
            return failCode_;
        return CreateOutcome(id_, outcome);
    }
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override
    {
        if (!outcome)
            return E_POINTER;
        return CreateOutcome(-1, outcome);
    }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_E2EFakeJob;
        return S_OK;
    }
    // At most 6 x 4 + 255 = 279 bytes: the head and the longest path, which travels without its
    // terminator.
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        if (!size)
            return E_POINTER;
        *size = DWORD(sizeof(uint32_t) * 6 + kE2EMaxGatePath);
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* s, REFIID, void*, DWORD, void*, DWORD) override
    {
        const uint32_t length = uint32_t(std::strlen(gate_));
        const uint32_t head[6] = {kJobMagic, uint32_t(id_), uint32_t(steps_), uint32_t(stepMs_), uint32_t(failCode_),
                                  length};
        const HRESULT hr = WriteAll(s, head, sizeof head);
        // An empty path ends the data after the head, and UnmarshalInterface then reads no more
        // either.
        return FAILED(hr) || !length ? hr : WriteAll(s, gate_, length);
    }
    // Reads into locals and sets the members once all checks have passed, so bad data leaves the
    // job unchanged.
    HRESULT UnmarshalInterface(IStream* s, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        uint32_t head[6] = {};
        if (FAILED(ReadAll(s, head, sizeof head)) || head[0] != kJobMagic)
            return E_FAIL;
        const int32_t steps = int32_t(head[2]), stepMs = int32_t(head[3]);
        const uint32_t length = head[5];
        // The numbers come from another process.
        if (steps < 0 || steps > kMaxSteps || stepMs < 0 || stepMs > kMaxStepMs || length > kE2EMaxGatePath)
            return E_FAIL;
        // One byte longer than the longest path and zeroed, so the path is terminated even at 255
        // characters.
        char gate[kE2EMaxGatePath + 1] = {};
        if (length && FAILED(ReadAll(s, gate, length)))
            return E_FAIL;
        // A zero inside the path would cut it short for strlen, and the job would wait for another
        // file than the bytes named.
        if (std::memchr(gate, '\0', length))
            return E_FAIL;
        id_ = int32_t(head[1]);
        steps_ = steps;
        stepMs_ = stepMs;
        failCode_ = HRESULT(head[4]);
        std::memcpy(gate_, gate, length + 1);
        return QueryInterface(riid, ppv);
    }

private:
    static HRESULT CreateOutcome(int32_t id, IUnknown** outcome)
    {
        auto* o = new (std::nothrow) FakeOutcome(id);
        if (!o)
            return E_OUTOFMEMORY;
        // The outcome then has two references; the Release below leaves the caller's, or deletes
        // the object if this call failed.
        const HRESULT hr = o->QueryInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome));
        o->Release();
        return hr;
    }

    int32_t id_ = 0;
    int32_t steps_ = 0;
    int32_t stepMs_ = 0;
    HRESULT failCode_ = S_OK;
    char gate_[kE2EMaxGatePath + 1] = {};
};

template <class T>
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            // No AddRef: the factory is a static object, and its count is a constant.
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* v = new (std::nothrow) T;
        if (!v)
            return E_OUTOFMEMORY;
        const HRESULT hr = v->QueryInterface(riid, ppv);
        v->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory<FakeJob> g_jobFactory;
Factory<FakeOutcome> g_outcomeFactory;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    if (clsid == CLSID_E2EFakeJob)
        return g_jobFactory.QueryInterface(riid, ppv);
    if (clsid == CLSID_E2EFakeOutcome)
        return g_outcomeFactory.QueryInterface(riid, ppv);
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
