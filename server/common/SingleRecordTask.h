// The body of the task classes that hold one input record: the record is set
// once by SetParameters in the client's process and copied by value into the
// job-control server's process through the class's own IMarshal.
//
// Kind names the record's operations: Interface<Real> (Own, ownIid,
// classId), Input<Real>, Data<Real>, Outcome<Real>, and the static Move,
// Reset, Destroy, Run, StreamSize, Write and Read of its task data.
#pragma once

#include "server/common/ComObjects.h"
#include "server/common/GuardedTaskRun.h"
#include "server/common/TaskMarshal.h"

// SetResamplingParameters of the rifted kinds: copies the block and the
// switch into the task data, before or after SetParameters; a null block is
// E_POINTER.
template <class Data, class Real>
HRESULT StoreResampling(Data& task, const ResamplingParametersT<Real>* block, Real resamplingSwitch) noexcept
{
    if (!block)
        return E_POINTER;
    task.resampling = *block;
    task.resamplingSwitch = resamplingSwitch;
    return S_OK;
}

template <class Derived, class Kind, class Real>
class SingleRecordTask
    : public BSTask<typename Kind::template Interface<Real>::Own, Kind::template Interface<Real>::ownIid,
                    Kind::template Interface<Real>::classId> {
public:
    using Input = typename Kind::template Input<Real>;

    // A new empty task (count 0): the result of its QueryInterface.
    static HRESULT CreateInstance(REFIID riid, void** ppv)
    {
        auto* fresh = new Derived();
        return fresh->QueryInterface(riid, ppv);
    }

    // Runs the task in this process; the task is left as it was.
    HRESULT Run(IJobProgress* progress, IUnknown** outcome) override
    {
        return GuardedTaskRun([&] { return Kind::Run(task_, progress, outcome); });
    }
    HRESULT CreateEmptyOutcome(IUnknown** outcome) override
    {
        return CreateEmptyOutcomeOf<typename Kind::template Outcome<Real>>(outcome);
    }

    // By value, for IBSJob only, in any context.
    HRESULT GetMarshalSizeMax(REFIID riid, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        return TaskMarshalSizeMax(riid, size, task_, [](const auto& t) { return Kind::StreamSize(t); });
    }
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void*, DWORD, void*, DWORD) override
    {
        return MarshalTask(stream, riid, task_, [](IStream* s, const auto& t) { Kind::Write(s, t); });
    }
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override
    {
        return UnmarshalTask(*this, stream, riid, ppv, task_, [](IStream* s, auto& t) { Kind::Read(s, t); });
    }

    ~SingleRecordTask() override { Kind::Destroy(task_); }

protected:
    typename Kind::template Data<Real>& TaskData() noexcept { return task_; }

    // Takes one record for good: a second call is KVS::EInternal and changes
    // nothing (the caller's record keeps its arrays). A null record is
    // E_POINTER.
    HRESULT Accept(int32_t mode, int32_t cellRatio, Input* input, int32_t threadCount)
    {
        if (!input)
            return E_POINTER;
        return KVS::GuardedCall([&] {
            if (task_.input)
                throw KVS::EInternal();
            task_.mode = mode;
            task_.cellRatio = cellRatio;
            Kind::Reset(&task_.input, Kind::Move(input));
            task_.threadCount = threadCount;
            return S_OK;
        });
    }

private:
    typename Kind::template Data<Real> task_{};
};
