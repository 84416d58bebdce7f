#include "app/RemoteJobControl.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/JobScheduler.h"
#include "app/ProgramGlobals.h"
#include "base/Exceptions.h"
#include "platform/com/ProxyStub.h"
#include "platform/win/Kernel.h"
#include "platform/win/MessageQueue.h"

using Com::Wire;

// ---------------------------------------------------------------------------
// Proxies and stubs. Everything a stub reads comes from another apartment or
// process: counts and texts are checked against what actually arrived before
// anything is built from them.

namespace {

// Longest stage title or name that crosses, in UTF-16 units.
constexpr uint32_t kMaxTextUnits = 32768;

size_t TextLength(const WCHAR* text)
{
    size_t n = 0;
    if (text)
        while (text[n] != 0)
            ++n;
    return n;
}

HRESULT PutText(Wire& w, const WCHAR* text)
{
    const size_t n = TextLength(text);
    if (n > kMaxTextUnits)
        return E_INVALIDARG;
    w.PutBlock(text, static_cast<uint32_t>(n * sizeof(WCHAR)));
    return S_OK;
}

bool GetText(Wire& w, std::u16string* text)
{
    uint32_t bytes = 0;
    const uint8_t* p = w.GetBlock(kMaxTextUnits * sizeof(WCHAR), &bytes);
    if (!p || bytes % sizeof(WCHAR) != 0)
        return false;
    text->resize(bytes / sizeof(WCHAR));
    if (bytes)
        std::memcpy(text->data(), p, bytes);
    return true;
}

// Title and names as a proxy sends them: the count first, then each name.
HRESULT PutStages(Wire& w, const WCHAR* title, int32_t count, const WCHAR** names)
{
    if (count < 0 || count > kMaxJobStages)
        return E_INVALIDARG;
    if (count > 0 && !names)
        return KVS::EInvalidPtr().code;
    HRESULT hr = PutText(w, title);
    if (FAILED(hr))
        return hr;
    w.PutI32(count);
    for (int32_t i = 0; i < count; ++i) {
        if (!names[i])
            return KVS::EInvalidPtr().code;
        if (FAILED(hr = PutText(w, names[i])))
            return hr;
    }
    return S_OK;
}

// What a stub received: owned copies and the pointer table a callee expects.
struct Stages {
    std::u16string title;
    std::vector<std::u16string> names;
    std::vector<const WCHAR*> pointers;
};

bool GetStages(Wire& w, Stages* s)
{
    if (!GetText(w, &s->title))
        return false;
    const int32_t count = w.GetI32();
    // Every name needs at least its length word, so a count larger than what
    // is left cannot be genuine.
    if (!w.Ok() || count < 0 || count > kMaxJobStages || static_cast<size_t>(count) > w.Remaining() / 4)
        return false;
    s->names.resize(static_cast<size_t>(count));
    s->pointers.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (!GetText(w, &s->names[i]))
            return false;
        s->pointers[i] = s->names[i].c_str();
    }
    return w.Remaining() == 0;
}

uint64_t Bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double FromBits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A reply that is short or malformed turns a success into RPC_E_INVALID_DATA.
HRESULT Checked(HRESULT hr, const Wire& out) { return SUCCEEDED(hr) && !out.Ok() ? RPC_E_INVALID_DATA : hr; }

HRESULT Guard(auto&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return KVS::CurrentExceptionCode();
    }
}

class JobCallbackProxy final : public Com::ProxyOf<IJobCallback> {
public:
    explicit JobCallbackProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IJobCallback}) {}
    HRESULT BeginStages(const WCHAR* title, int16_t count, const WCHAR** names) override
    {
        return Guard([&] {
            Wire in, out;
            HRESULT hr = PutStages(in, title, count, names);
            return FAILED(hr) ? hr : Call(0, in, out);
        });
    }
    HRESULT Progress(int16_t stage, double position, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return Guard([&] {
            Wire in, out;
            in.PutI32(stage);
            in.PutU64(Bits(position));
            const HRESULT hr = Call(1, in, out);
            *command = out.GetI32();
            return Checked(hr, out);
        });
    }
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return Guard([&] {
            Wire in, out;
            in.PutI32(state);
            in.PutI32(position);
            in.PutI32(priority);
            const HRESULT hr = Call(2, in, out);
            *command = out.GetI32();
            return Checked(hr, out);
        });
    }
    HRESULT Reserved6() override
    {
        return Guard([&] {
            Wire in, out;
            return Call(3, in, out);
        });
    }
};

