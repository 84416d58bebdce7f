/*
 * Turns failed HRESULTs into exceptions and takes a server job from connection to outcome. The
 * task object is created in this process, while the job control may live in another; RunJob brings
 * the two together and adds the sink that reports to the dialog.
 */
#include "jobs/CalcJob.h"

#include <chrono>
#include <thread>

#include "base/Exceptions.h"
#include "platform/com/Com.h"

namespace CalcJob {

void Check(HRESULT hr)
{
    // Success codes above zero pass too: S_FALSE (1) does not throw.
    if (hr < 0)
        throw KVS::Exception(hr);
}

bool DialogStops(const void* dialog) noexcept { return static_cast<const CalcDialog*>(dialog)->AbortWanted(); }

HRESULT AbortedWhenRefused(HRESULT hr, const CalcDialog* dialog) noexcept
{
    return hr == RPC_E_CALL_CANCELED && dialog->AbortWanted() ? KVS::kCodeAborted : hr;
}

HRESULT ConnectJobControl(void** control)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const HRESULT hr =
            CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_SERVER, IID_IRemoteJobControl, control);
        // The deadline is tested after an attempt, so at least one is made; success or any other
        // failure returns at once.
        if ((hr != RPC_E_DISCONNECTED && hr != CO_E_OBJNOTCONNECTED) || std::chrono::steady_clock::now() >= deadline)
            return hr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CreateTask(const CLSID& clsid, const IID& iid, void** task)
{
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, iid, task));
}

IUnknown* RunJob(IRemoteJobControl* control, IUnknown* task, CalcDialog* dialog)
{
    Held<IUnknown> job;
    Check(task->QueryInterface(IID_IBSJob, job.Out()));
    Held<ProgressSink> sink;
    ProgressSink::Create(&sink.p, dialog);
    IUnknown* outcome = nullptr;
    WCHAR reserved[1] = {0};
    Check(control->RunJob(job.p, u"internal", reserved, kJobPriority, sink.p, &outcome));
    // A successful call may still leave the pointer null, so the code alone is not enough.
    if (!outcome)
        throw KVS::EInternal();
    return outcome;
}

} // namespace CalcJob
