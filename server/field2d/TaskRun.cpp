#include "server/field2d/TaskRun.h"

#include "engine/field2d/MemoryEstimate.h"
#include "engine/progress/StageProgress.h"
#include "platform/win/Memory.h"

#include "server/field2d/OutcomeBuilders.h"
#include "server/field2d/Outcomes.h"

namespace {

// What a run holds besides the pool and the stages, freed on every path.
template <class Engine>
struct RunState {
    typename Engine::Field relief{};
    typename Engine::Nodes reliefNodes{};
    FlatField2DOutcomeDataT<typename Engine::RealType> results{};
    ~RunState()
    {
        DestroyFlatField2DOutcomeData(results);
        FreeNodeTable(reliefNodes);
        Engine::Field::Destroy(relief);
    }
};

template <class Engine, class Task>
HRESULT RunWith(const Task& task, ThreadPool& pool, IJobProgress* progress, IUnknown** outcome)
{
    using Real = typename Engine::RealType;
    const auto& input = *task.input;
    const auto& lists = task.properties;
    const int32_t propertyCount = PropertyCountOf(lists);

    StageProgressList stages(progress, propertyCount);
    const double scale = kStageFullScale;
    RunState<Engine> run;
    auto& results = run.results;

    StageProgressItem& relief = stages.Stage(0);
    Engine::Fit(run.relief, pool, input, typename Engine::Slopes{}, relief, 0.0,
                ProgressPoint(0.0, scale, kStageFitShare));
    // The factor went with the fit, most of it in the arenas of the pool's
    // threads, where the node table made next on this thread cannot reuse
    // it: given back beside the sampling, it is never resident together
    // with the nodes.
    Win::GiveFreedMemoryBack();
    Engine::SampleNodes(run.relief, run.reliefNodes, pool, task.cellRatio, relief,
                        ProgressPoint(0.0, scale, kStageFitShare), scale);
    // The closing report's answer is not looked at, and the steps between the
    // sampling and it take most of a second on a large grid (the node table
    // copied over, the data points evaluated): a stop asked meanwhile is
    // taken at the next due report of the stage, and at the latest by one
    // report just before the closing one, instead of after the whole run and
    // the transfer of its outcome.
    results.reliefNodes = MoveNodeTable(run.reliefNodes);
    ReportOrStop(relief, scale);

    results.valueLayerFits = BuildValueLayerFits<Engine>(run.relief, input);
    results.normalLayerFits = BuildNormalLayerFits<Engine>(run.relief, input);
    results.normalLayerNormals = BuildNormalLayerNormals<Engine>(run.relief, input);
    if (relief.Report(scale))
        throw GTSR::Exeptions::EAborted();
    relief.Report(kStageFullScale);

    int32_t stageCounter = 0;
    const FlatPropertyContext<Engine> context{lists, run.relief, pool, stages, stageCounter, scale};
    results.propertyValues =
        GenerateArray<RowTable<Real>>(lists.determined.count, [](RowTable<Real>&, int32_t) {});
    results.propertyNodes = GenerateArray<RowTable<SurfaceNodeT<Real>>>(
        lists.determined.count, [&](RowTable<SurfaceNodeT<Real>>& nodes, int32_t i) {
            BuildFlatDeterminedProperty(context, i, nodes, results.propertyValues);
        });
    // The stochastic properties follow on the next stages (D + 1, ...).
    results.stochasticPropertyValues =
        GenerateArray<RowTable3D<Real>>(lists.stochastic.count, [](RowTable3D<Real>&, int32_t) {});
    results.stochasticPropertyNodes = GenerateArray<RowTable<SurfaceNodeT<Real>>>(
        lists.stochastic.count, [&](RowTable<SurfaceNodeT<Real>>& nodes, int32_t j) {
            BuildFlatStochasticProperty(context, j, nodes, results.stochasticPropertyValues);
        });

    results.geometry = FlatGridGeometry(run.relief, task.cellRatio);
    IBSOutcome* made = FlatField2DOutcomeKind<Real>::Class::Create(results);
    const HRESULT hr = made->QueryInterface(IID_IBSOutcome, reinterpret_cast<void**>(outcome));
    made->Release();
    return hr;
}

template <class Task>
HRESULT Run(const Task& task, IJobProgress* progress, IUnknown** outcome)
{
    using Real = typename std::remove_pointer_t<decltype(task.input)>::RealType;
    ThreadPool pool(task.threadCount);
    if (!task.input)
        throw KVS::EInternal();
    RequireMemoryForFlatFieldTask(task.mode, task.input->windowLow, task.input->windowHigh, task.cellRatio,
                                  sizeof(Real));
    switch (task.mode) {
    case 2:
        return RunWith<FlatFieldEngine<Real, 2>>(task, pool, progress, outcome);
    case 3:
        return RunWith<FlatFieldEngine<Real, 3>>(task, pool, progress, outcome);
    default:
        return E_NOTIMPL;
    }
}

} // namespace

HRESULT RunFlatField2DTask(const FlatField2DTaskDataF& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run(task, progress, outcome);
}

HRESULT RunFlatField2DTask(const FlatField2DTaskDataD& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run(task, progress, outcome);
}