HRESULT JobCallbackStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    auto* cb = static_cast<IJobCallback*>(p);
    switch (method) {
    case 0: {
        Stages s;
        if (!GetStages(in, &s))
            return RPC_E_INVALID_DATA;
        return cb->BeginStages(s.title.c_str(), static_cast<int16_t>(s.names.size()), s.pointers.data());
    }
    case 1: {
        const int32_t stage = in.GetI32();
        const double position = FromBits(in.GetU64());
        if (!in.Ok() || stage < 0 || stage > kMaxJobStages)
            return RPC_E_INVALID_DATA;
        int command = kJobGoOn;
        const HRESULT hr = cb->Progress(static_cast<int16_t>(stage), position, &command);
        out.PutI32(command);
        return hr;
    }
    case 2: {
        const int32_t state = in.GetI32(), position = in.GetI32(), priority = in.GetI32();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        int command = kJobGoOn;
        const HRESULT hr = cb->QueueStatus(state, position, priority, &command);
        out.PutI32(command);
        return hr;
    }
    case 3:
        return cb->Reserved6();
    }
    return RPC_E_INVALID_DATA;
}

class JobProgressProxy final : public Com::ProxyOf<IJobProgress> {
public:
    explicit JobProgressProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IJobProgress}) {}
    HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) override
    {
        return Guard([&] {
            Wire in, out;
            HRESULT hr = PutStages(in, title, count, names);
            return FAILED(hr) ? hr : Call(0, in, out);
        });
    }
    HRESULT Progress(uint16_t stage, double position, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return Guard([&] {
            Wire in, out;
            in.PutU32(stage);
            in.PutU64(Bits(position));
            const HRESULT hr = Call(1, in, out);
            *command = out.GetI32();
            return Checked(hr, out);
        });
    }
};

HRESULT JobProgressStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    auto* progress = static_cast<IJobProgress*>(p);
    switch (method) {
    case 0: {
        Stages s;
        if (!GetStages(in, &s))
            return RPC_E_INVALID_DATA;
        return progress->BeginStages(s.title.c_str(), static_cast<uint16_t>(s.names.size()), s.pointers.data());
    }
    case 1: {
        const uint32_t stage = in.GetU32();
        const double position = FromBits(in.GetU64());
        if (!in.Ok() || stage > 0xFFFF)
            return RPC_E_INVALID_DATA;
        int command = kJobGoOn;
        const HRESULT hr = progress->Progress(static_cast<uint16_t>(stage), position, &command);
        out.PutI32(command);
        return hr;
    }
    }
    return RPC_E_INVALID_DATA;
}

class RemoteJobControlProxy final : public Com::ProxyOf<IRemoteJobControl> {
public:
    explicit RemoteJobControlProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IRemoteJobControl}) {}
    HRESULT RunJob(IUnknown* job, const WCHAR*, void*, int16_t priority, IJobCallback* callback,
                   IUnknown** outcome) override
    {
        if (!outcome)
            return KVS::EInvalidPtr().code;
        *outcome = nullptr;
        return Guard([&] {
            Wire in, out;
            // A task crosses by value, and only under its job interface; its
            // outcome comes back by value under the outcome interface.
            HRESULT hr = in.PutInterface(IID_IBSJob, job);
            if (FAILED(hr))
                return hr;
            in.PutI32(priority);
            if (FAILED(hr = in.PutInterface(IID_IJobCallback, callback)))
                return hr;
            hr = Call(0, in, out);
            if (FAILED(hr))
                return hr;
            IBSOutcome* got = nullptr;
            const HRESULT unmarshalled = out.GetInterface(IID_IBSOutcome, reinterpret_cast<void**>(&got));
            *outcome = got;
            return FAILED(unmarshalled) ? unmarshalled : hr;
        });
    }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5(int* a, int* b, int64_t* c, int16_t* d, int64_t* e, int* f) override
    {
        ZeroAll(a, b, c, d, e, f);
        return E_NOTIMPL;
    }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9(uintptr_t, uintptr_t, int64_t* out) override
    {
        ZeroAll(out);
        return E_NOTIMPL;
    }
    HRESULT Reserved10(uintptr_t, int64_t* out) override
    {
        ZeroAll(out);
        return E_NOTIMPL;
    }

    template <class... T>
    static void ZeroAll(T*... p)
    {
        ((p ? (void)(*p = 0) : (void)0), ...);
    }
};

