// The task classes of the rifted 2D field kind: filled by their setters in
// the client's process, copied by value into the job-control server's
// process through their own IMarshal.
#pragma once

#include <cmath>

#include "engine/field2d/InputOwnership.h"
#include "server/common/PropertyAppend.h"
#include "server/rift2d/RiftField2DTaskWire.h"
#include "server/rift2d/RiftOutcomes.h"
#include "server/rift2d/RiftTaskRun.h"
#include "server/common/SingleRecordTask.h"

// Binds the rifted field's record, stream and run functions to the shared SingleRecordTask
// template, for float and for double. The interface traits give the COM identifiers of each
// precision, the kind gathers the static forwards, and the task class adds the setters, which
// store into the one record behind TaskData(). SetParameters does not check the mode or cell
// ratio, so a bad one surfaces only in RunRiftField2DTask.
template <class Real>
struct RiftField2DTaskInterface;

template <>
struct RiftField2DTaskInterface<float> {
    using Own = IBSRiftField2DTaskF;
    // A reference can be constexpr here because the IID has static storage, even if its value is
    // defined in another translation unit.
    static constexpr const IID& ownIid = IID_IBSRiftField2DTaskF;
    static constexpr const CLSID& classId = CLSID_CoBSRiftField2DTaskF;
};

template <>
struct RiftField2DTaskInterface<double> {
    using Own = IBSRiftField2DTaskD;
    static constexpr const IID& ownIid = IID_IBSRiftField2DTaskD;
    static constexpr const CLSID& classId = CLSID_CoBSRiftField2DTaskD;
};

struct RiftField2DTaskKind {
    template <class Real>
    using Interface = RiftField2DTaskInterface<Real>;
    template <class Real>
    using Input = RiftInputOf<Real>;
    template <class Real>
    using Data = RiftField2DTaskDataOf<Real>;
    template <class Real>
    using Outcome = CoBSRiftField2DOutcome<Real>;

    // Overloads let generic code use one name; the pointer type picks the F or D function.
    static RiftField2DInputF* Move(RiftField2DInputF* source) { return MoveRiftField2DInputF(source); }
    static RiftField2DInputD* Move(RiftField2DInputD* source) { return MoveRiftField2DInputD(source); }
    static void Reset(RiftField2DInputF** holder, RiftField2DInputF* record) { ResetRiftField2DInputF(holder, record); }
    static void Reset(RiftField2DInputD** holder, RiftField2DInputD* record) { ResetRiftField2DInputD(holder, record); }
    template <class D>
    static void Destroy(D& task) noexcept
    {
        DestroyRiftField2DTaskData(task);
    }
    // Adds no guard: whatever RunRiftField2DTask throws passes through to the caller.
    template <class D>
    static HRESULT Run(const D& task, IJobProgress* progress, IUnknown** outcome)
    {
        return RunRiftField2DTask(task, progress, outcome);
    }
    // Has to equal the bytes Write emits, 252 for the wire test's float task; both throw without
    // an input record.
    template <class D>
    static uint32_t StreamSize(const D& task)
    {
        return RiftField2DTaskStreamSize(task);
    }
    template <class D>
    static void Write(ISequentialStream* stream, const D& task)
    {
        WriteRiftField2DTask(stream, task);
    }
    // The task must arrive without an input record, or the read is refused before its first byte.
    template <class D>
    static void Read(ISequentialStream* stream, D& task)
    {
        ReadRiftField2DTask(stream, task);
    }
};

template <class Real>
class CoBSRiftField2DTask final : public SingleRecordTask<CoBSRiftField2DTask<Real>, RiftField2DTaskKind, Real> {
public:
    using Input = RiftInputOf<Real>;
    using Determined = FlatInputOf<Real>;
    using Stochastic = StochasticInputOf<Real>;

    // The mode first, then the record (a second call replaces the input; an
    // allocation failure leaves only the mode changed), then the cell ratio
    // and the thread count. A null record is E_POINTER.
    HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) override
    {
        if (!input)
            return E_POINTER;
        auto& task = this->TaskData();
        return KVS::GuardedCall([&] {
            task.mode = mode;
            // Move finishes before Reset is entered, so if it throws the old record is still held.
            // Going from mode 2, ratio 1 to mode 3, ratio 4 would then leave mode 3 with ratio 1.
            RiftField2DTaskKind::Reset(&task.input, RiftField2DTaskKind::Move(input));
            task.cellRatio = cellRatio;
            task.threadCount = threadCount;
            return S_OK;
        });
    }
    // The run judges the ratio together with the weight: in triangulation 1024 divides 15360 and
    // passes at weight 0, but at 0.5 it must also divide 7680 and is refused.
    HRESULT AddDeterminedProperty(Determined* record, int32_t propertyRatio, Real slopeWeight) override
    {
        auto& p = this->TaskData().properties;
        return AddPropertyTo(p.determined, p.determinedRatios, p.determinedSlopeWeights, record, propertyRatio,
                             slopeWeight);
    }
    HRESULT AddStochasticProperty(Stochastic* record, int32_t propertyRatio, Real slopeWeight) override
    {
        auto& p = this->TaskData().properties;
        // The three lists are parallel and must stay equally long, since the writer and the run
        // refuse unequal ones.
        return AddPropertyTo(p.stochastic, p.stochasticRatios, p.stochasticSlopeWeights, record, propertyRatio,
                             slopeWeight);
    }
    HRESULT SetResamplingParameters(const ResamplingParametersT<Real>* block, Real resamplingSwitch) override
    {
        return StoreResampling(this->TaskData(), block, resamplingSwitch);
    }
};

using CoBSRiftField2DTaskF = CoBSRiftField2DTask<float>;
using CoBSRiftField2DTaskD = CoBSRiftField2DTask<double>;
