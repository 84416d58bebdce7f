// The task classes of the flat 2D stochastic process kind: one record set
// once by SetParameters in the client's process, copied by value into the
// job-control server's process through their own IMarshal.
#pragma once

#include "server/ComObjects.h"
#include "server/FlatProcess2DTaskWire.h"

template <class Real>
struct FlatProcess2DTaskInterface;

template <>
struct FlatProcess2DTaskInterface<float> {
    using Own = IBSFlatProcess2DTaskF;
    static constexpr const IID& ownIid = IID_IBSFlatProcess2DTaskF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatProcess2DTaskF;
};

template <>
struct FlatProcess2DTaskInterface<double> {
    using Own = IBSFlatProcess2DTaskD;
    static constexpr const IID& ownIid = IID_IBSFlatProcess2DTaskD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatProcess2DTaskD;
};

template <class Real>
class CoBSFlatProcess2DTask final
    : public BSTask<typename FlatProcess2DTaskInterface<Real>::Own, FlatProcess2DTaskInterface<Real>::ownIid,
                    FlatProcess2DTaskInterface<Real>::classId> {
public:
    using Input = StochasticInputOf<Real>;

    // A new empty task (count 0): the result of its QueryInterface.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    // Takes one record for good: a second call is KVS::EInternal and changes
    // nothing (the caller's record keeps its arrays). A null record is
    // E_POINTER.
    HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) override;

    // Runs the task in this process (RunFlatProcess2DTask); the task is left
    // as it was.
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override;
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override;

    // By value, for IBSJob only, in any context.
    HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD context, void* contextData, DWORD flags,
                              DWORD* size) override;
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD context, void* contextData,
                             DWORD flags) override;
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override;

    ~CoBSFlatProcess2DTask() override { DestroyFlatProcess2DTaskData(task_); }

private:
    FlatProcess2DTaskDataOf<Real> task_{};
};

using CoBSFlatProcess2DTaskF = CoBSFlatProcess2DTask<float>;
using CoBSFlatProcess2DTaskD = CoBSFlatProcess2DTask<double>;

extern template class CoBSFlatProcess2DTask<float>;
extern template class CoBSFlatProcess2DTask<double>;