HRESULT RemoteJobControlStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    if (method != 0)
        return RPC_E_INVALID_DATA;
    auto* control = static_cast<IRemoteJobControl*>(p);
    IBSJob* job = nullptr;
    IJobCallback* callback = nullptr;
    HRESULT hr = in.GetInterface(IID_IBSJob, reinterpret_cast<void**>(&job));
    const int32_t priority = in.GetI32();
    if (SUCCEEDED(hr))
        hr = in.GetInterface(IID_IJobCallback, reinterpret_cast<void**>(&callback));
    if (SUCCEEDED(hr) && (!in.Ok() || priority < INT16_MIN || priority > INT16_MAX))
        hr = RPC_E_INVALID_DATA;
    IUnknown* outcome = nullptr;
    if (SUCCEEDED(hr))
        hr = control->RunJob(job, nullptr, nullptr, static_cast<int16_t>(priority), callback, &outcome);
    if (job)
        job->Release();
    if (callback)
        callback->Release();
    if (SUCCEEDED(hr)) {
        const HRESULT put = Guard([&] { return out.PutInterface(IID_IBSOutcome, outcome); });
        if (FAILED(put))
            hr = put;
    }
    if (outcome)
        outcome->Release();
    return hr;
}

template <class P>
IUnknown* Make(Com::RemoteRef r)
{
    return new (std::nothrow) P(std::move(r));
}

} // namespace

void RegisterJobControlInterfaces()
{
    Com::RegisterProxyStub({IID_IRemoteJobControl, &Make<RemoteJobControlProxy>, &RemoteJobControlStub});
    Com::RegisterProxyStub({IID_IJobProgress, &Make<JobProgressProxy>, &JobProgressStub});
    Com::RegisterProxyStub({IID_IJobCallback, &Make<JobCallbackProxy>, &JobCallbackStub});
}

// ---------------------------------------------------------------------------
// The server's life

namespace {

// Set once a client got its first object, or once the grace time is over:
// from then on the count falling to 0 stops the server.
std::atomic<bool> g_mayStop{false};
// The count reaching zero and the stop it triggers are one step, and so are a
// new object's check for a stop and its reference: a client that is handed a
// new object can never meet a server that decided to stop just before.
std::mutex g_lifeLock;

void SetStop() noexcept
{
    if (ProgramGlobals::Started())
        SetEvent(ProgramGlobals::ServerStopEvent());
}

} // namespace

namespace JobServer {

void AddRef() noexcept
{
    std::lock_guard lock(g_lifeLock);
    CoAddRefServerProcess();
}

void Release() noexcept
{
    std::lock_guard lock(g_lifeLock);
    if (CoReleaseServerProcess() == 0 && g_mayStop.load())
        SetStop();
}

void ResetLife() noexcept { g_mayStop = false; }

} // namespace JobServer

namespace {

bool Stopping()
{
    return WaitForSingleObject(ProgramGlobals::ServerStopEvent(), 0) == WAIT_OBJECT_0;
}

// Waits for the handles or input, serving every call that arrives meanwhile;
// returns the index of the handle, or count on a time-out. EFatal otherwise.
DWORD WaitServing(DWORD count, const HANDLE* handles, DWORD ms)
{
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, ms, QS_ALLINPUT);
        if (r < WAIT_OBJECT_0 + count)
            return r - WAIT_OBJECT_0;
        if (r == WAIT_TIMEOUT)
            return count;
        if (r != WAIT_OBJECT_0 + count)
            throw KVS::EFatal();
        PumpThreadMessages();
        // Input is served and the wait starts again; the job's own waits
        // below are re-entered by their loops, so report it as such.
        if (ms != INFINITE)
            return count + 1;
    }
}

