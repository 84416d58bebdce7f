/*
 * Implements the flat 2D task object: the setters gather an input record and property lists in
 * task_, Run hands task_ to the engine run, and the marshal methods copy it through a stream. Most
 * methods only bind task_ to a shared helper and let overloads choose the precision. Parameters
 * have to be set before a run or a marshal, as both need an input record.
 */
#include "server/field2d/Tasks.h"

#include "server/field2d/Outcomes.h"
#include "server/common/GuardedTaskRun.h"
#include "server/common/PropertyAppend.h"
#include "server/common/TaskMarshal.h"
#include "server/field2d/TaskRun.h"

namespace {

// These overloads let the class template pick the F or D function by argument type.
FlatField2DInputF* MoveInput(FlatField2DInputF* source) { return MoveFlatField2DInputF(source); }
FlatField2DInputD* MoveInput(FlatField2DInputD* source) { return MoveFlatField2DInputD(source); }
void ResetInput(FlatField2DInputF** holder, FlatField2DInputF* record) { ResetFlatField2DInputF(holder, record); }
void ResetInput(FlatField2DInputD** holder, FlatField2DInputD* record) { ResetFlatField2DInputD(holder, record); }

} // namespace

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::CreateInstance(REFIID riid, void** ppv)
{
    auto* fresh = new CoBSFlatField2DTask();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount)
{
    // Tested first, so a refused call leaves the task untouched.
    if (!input)
        return E_POINTER;
    return KVS::GuardedCall([&] {
        // The mode is stored unchecked; a value other than 2 or 3 is refused when the task runs.
        task_.mode = mode;
        task_.cellRatio = cellRatio;
        Input* record = MoveInput(input);
        // Comes after MoveInput, so the held input is replaced only once the new record has been
        // obtained.
        ResetInput(&task_.input, record);
        task_.threadCount = threadCount;
        return S_OK;
    });
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::AddDeterminedProperty(Determined* record, int32_t propertyRatio, Real slopeWeight)
{
    auto& p = task_.properties;
    // The three arrays go in together because they must stay equally long; a run or a write
    // refuses lists that differ.
    return AddPropertyTo(p.determined, p.determinedRatios, p.determinedSlopeWeights, record, propertyRatio,
                         slopeWeight);
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::AddStochasticProperty(Stochastic* record, int32_t propertyRatio, Real slopeWeight)
{
    auto& p = task_.properties;
    return AddPropertyTo(p.stochastic, p.stochasticRatios, p.stochasticSlopeWeights, record, propertyRatio,
                         slopeWeight);
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::Run(IJobProgress* progress, IUnknown** outcome)
{
    return GuardedTaskRun([&] { return RunFlatField2DTask(task_, progress, outcome); });
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::CreateEmptyOutcome(IUnknown** outcome)
{
    return CreateEmptyOutcomeOf<typename FlatField2DOutcomeKind<Real>::Class>(outcome);
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::GetMarshalSizeMax(REFIID riid, void*, DWORD, void*, DWORD, DWORD* size)
{
    // A lambda is needed because an overloaded function cannot be passed as a template argument by
    // name alone.
    return TaskMarshalSizeMax(riid, size, task_, [](const auto& t) { return FlatField2DTaskStreamSize(t); });
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::MarshalInterface(IStream* stream, REFIID riid, void*, DWORD, void*, DWORD)
{
    return MarshalTask(stream, riid, task_, [](IStream* s, const auto& t) { WriteFlatField2DTask(s, t); });
}

template <class Real>
HRESULT CoBSFlatField2DTask<Real>::UnmarshalInterface(IStream* stream, REFIID riid, void** ppv)
{
    // task_ must not hold an input yet, or ReadFlatField2DTask throws KVS::EInternal.
    return UnmarshalTask(*this, stream, riid, ppv, task_, [](IStream* s, auto& t) { ReadFlatField2DTask(s, t); });
}

// The header declares these instantiations extern, so other units link against the code generated
// here.
template class CoBSFlatField2DTask<float>;
template class CoBSFlatField2DTask<double>;
