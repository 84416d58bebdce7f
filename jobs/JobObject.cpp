#include "jobs/JobObject.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "jobs/JobScheduler.h"
#include "jobs/JobServerLife.h"
#include "jobs/JobGlobals.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "interfaces/ComCalls.h"
#include "interfaces/JobInterfaces.h"
#include "platform/win/Kernel.h"
#include "platform/win/MessageQueue.h"
#include "platform/win/Memory.h"

namespace {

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

// Shared between StartJobObject and the new object's thread.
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

// The job threads not yet ended. An object's thread still leaves its
// apartment after the object is gone (and with it the server's last
// reference); the server waits for that, so that no thread of it is still in
// COM (ending the process's transport, say) once the server has returned.
struct JobThreads {
    std::mutex lock;
    std::condition_variable gone;
    int32_t running = 0;
};
JobThreads& Threads()
{
    static auto* threads = new JobThreads; // never destroyed: a thread may end while the process exits
    return *threads;
}

// Counts a job thread from its first step to after its last.
struct CountedJobThread {
    CountedJobThread()
    {
        std::lock_guard lock(Threads().lock);
        ++Threads().running;
    }
    ~CountedJobThread()
    {
        std::lock_guard lock(Threads().lock);
        --Threads().running;
        Threads().gone.notify_all();
    }
    CountedJobThread(const CountedJobThread&) = delete;
    CountedJobThread& operator=(const CountedJobThread&) = delete;
};

class JobObject final : public RemoteJobControlReservedSlots, public IJobProgress {
public:
    JobObject()
    {
        released_ = NewEvent(TRUE);
        JobServer::AddRef();
        KVS::ScopeGuard undo([&] {
            JobServer::Release();
            CloseHandle(released_);
        });
        jobEvent_ = NewEvent(FALSE);
        undo.Dismiss();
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
        JobScheduler& scheduler = JobGlobals::Scheduler();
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

    HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) override
    {
        return KVS::GuardedCall([&] {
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
        return KVS::GuardedCall([&] {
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
            JobScheduler& scheduler = JobGlobals::Scheduler();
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
                // The run's scratch, freed in the arenas of its pool's
                // threads, goes back beside the outcome's crossing.
                Win::GiveFreedMemoryBack();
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
    // Counted before the object exists (its creator holds the server
    // meanwhile), uncounted after CoUninitialize.
    const CountedJobThread counted;
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return static_cast<unsigned>(hr);
    hr = KVS::GuardedCall([&] {
        JobObject object;
        object.AddRef();
        const HRESULT marshalled = CoMarshalInterThreadInterfaceInStream(
            record->iid, static_cast<IRemoteJobControl*>(&object), &record->stream);
        object.Release();
        if (FAILED(marshalled)) {
            record->stream = nullptr;
            return marshalled;
        }
        // The record belongs to StartJobObject from here on.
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
    // What the job held (its outcome's buffers among it) goes back to the
    // system, so that a large job does not leave the server large.
    Win::TrimHeap();
    return static_cast<unsigned>(hr);
}

} // namespace

HRESULT StartJobObject(REFIID riid, void** ppv) noexcept
{
    return KVS::GuardedCall([&]() -> HRESULT {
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
}

void WaitForJobThreads() noexcept
{
    std::unique_lock lock(Threads().lock);
    Threads().gone.wait(lock, [] { return Threads().running == 0; });
}
