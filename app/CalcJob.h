// The worker side of a computation that runs through the job-control server:
// its apartment, the connection, the job run with the dialog's progress sink.
#pragma once

#include "app/CalcDialog.h"
#include "base/Held.h"
#include "interfaces/JobInterfaces.h"

namespace CalcJob {

// The priority the GUI's jobs ask for.
constexpr int16_t kJobPriority = 4;

// A failed HRESULT leaves as a KVS::Exception carrying it.
void Check(HRESULT hr);

// A job-control server that is just stopping answers with its objects gone;
// nothing has been sent yet, so asking again (for up to 10 s) reaches, or
// starts, the next one.
HRESULT ConnectJobControl(void** control);

// Runs the job of `task` with a progress sink on `dialog`'s bars; returns
// its outcome (one reference). KVS::EInternal when the server hands none.
IUnknown* RunJob(IRemoteJobControl* control, IUnknown* task, CalcDialog* dialog);

// The code of the exception being handled: a KVS::Exception's own, else E_FAIL.
HRESULT CurrentExceptionCode() noexcept;

// `body` inside the worker's single-threaded apartment; every interface the
// body holds is released inside it, before the apartment closes. A failure
// of the apartment or of the body becomes the result.
template <class Body>
HRESULT InApartment(Body body) noexcept
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (init < 0)
        return init;
    HRESULT result = S_OK;
    try {
        RegisterJobControlInterfaces();
        body();
    } catch (...) {
        result = CurrentExceptionCode();
    }
    CoUninitialize();
    return result;
}

} // namespace CalcJob
