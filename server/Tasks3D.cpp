/*
 * Implements the flat 3D field task for both precisions. The task holds a single data record:
 * SetParameters fills it by taking over the caller's input, Run computes from it, and the
 * marshalling methods carry it through a stream. Stream layout and computation are left to free
 * functions.
 */
#include "server/Tasks3D.h"

#include "engine/InputOwnership.h"
#include "server/Outcomes3D.h"
#include "server/TaskMarshal.h"
#include "server/TaskRun3D.h"

namespace {

FlatField3DInputF* MoveInput(FlatField3DInputF* source) { return MoveFlatField3DInputF(source); }
FlatField3DInputD* MoveInput(FlatField3DInputD* source) { return MoveFlatField3DInputD(source); }
void ResetInput(FlatField3DInputF** holder, FlatField3DInputF* record) { ResetFlatField3DInputF(holder, record); }
void ResetInput(FlatField3DInputD** holder, FlatField3DInputD* record) { ResetFlatField3DInputD(holder, record); }

} // namespace

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::CreateInstance(REFIID riid, void** ppv)
{
    // Created with a count of 0, so the QueryInterface below either gives the caller the only
    // reference or, on an unknown interface, destroys the object.
    auto* fresh = new CoBSFlatField3DTask();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::SetParameters(int32_t mode, int32_t cellRatio, Input* input, int32_t threadCount)
{
    if (!input)
        return E_POINTER;
    return ComGuard([&] {
        // A non-null input marks the task as set. The test precedes every assignment, so a refused
        // call alters neither the task nor the caller's record.
        if (task_.input)
            throw KVS::EInternal();
        task_.mode = mode;
        task_.cellRatio = cellRatio;
        ResetInput(&task_.input, MoveInput(input));
        task_.threadCount = threadCount;
        return S_OK;
    });
}

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::Run(IJobProgress* progress, IUnknown** outcome)
{
    return ComGuard([&] { return RunFlatField3DTask(task_, progress, outcome); });
}

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::CreateEmptyOutcome(IUnknown** outcome)
{
    return CreateEmptyOutcomeOf<CoBSFlatField3DOutcome<Real>>(outcome);
}

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::GetMarshalSizeMax(REFIID riid, void*, DWORD, void*, DWORD, DWORD* size)
{
    // The generic lambda leaves the choice of function to the type of t, float or double; a bare
    // overloaded name could not be passed here.
    return TaskMarshalSizeMax(riid, size, task_, [](const auto& t) { return FlatField3DTaskStreamSize(t); });
}

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::MarshalInterface(IStream* stream, REFIID riid, void*, DWORD, void*, DWORD)
{
    return MarshalTask(stream, riid, task_, [](IStream* s, const auto& t) { WriteFlatField3DTask(s, t); });
}

template <class Real>
HRESULT CoBSFlatField3DTask<Real>::UnmarshalInterface(IStream* stream, REFIID riid, void** ppv)
{
    return UnmarshalTask(*this, stream, riid, ppv, task_, [](IStream* s, auto& t) { ReadFlatField3DTask(s, t); });
}

// The header declares these instantiations extern, so this is where their code is generated.
template class CoBSFlatField3DTask<float>;
template class CoBSFlatField3DTask<double>;
