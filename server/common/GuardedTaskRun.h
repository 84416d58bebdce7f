// The boundary of a task's run in the computation server. The caller of a
// task sees only the code the run answers, so where the failure was thrown
// and why is written to this process's log here, before the code leaves.
#pragma once

#include "base/Exceptions.h"

// As KVS::GuardedCall, and a failure other than an abort is logged with its
// note (KVS::LogCurrentFailure).
template <class F>
HRESULT GuardedTaskRun(F&& f) noexcept
{
    return KVS::GuardedCall([&] {
        try {
            return f();
        } catch (...) {
            if (KVS::CurrentExceptionCode() != KVS::kCodeAborted)
                KVS::LogCurrentFailure("the task");
            throw;
        }
    });
}