HANDLE NewEvent(BOOL manualReset)
{
    HANDLE e = CreateEventW(nullptr, manualReset, FALSE, nullptr);
    if (!e)
        throw KVS::EOutOfResource();
    return e;
}

// Shared between the factory and a new object's thread.
struct JobStartRecord {
    HANDLE ready = nullptr;
    IID iid{};
    IStream* stream = nullptr;
    ~JobStartRecord()
    {
        if (stream)
            stream->Release();
        if (ready)
            CloseHandle(ready);
    }
};

constexpr DWORD kQueueReportMs = 500;

class JobObject final : public IRemoteJobControl, public IJobProgress {
public:
    JobObject()
    {
        released_ = NewEvent(TRUE);
        JobServer::AddRef();
        try {
            jobEvent_ = NewEvent(FALSE);
        } catch (...) {
            JobServer::Release();
            CloseHandle(released_);
            throw;
        }
    }
    ~JobObject()
    {
        CloseHandle(jobEvent_);
        if (callback_)
            callback_->Release();
        JobServer::Release();
        CloseHandle(released_);
    }
    JobObject(const JobObject&) = delete;
    JobObject& operator=(const JobObject&) = delete;

    HANDLE Released() const noexcept { return released_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IRemoteJobControl)
            *ppv = static_cast<IRemoteJobControl*>(this);
        else if (riid == IID_IJobProgress)
            *ppv = static_cast<IJobProgress*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override
    {
        const int32_t left = --refs_;
        if (left == 0)
            SetEvent(released_);
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }

    HRESULT RunJob(IUnknown* job, const WCHAR*, void*, int16_t priority, IJobCallback* callback,
                   IUnknown** outcome) override
    {
        if (!job || !callback || !outcome)
            return KVS::EInvalidPtr().code;
        *outcome = nullptr;
        IBSJob* bsJob = nullptr;
        HRESULT hr = job->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&bsJob));
        if (FAILED(hr))
            return hr;
        if (!bsJob)
            return E_NOINTERFACE;
        JobScheduler& scheduler = ProgramGlobals::Scheduler();
        // A second call dispatched while this object's job waits or runs is
        // refused here, before it can touch the first one's entry or callback.
        hr = KVS::GuardedCall([&] { scheduler.Add(jobEvent_, int32_t{priority} * 64 + 32); });
        if (FAILED(hr)) {
            bsJob->Release();
            return hr;
        }
        hr = KVS::GuardedCall([&] {
            callback->AddRef();
            if (callback_)
                callback_->Release();
            callback_ = callback;
            stages_ = 0;
            RunTurns(scheduler, bsJob, outcome);
        });
        KVS::GuardedCall([&] { scheduler.Remove(jobEvent_); });
        if (callback_) {
            callback_->Release();
            callback_ = nullptr;
        }
        bsJob->Release();
        if (FAILED(hr) && *outcome) {
            (*outcome)->Release();
            *outcome = nullptr;
        }
        return hr;
    }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5(int* a, int* b, int64_t* c, int16_t* d, int64_t* e, int* f) override
    {
        RemoteJobControlProxy::ZeroAll(a, b, c, d, e, f);
        return E_NOTIMPL;
    }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9(uintptr_t, uintptr_t, int64_t* out) override
    {
        RemoteJobControlProxy::ZeroAll(out);
        return E_NOTIMPL;
    }
    HRESULT Reserved10(uintptr_t, int64_t* out) override
    {
        RemoteJobControlProxy::ZeroAll(out);
        return E_NOTIMPL;
    }

    HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) override
    {
        return Guard([&] {
            PumpThreadMessages();
            // The client keeps the names in a table of a signed 16-bit size.
            if (count > kMaxJobStages)
                return E_INVALIDARG;
            if (count > 0 && !names)
                return KVS::EInvalidPtr().code;
            if (!callback_)
                return KVS::EInternal().code;
            const HRESULT hr = callback_->BeginStages(title, static_cast<int16_t>(count), names);
            if (FAILED(hr))
                return hr;
            stages_ = count;
            return S_OK;
        });
    }

    HRESULT Progress(uint16_t stage, double position, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return Guard([&] {
            PumpThreadMessages();
            // Only declared stages reach the client, which indexes its stage
            // table with them.
            if (stage >= stages_)
                return E_INVALIDARG;
            if (!callback_)
                return KVS::EInternal().code;
            *command = kJobGoOn;
            HRESULT hr = callback_->Progress(static_cast<int16_t>(stage), position, command);
            if (FAILED(hr))
                return hr;
            JobScheduler& scheduler = ProgramGlobals::Scheduler();
            int32_t state = scheduler.Update(jobEvent_, *command == kJobHold);
            if (state == kJobRunning || *command == kJobAbandon)
                return S_OK;
            // Pre-empted or held: wait here, inside the report, for the turn.
            for (;;) {
                if (WaitServing(1, &jobEvent_, kQueueReportMs) > 1)
                    continue;
                const JobStatus status = scheduler.Query(jobEvent_);
                *command = kJobGoOn;
                KVS::ThrowIfFailed(
                    callback_->QueueStatus(status.state, status.position, status.priority, command));
                state = scheduler.Update(jobEvent_, *command == kJobHold);
                if (state == kJobRunning || *command == kJobAbandon)
                    return S_OK;
            }
        });
    }

