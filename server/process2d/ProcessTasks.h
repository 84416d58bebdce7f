// The task classes of the flat 2D stochastic process kind: one record set once by
// SetParameters in the client's process, copied by value into the
// job-control server's process through their own IMarshal.
#pragma once

#include "engine/field2d/InputOwnership.h"
#include "server/process2d/ProcessOutcomes.h"
#include "server/process2d/ProcessTaskRun.h"
#include "server/common/SingleRecordTask.h"
#include "server/process2d/FlatProcess2DTaskWire.h"

// Ties the two precisions of one task to shared code. Each specialisation names the interface, IID
// and CLSID of its precision, and a stateless kind gathers the types and the calls that own, size,
// write, read and run a record. The task class hands itself and that kind to SingleRecordTask as
// template arguments, so the base can reach the precision-specific functions without virtual
// calls. Parameters enter through SetParameters, which passes them to the base's Accept.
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

struct FlatProcess2DTaskKind {
    template <class Real>
    using Interface = FlatProcess2DTaskInterface<Real>;
    template <class Real>
    using Input = StochasticInputOf<Real>;
    template <class Real>
    using Data = FlatProcess2DTaskDataOf<Real>;
    template <class Real>
    using Outcome = CoBSFlatProcess2DOutcome<Real>;

    // The engine functions have a different name per precision; these overloads give them one
    // name, so the pointer type of the record picks the right one in generic code.
    static FlatProcess2DInputF* Move(FlatProcess2DInputF* source) { return MoveFlatProcess2DInputF(source); }
    static FlatProcess2DInputD* Move(FlatProcess2DInputD* source) { return MoveFlatProcess2DInputD(source); }
    static void Reset(FlatProcess2DInputF** holder, FlatProcess2DInputF* record) { ResetFlatProcess2DInputF(holder, record); }
    static void Reset(FlatProcess2DInputD** holder, FlatProcess2DInputD* record) { ResetFlatProcess2DInputD(holder, record); }
    template <class D>
    static void Destroy(D& task) noexcept
    {
        DestroyFlatProcess2DTaskData(task);
    }
    template <class D>
    static HRESULT Run(const D& task, IJobProgress* progress, IUnknown** outcome)
    {
        return RunFlatProcess2DTask(task, progress, outcome);
    }
    template <class D>
    static uint32_t StreamSize(const D& task)
    {
        return FlatProcess2DTaskStreamSize(task);
    }
    template <class D>
    static void Write(ISequentialStream* stream, const D& task)
    {
        WriteFlatProcess2DTask(stream, task);
    }
    template <class D>
    static void Read(ISequentialStream* stream, D& task)
    {
        ReadFlatProcess2DTask(stream, task);
    }
};

template <class Real>
class CoBSFlatProcess2DTask final : public SingleRecordTask<CoBSFlatProcess2DTask<Real>, FlatProcess2DTaskKind, Real> {
public:
    using Input = StochasticInputOf<Real>;

    // The argument order changes on the way: (3, &input, 2, 4) becomes Accept(3, 2, &input, 4).
    // Mode and cell ratio are then neighbouring integers, so swapping them would still compile.
    // The explicit this is needed because the base depends on Real.
    HRESULT SetParameters(int32_t mode, Input* input, int32_t cellRatio, int32_t threadCount) override
    {
        return this->Accept(mode, cellRatio, input, threadCount);
    }
};

using CoBSFlatProcess2DTaskF = CoBSFlatProcess2DTask<float>;
using CoBSFlatProcess2DTaskD = CoBSFlatProcess2DTask<double>;
