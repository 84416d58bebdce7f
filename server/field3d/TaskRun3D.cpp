#include "server/field3d/TaskRun3D.h"

#include "engine/field3d/GridSampling3D.h"
#include "engine/field3d/MemoryEstimate3D.h"
#include "server/field3d/Outcomes3D.h"
#include "server/common/ProgressStages.h"
#include "server/common/SingleRecordRun.h"

namespace {

// The part of the stage's scale the fit may use; nothing is reported after
// it.
constexpr double kFit3DEnd = 490.0;

template <class Real>
struct RunState3D {
    SplineField3D<Real> field{};
    FlatField3DOutcomeDataT<Real> results{};
    ~RunState3D()
    {
        DestroyFlatField3DOutcomeData(results);
        SplineField3D<Real>::Destroy(field);
    }
};

template <int Order, class Real>
HRESULT RunWith(const FlatField3DTaskDataOf<Real>& task, ThreadPool& pool, IJobProgress* progress,
                IUnknown** outcome)
{
    // Refused before anything is allocated: on a machine that overcommits,
    // a fit beyond the memory is not refused by the allocator but killed by
    // the kernel while it fills its pages, with every job of the server.
    const auto& n = task.input->cellCounts;
    RequireMemoryForFlatField3DTask(task.mode, n.nz, n.ny, n.nx, task.cellRatio, sizeof(Real),
                                    task.input->solver.kind);
    SingleStageProgress stage(progress);
    RunState3D<Real> run;
    BuildField3D<Order, Real>(run.field, pool, *task.input, stage, 0.0, kFit3DEnd);
    SampleField3DValues<Order, Real>(run.field, run.results.valueGrid, task.cellRatio);
    SampleField3DGradients<Order, Real>(run.field, run.results.gradientGrid, task.cellRatio);
    return HandOutOutcome<CoBSFlatField3DOutcome<Real>>(run.results, outcome);
}

template <class Real>
HRESULT Run(const FlatField3DTaskDataOf<Real>& task, IJobProgress* progress, IUnknown** outcome)
{
    return RunByMode(task, [&](auto order, ThreadPool& pool) {
        return RunWith<decltype(order)::value, Real>(task, pool, progress, outcome);
    });
}

} // namespace

HRESULT RunFlatField3DTask(const FlatField3DTaskDataF& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run<float>(task, progress, outcome);
}

HRESULT RunFlatField3DTask(const FlatField3DTaskDataD& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run<double>(task, progress, outcome);
}
