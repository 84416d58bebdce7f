// The task classes of the flat 2D field kind: filled by their setters in the
// client's process, copied by value into the job-control server's process
// through their own IMarshal.
#pragma once

#include "engine/field2d/InputOwnership.h"
#include "server/common/ComObjects.h"
#include "server/field2d/TaskWire.h"

// The COM identity of the task class of each precision.
template <class Real>
struct FlatField2DTaskInterface;

template <>
struct FlatField2DTaskInterface<float> {
    using Own = IBSFlatField2DTaskF;
    static constexpr const IID& ownIid = IID_IBSFlatField2DTaskF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField2DTaskF;
};

template <>
struct FlatField2DTaskInterface<double> {
    using Own = IBSFlatField2DTaskD;
    static constexpr const IID& ownIid = IID_IBSFlatField2DTaskD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField2DTaskD;
};

template <class Real>
struct FlatField2DTaskKind : FlatField2DTaskInterface<Real> {
    using Input = FlatInputOf<Real>;
    using Determined = FlatInputOf<Real>;
    using Stochastic = StochasticInputOf<Real>;
    using Data = FlatField2DTaskDataOf<Real>;
};

template <class Real>
class CoBSFlatField2DTask final
    : public BSTask<typename FlatField2DTaskKind<Real>::Own, FlatField2DTaskKind<Real>::ownIid,
                    FlatField2DTaskKind<Real>::classId> {
public:
    using Kind = FlatField2DTaskKind<Real>;
    using Input = typename Kind::Input;
    using Determined = typename Kind::Determined;
    using Stochastic = typename Kind::Stochastic;

    // A new empty task (count 0): the result of its QueryInterface, which
    // destroys it when the interface is refused.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    // A second call replaces the input. A null record is E_POINTER.
    HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) override;
    HRESULT AddDeterminedProperty(Determined* record, int32_t propertyRatio, Real slopeWeight) override;
    HRESULT AddStochasticProperty(Stochastic* record, int32_t propertyRatio, Real slopeWeight) override;

    // Runs the task in this process (see RunFlatField2DTask); the task is
    // left as it was and may be run again.
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override;
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override;

    // By value, for IBSJob only, in any context: the exact stream size, the
    // stream, and the reading of a stream into a fresh task.
    HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD context, void* contextData, DWORD flags,
                              DWORD* size) override;
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD context, void* contextData,
                             DWORD flags) override;
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override;

    ~CoBSFlatField2DTask() override { DestroyFlatField2DTaskData(task_); }

private:
    typename Kind::Data task_{};
};

using CoBSFlatField2DTaskF = CoBSFlatField2DTask<float>;
using CoBSFlatField2DTaskD = CoBSFlatField2DTask<double>;

extern template class CoBSFlatField2DTask<float>;
extern template class CoBSFlatField2DTask<double>;
