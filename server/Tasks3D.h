// The task classes of the flat 3D field kind: one record set once by
// SetParameters in the client's process, copied by value into the
// job-control server's process through their own IMarshal.
#pragma once

#include "server/ComObjects.h"
#include "server/FlatField3DTaskWire.h"

template <class Real>
struct FlatField3DTaskInterface;

template <>
struct FlatField3DTaskInterface<float> {
    using Own = IBSFlatField3DTaskF;
    static constexpr const IID& ownIid = IID_IBSFlatField3DTaskF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField3DTaskF;
};

template <>
struct FlatField3DTaskInterface<double> {
    using Own = IBSFlatField3DTaskD;
    static constexpr const IID& ownIid = IID_IBSFlatField3DTaskD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField3DTaskD;
};

template <class Real>
class CoBSFlatField3DTask final
    : public BSTask<typename FlatField3DTaskInterface<Real>::Own, FlatField3DTaskInterface<Real>::ownIid,
                    FlatField3DTaskInterface<Real>::classId> {
public:
    using Input = Flat3DInputOf<Real>;

    // A new empty task (count 0): the result of its QueryInterface.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    // Takes one record for good: a second call is KVS::EInternal and changes
    // nothing (the caller's record keeps its arrays). A null record is
    // E_POINTER.
    HRESULT SetParameters(int32_t mode, int32_t cellRatio, Input* input, int32_t threadCount) override;

    // Runs the task in this process (RunFlatField3DTask); the task is left
    // as it was.
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override;
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override;

    // By value, for IBSJob only, in any context.
    HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD context, void* contextData, DWORD flags,
                              DWORD* size) override;
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD context, void* contextData,
                             DWORD flags) override;
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override;

    ~CoBSFlatField3DTask() override { DestroyFlatField3DTaskData(task_); }

private:
    FlatField3DTaskDataOf<Real> task_{};
};

using CoBSFlatField3DTaskF = CoBSFlatField3DTask<float>;
using CoBSFlatField3DTaskD = CoBSFlatField3DTask<double>;

extern template class CoBSFlatField3DTask<float>;
extern template class CoBSFlatField3DTask<double>;
