// The task classes of the rifted package kind: filled by their setters in
// the client's process, copied by value into the job-control server's
// process through their own IMarshal.
#pragma once

#include "engine/package/PackageBuild.h"
#include "server/package/RiftPackageOutcomes.h"
#include "server/package/RiftPackageTaskRun.h"
#include "server/package/RiftPackageTaskWire.h"
#include "server/common/SingleRecordTask.h"

template <class Real>
struct RiftPackageTaskInterface;

template <>
struct RiftPackageTaskInterface<float> {
    using Own = IBSRiftPackageLDTaskF;
    static constexpr const IID& ownIid = IID_IBSRiftPackageLDTaskF;
    static constexpr const CLSID& classId = CLSID_CoBSRiftPackageLDTaskF;
};

template <>
struct RiftPackageTaskInterface<double> {
    using Own = IBSRiftPackageLDTaskD;
    static constexpr const IID& ownIid = IID_IBSRiftPackageLDTaskD;
    static constexpr const CLSID& classId = CLSID_CoBSRiftPackageLDTaskD;
};

struct RiftPackageTaskKind {
    template <class Real>
    using Interface = RiftPackageTaskInterface<Real>;
    template <class Real>
    using Input = RiftPackageInputOf<Real>;
    template <class Real>
    using Data = RiftPackageTaskDataOf<Real>;
    template <class Real>
    using Outcome = CoBSRiftPackageLDOutcome<Real>;

    static RiftPackageInputF* Move(RiftPackageInputF* source) { return MoveRiftPackageInputF(source); }
    static RiftPackageInputD* Move(RiftPackageInputD* source) { return MoveRiftPackageInputD(source); }
    static void Reset(RiftPackageInputF** holder, RiftPackageInputF* record) { ResetRiftPackageInputF(holder, record); }
    static void Reset(RiftPackageInputD** holder, RiftPackageInputD* record) { ResetRiftPackageInputD(holder, record); }
    template <class D>
    static void Destroy(D& task) noexcept
    {
        DestroyRiftPackageTaskData(task);
    }
    template <class D>
    static HRESULT Run(const D& task, IJobProgress* progress, IUnknown** outcome)
    {
        return RunRiftPackageTask(task, progress, outcome);
    }
    template <class D>
    static uint32_t StreamSize(const D& task)
    {
        return RiftPackageTaskStreamSize(task);
    }
    template <class D>
    static void Write(ISequentialStream* stream, const D& task)
    {
        WriteRiftPackageTask(stream, task);
    }
    template <class D>
    static void Read(ISequentialStream* stream, D& task)
    {
        ReadRiftPackageTask(stream, task);
    }
};

template <class Real>
class CoBSRiftPackageLDTask final
    : public SingleRecordTask<CoBSRiftPackageLDTask<Real>, RiftPackageTaskKind, Real> {
public:
    using Input = RiftPackageInputOf<Real>;

    // The mode and the cell ratio first, then the record (a second call
    // replaces the input; an allocation failure leaves only the mode and the
    // cell ratio changed), then the thread count. A null record is E_POINTER.
    HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) override
    {
        if (!input)
            return E_POINTER;
        auto& task = this->TaskData();
        return KVS::GuardedCall([&] {
            task.mode = mode;
            task.cellRatio = cellRatio;
            RiftPackageTaskKind::Reset(&task.input, RiftPackageTaskKind::Move(input));
            task.threadCount = threadCount;
            return S_OK;
        });
    }
    HRESULT SetResamplingParameters(const ResamplingParametersT<Real>* block, Real resamplingSwitch) override
    {
        return StoreResampling(this->TaskData(), block, resamplingSwitch);
    }
};

using CoBSRiftPackageLDTaskF = CoBSRiftPackageLDTask<float>;
using CoBSRiftPackageLDTaskD = CoBSRiftPackageLDTask<double>;
