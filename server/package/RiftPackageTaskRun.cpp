/*
 * Runs a task from input record to outcome in one call. The mode selects the order at run time,
 * and the order then fixes the template that builds the model, collects its outputs and hands them
 * out. Failures leave as exceptions, with the locals cleaning up on the way.
 */
#include "server/package/RiftPackageTaskRun.h"

#include "engine/solver/TreeSolver.h"
#include "engine/package/PackageTreeSolver.h"
#include "engine/package/PackageBuild.h"
#include "server/common/ProgressStages.h"
#include "server/package/RiftPackageOutcomes.h"
#include "server/package/RiftPackageOutputs.h"
#include "server/common/SingleRecordRun.h"

namespace {

template <class Real>
struct PackageRunResults {
    RiftPackageOutcomeDataT<Real> data{};
    // Creating the outcome empties the data, so lists are freed here when no outcome took them.
    ~PackageRunResults() { DestroyRiftPackageOutcomeData(data); }
};

template <int K, class Task>
HRESULT RunWith(const Task& task, ThreadPool& pool, IJobProgress* progress, IUnknown** outcome)
{
    using Real = decltype(task.resamplingSwitch);
    SingleStageProgress stage(progress);
    PackageNodeT<K, Real> model;
    BuildRiftPackage<K, Real>(model, pool, *task.input, stage, 0.0, kStageFullScale, kPackageTreeSolverFactories);
    PackageRunResults<Real> results;
    CollectPackageOutputs<K, Real>(model, task, results.data);
    return HandOutOutcome<CoBSRiftPackageLDOutcome<Real>>(results.data, outcome);
}

template <class Task>
HRESULT RunTask(const Task& task, IJobProgress* progress, IUnknown** outcome)
{
    // The order arrives as a type, so its value can serve as a template argument.
    return RunByMode(task, [&](auto order, ThreadPool& pool) {
        return RunWith<decltype(order)::value>(task, pool, progress, outcome);
    });
}

} // namespace

HRESULT RunRiftPackageTask(const RiftPackageTaskDataF& task, IJobProgress* progress, IUnknown** outcome)
{
    return RunTask(task, progress, outcome);
}
HRESULT RunRiftPackageTask(const RiftPackageTaskDataD& task, IJobProgress* progress, IUnknown** outcome)
{
    return RunTask(task, progress, outcome);
}
