/*
 * Implements the flat 2D process task for float and double. SetParameters moves the caller's
 * record into the task's data, which Run then computes from and the marshalling methods size,
 * write and read back. The COM plumbing comes from BSTask, the work from free functions.
 */
#include "server/ProcessTasks.h"

#include "engine/InputOwnership.h"
#include "server/ProcessOutcomes.h"
#include "server/TaskMarshal.h"
#include "server/ProcessTaskRun.h"

namespace {

// Overloads on the record type let the template below call one name for both precisions.
FlatProcess2DInputF* MoveInput(FlatProcess2DInputF* source) { return MoveFlatProcess2DInputF(source); }
FlatProcess2DInputD* MoveInput(FlatProcess2DInputD* source) { return MoveFlatProcess2DInputD(source); }
void ResetInput(FlatProcess2DInputF** holder, FlatProcess2DInputF* record) { ResetFlatProcess2DInputF(holder, record); }
void ResetInput(FlatProcess2DInputD** holder, FlatProcess2DInputD* record) { ResetFlatProcess2DInputD(holder, record); }

} // namespace

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::CreateInstance(REFIID riid, void** ppv)
{
    // The object starts with no references; QueryInterface takes the first. For an unsupported
    // interface its Release drops the count back to 0 and deletes the object.
    auto* fresh = new CoBSFlatProcess2DTask();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount)
{
    if (!input)
        return E_POINTER;
    return ComGuard([&] {
        if (task_.input)
            throw KVS::EInternal();
        task_.mode = mode;
        // Should the move throw, task_.input is still null, so a later call can set the task
        // again.
        ResetInput(&task_.input, MoveInput(input));
        task_.cellRatio = cellRatio;
        task_.threadCount = threadCount;
        return S_OK;
    });
}

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::Run(IJobProgress* progress, IUnknown** outcome)
{
    return ComGuard([&] { return RunFlatProcess2DTask(task_, progress, outcome); });
}

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::CreateEmptyOutcome(IUnknown** outcome)
{
    return CreateEmptyOutcomeOf<CoBSFlatProcess2DOutcome<Real>>(outcome);
}

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::GetMarshalSizeMax(REFIID riid, void*, DWORD, void*, DWORD, DWORD* size)
{
    // The size must cover everything WriteFlatProcess2DTask puts in the stream, and
    // ReadFlatProcess2DTask must read it in the same order; change the three together.
    return TaskMarshalSizeMax(riid, size, task_, [](const auto& t) { return FlatProcess2DTaskStreamSize(t); });
}

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::MarshalInterface(IStream* stream, REFIID riid, void*, DWORD, void*, DWORD)
{
    return MarshalTask(stream, riid, task_, [](IStream* s, const auto& t) { WriteFlatProcess2DTask(s, t); });
}

template <class Real>
HRESULT CoBSFlatProcess2DTask<Real>::UnmarshalInterface(IStream* stream, REFIID riid, void** ppv)
{
    return UnmarshalTask(*this, stream, riid, ppv, task_, [](IStream* s, auto& t) { ReadFlatProcess2DTask(s, t); });
}

template class CoBSFlatProcess2DTask<float>;
template class CoBSFlatProcess2DTask<double>;
