// The worker side of a computation: one runner for every job a workspace
// sends. A job runs either through the job-control server (the task object
// made by the computation server's module, run by the server with the
// dialog's progress sink) or here, in the program's own process (the engine
// called on the worker itself). Both answer the same way: S_OK, or the code
// of what failed, which the dialog keeps as its exit code.
#pragma once

#include <new>

#include "base/Exceptions.h"
#include "base/Held.h"
#include "interfaces/JobInterfaces.h"
#include "jobs/CalcDialog.h"
#include "platform/com/ProxyStub.h"

namespace CalcJob {

// The priority the GUI's jobs ask for.
constexpr int16_t kJobPriority = 4;

// The worker's own stage once the server's job has ended: its outcome
// crossing into this process and being taken apart.
inline constexpr WCHAR kOutcomeStage[] = u"получение результатов";

// A failed HRESULT leaves as a KVS::Exception carrying it.
void Check(HRESULT hr);

// A job-control server that is just stopping answers with its objects gone;
// nothing has been sent yet, so asking again (for up to 10 s) reaches, or
// starts, the next one.
HRESULT ConnectJobControl(void** control);

// A new task object of the computation server's class `clsid`, asked for
// the interface `iid`, from the module in this process.
void CreateTask(const CLSID& clsid, const IID& iid, void** task);

// Runs the job of `task` with a progress sink on `dialog`'s bars; returns
// its outcome (one reference). KVS::EInternal when the server hands none.
IUnknown* RunJob(IRemoteJobControl* control, IUnknown* task, CalcDialog* dialog);

// `body` inside the worker's single-threaded apartment; every interface the
// body holds is released inside it, before the apartment closes. A failure
// of the apartment or of the body becomes the result.
template <class Body>
HRESULT InApartment(Body&& body) noexcept
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (init < 0)
        return init;
    const HRESULT result = KVS::GuardedCall([&] {
        RegisterJobControlInterfaces();
        body();
    });
    CoUninitialize();
    return result;
}

// One kind of task of the computation server: its class, the interface the
// task is set up through and the interface its outcome is read through.
template <class Task, class Outcome>
struct ServerTask {
    const CLSID& clsid;
    const IID& taskIid;
    const IID& outcomeIid;
};

// Whether the dialog's abort flag is up (the stop of the worker's calls).
bool DialogStops(const void* dialog) noexcept;

// The code a job ends with when the dialog's abort refused one of its calls:
// the aborted job's, as when the server heard the stop itself; any other
// code stays.
HRESULT AbortedWhenRefused(HRESULT hr, const CalcDialog* dialog) noexcept;

// A job through the job-control server, on the dialog's worker: in its own
// apartment, connect, make the task, setParameters(Task*), run the job with
// the dialog's bars and abort flag, then takeOutcome(Outcome*) in the
// dialog's stage kOutcomeStage. Both
// callables throw on failure (Check turns a code into a throw). Once the
// abort flag is up the worker sends nothing more to the server: an outcome
// that is crossing when it rises stops crossing at its next piece (the
// server frees it as the worker lets go of it), and the job ends aborted.
template <class Task, class Outcome, class SetParameters, class TakeOutcome>
HRESULT Run(const ServerTask<Task, Outcome>& kind, SetParameters&& setParameters, TakeOutcome&& takeOutcome,
            CalcDialog* dialog) noexcept
{
    return AbortedWhenRefused(InApartment([&] {
        const Com::CallStopScope stop(&DialogStops, dialog);
        Held<IRemoteJobControl> control;
        Check(ConnectJobControl(control.Out()));
        Held<Task> task;
        CreateTask(kind.clsid, kind.taskIid, task.Out());
        setParameters(task.p);
        Held<IUnknown> outcome;
        outcome.p = RunJob(control.p, task.p, dialog);
        dialog->EnterStage(kOutcomeStage);
        Held<Outcome> out;
        Check(outcome.p->QueryInterface(kind.outcomeIid, out.Out()));
        takeOutcome(out.p);
    }), dialog);
}

// A job done in this process, on the dialog's worker: body() calls the
// engine with the dialog's progress receivers and reads the abort flag
// through them; what it throws becomes the code, as for a server job.
template <class Body>
HRESULT RunInProcess(Body&& body) noexcept
{
    return KVS::GuardedCall([&] { body(); });
}

// An engine call on the dialog's worker whose failures the engine codes
// itself: a KVS::Exception gives its code, an allocation failure
// E_OUTOFMEMORY, and an exception of any other kind (the engine's uncoded
// ones among them) kCalcWorkerCrashed, as for a worker whose task crashed.
template <class Body>
HRESULT RunEngineCall(Body&& body) noexcept
{
    try {
        body();
        return S_OK;
    } catch (const KVS::Exception& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return kCalcWorkerCrashed;
    }
}

} // namespace CalcJob
