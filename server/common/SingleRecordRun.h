// The frame of a run of a single-record task: its own worker pool, the mode
// picking the spline order, and the outcome object handed out through
// IBSOutcome.
#pragma once

#include <type_traits>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "interfaces/JobInterfaces.h"

// Mode 2 runs the quadratic fit, mode 3 the cubic one: runOrder(order, pool)
// with order a std::integral_constant<int, 3 or 4>. Other modes are
// E_NOTIMPL; a task without input is KVS::EInternal.
template <class Data, class RunOrder>
HRESULT RunByMode(const Data& task, RunOrder&& runOrder)
{
    ThreadPool pool(task.threadCount);
    if (!task.input)
        throw KVS::EInternal();
    switch (task.mode) {
    case 2:
        return runOrder(std::integral_constant<int, 3>{}, pool);
    case 3:
        return runOrder(std::integral_constant<int, 4>{}, pool);
    default:
        return E_NOTIMPL;
    }
}

// A new outcome object made from the results, handed out as IBSOutcome.
template <class Outcome, class Results>
HRESULT HandOutOutcome(Results& results, IUnknown** outcome)
{
    IBSOutcome* made = Outcome::Create(results);
    const HRESULT hr = made->QueryInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome));
    made->Release();
    return hr;
}