private:
    void RunTurns(JobScheduler& scheduler, IBSJob* job, IUnknown** outcome)
    {
        for (;;) {
            if (WaitServing(1, &jobEvent_, kQueueReportMs) > 1)
                continue;
            const JobStatus status = scheduler.Query(jobEvent_);
            int command = kJobGoOn;
            KVS::ThrowIfFailed(callback_->QueueStatus(status.state, status.position, status.priority, &command));
            if (command == kJobAbandon) {
                KVS::ThrowIfFailed(job->CreateEmptyOutcome(outcome));
                return;
            }
            if (scheduler.Update(jobEvent_, command == kJobHold) == kJobRunning) {
                KVS::ThrowIfFailed(job->Run(static_cast<IJobProgress*>(this), outcome));
                return;
            }
        }
    }

    std::atomic<int32_t> refs_{0};
    HANDLE released_ = nullptr;
    IJobCallback* callback_ = nullptr;
    HANDLE jobEvent_ = nullptr;
    int32_t stages_ = 0;
};

unsigned JobThreadProc(void* arg)
{
    auto* record = static_cast<JobStartRecord*>(arg);
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return static_cast<unsigned>(hr);
    hr = Guard([&] {
        JobObject object;
        object.AddRef();
        const HRESULT marshalled = CoMarshalInterThreadInterfaceInStream(
            record->iid, static_cast<IRemoteJobControl*>(&object), &record->stream);
        object.Release();
        if (FAILED(marshalled)) {
            record->stream = nullptr;
            return marshalled;
        }
        // The record belongs to the factory from here on.
        SetEvent(record->ready);
        const HANDLE released = object.Released();
        for (;;) {
            const DWORD r = MsgWaitForMultipleObjects(1, &released, FALSE, INFINITE, QS_ALLINPUT);
            if (r == WAIT_OBJECT_0)
                break;
            if (r != WAIT_OBJECT_0 + 1)
                throw KVS::EFatal();
            PumpThreadMessages();
        }
        return S_OK;
    });
    CoUninitialize();
    return static_cast<unsigned>(hr);
}

} // namespace

// ---------------------------------------------------------------------------
// The class object

ClassFactory::~ClassFactory() { Revoke(); }

