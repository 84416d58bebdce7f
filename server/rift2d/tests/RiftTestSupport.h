// What the rifted task tests share: the classes and interfaces of each
// precision, and a fresh task object.
#pragma once

#include <gtest/gtest.h>

#include "server/rift2d/RiftTasks.h"

namespace rifttasktest {

template <class Real>
struct Kinds;
template <>
struct Kinds<float> {
    using Task = CoBSRiftField2DTaskF;
    using Own = IBSRiftField2DTaskF;
    using Input = RiftField2DInputF;
    using Data = RiftField2DTaskDataF;
    using OutcomeOwn = IBSRiftField2DOutcomeF;
    static constexpr const IID& own = IID_IBSRiftField2DTaskF;
    static constexpr const IID& outcomeOwn = IID_IBSRiftField2DOutcomeF;
};
template <>
struct Kinds<double> {
    using Task = CoBSRiftField2DTaskD;
    using Own = IBSRiftField2DTaskD;
    using Input = RiftField2DInputD;
    using Data = RiftField2DTaskDataD;
    using OutcomeOwn = IBSRiftField2DOutcomeD;
    static constexpr const IID& own = IID_IBSRiftField2DTaskD;
    static constexpr const IID& outcomeOwn = IID_IBSRiftField2DOutcomeD;
};

// A new empty task holding one reference through its own interface.
template <class Real>
typename Kinds<Real>::Own* NewTask()
{
    void* p = nullptr;
    EXPECT_EQ(Kinds<Real>::Task::CreateInstance(Kinds<Real>::own, &p), S_OK);
    return static_cast<typename Kinds<Real>::Own*>(p);
}

} // namespace rifttasktest