HRESULT ClassFactory::Register()
{
    return CoRegisterClassObject(CLSID_RemoteJobControl, static_cast<IClassFactory*>(this),
                                 CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

void ClassFactory::Revoke() noexcept
{
    if (cookie_) {
        CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    AddRef();
    if (!ppv) {
        Release();
        return E_INVALIDARG;
    }
    if (riid == IID_IUnknown || riid == IID_IExternalConnection)
        *ppv = static_cast<IExternalConnection*>(this);
    else if (riid == IID_IClassFactory)
        *ppv = static_cast<IClassFactory*>(this);
    else {
        *ppv = nullptr;
        Release();
        return E_NOINTERFACE;
    }
    return S_OK;
}

ULONG ClassFactory::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG ClassFactory::Release() { return static_cast<ULONG>(--refs_); }

DWORD ClassFactory::AddConnection(DWORD type, DWORD)
{
    if (!(type & EXTCONN_STRONG))
        return 0;
    JobServer::AddRef();
    return static_cast<DWORD>(++strong_);
}

DWORD ClassFactory::ReleaseConnection(DWORD type, DWORD, BOOL lastReleaseCloses)
{
    if (!(type & EXTCONN_STRONG))
        return 0;
    const int32_t left = --strong_;
    if (left == 0 && lastReleaseCloses)
        CoDisconnectObject(static_cast<IExternalConnection*>(this), 0);
    JobServer::Release();
    return static_cast<DWORD>(left < 0 ? 0 : left);
}

HRESULT ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        JobServer::AddRef();
    else
        JobServer::Release();
    return S_OK;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    {
        std::lock_guard lock(g_lifeLock);
        if (Stopping())
            return CO_E_SERVER_STOPPING;
        CoAddRefServerProcess();
    }
    const HRESULT hr = Guard([&]() -> HRESULT {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        JobStartRecord record;
        record.ready = NewEvent(TRUE);
        record.iid = riid;
        const uintptr_t thread = _beginthreadex(nullptr, 0, &JobThreadProc, &record, 0, nullptr);
        if (!thread)
            throw KVS::EThread();
        const HANDLE handles[2] = {reinterpret_cast<HANDLE>(thread), record.ready};
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        HRESULT result;
        if (r == WAIT_OBJECT_0 + 1) {
            IStream* stream = record.stream;
            record.stream = nullptr;
            result = CoGetInterfaceAndReleaseStream(stream, riid, ppv);
        } else if (r == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeThread(handles[0], &code);
            result = static_cast<HRESULT>(code);
            if (SUCCEEDED(result))
                result = E_FAIL;
        } else {
            CloseHandle(handles[0]);
            throw KVS::EFatal();
        }
        CloseHandle(handles[0]);
        return result;
    });
    if (SUCCEEDED(hr))
        g_mayStop = true;
    JobServer::Release();
    return hr;
}

// ---------------------------------------------------------------------------
// The "-embedding" mode

namespace {

// Ends the grace time: a server no client reached stops now unless something
// holds it, and any later release to 0 stops it.
unsigned GraceWatch(void* arg)
{
    const auto ms = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
    if (WaitForSingleObject(ProgramGlobals::ServerStopEvent(), ms) != WAIT_TIMEOUT)
        return 0;
    g_mayStop = true;
    JobServer::AddRef();
    JobServer::Release();
    return 0;
}

} // namespace

int RunJobControlServer(DWORD graceMs)
{
    RegisterJobControlInterfaces();
    JobServer::ResetLife();
    if (FAILED(CoInitialize(nullptr)))
        return -1;
    // With EOAC_APPID the first argument names the application identifier.
    // Security set once already in this process (a server run before this
    // one) is what this call would set.
    const HRESULT security = CoInitializeSecurity(const_cast<CLSID*>(&CLSID_RemoteJobControl), 0, nullptr, nullptr,
                                                  0, 0, nullptr, EOAC_APPID, nullptr);
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
        CoUninitialize();
        return -1;
    }
    int code = 0;
    uintptr_t watch = 0;
    {
        ClassFactory factory;
        try {
            KVS::ThrowIfFailed(factory.Register());
            watch = _beginthreadex(nullptr, 0, &GraceWatch, reinterpret_cast<void*>(uintptr_t{graceMs}), 0,
                                   nullptr);
            if (!watch)
                throw KVS::EThread();
            ProgramGlobals::Scheduler().ServerLoop(ProgramGlobals::ServerStopEvent());
        } catch (...) {
            code = -1;
        }
        factory.Revoke();
    }
    if (watch) {
        SetEvent(ProgramGlobals::ServerStopEvent());
        WaitForSingleObject(reinterpret_cast<HANDLE>(watch), INFINITE);
        CloseHandle(reinterpret_cast<HANDLE>(watch));
    }
    CoUninitialize();
    return code;
}
