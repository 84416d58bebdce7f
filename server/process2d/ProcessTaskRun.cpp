/*
 * Runs one flat process task from fitting to the finished outcome object. The task selects an
 * order and a thread pool, the field is fitted, each realisation is sampled into a node table, and
 * the field is evaluated at the trend and condition points. Fitting has to come first because all
 * later steps read the fitted field.
 */
#include "server/process2d/ProcessTaskRun.h"

#include "engine/process/ProcessSampling.h"
#include "engine/solver/TreeSolver.h"
#include "server/field2d/OutcomeBuilders.h"
#include "server/process2d/ProcessOutcomes.h"
#include "server/common/ProgressStages.h"
#include "server/common/SingleRecordRun.h"

namespace {

// Owns everything the run allocates, so an exception at any step frees it. Results already moved
// into an outcome are empty by then and are not freed twice.
template <class Real>
struct ProcessRunState {
    ProcessField2D<Real> field{};
    Table2D<GridNode<Real>> nodes{};
    FlatProcess2DOutcomeDataT<Real> results{};
    ~ProcessRunState()
    {
        DestroyFlatProcess2DOutcomeData(results);
        FreeNodeTable(nodes);
        ProcessField2D<Real>::Destroy(field);
    }
};

// Per layer, per point of the layer, the value of every realisation there.
// A layer list or layer whose count is negative, or positive without a
// block, is KVS::ERange.
template <int Order, class Real, class Layers>
KVS::Array<KVS::Array<KVS::Array<Real>>> PointValues(const ProcessField2D<Real>& field, const Layers& layers)
{
    CheckHeldBlock(layers.items, layers.count);
    // Layers of 3 and 1 points with 5 realisations give lists of 3 and 1 entries, each holding 5
    // values.
    return GenerateArray<KVS::Array<KVS::Array<Real>>>(layers.count, [&](auto& rows, int32_t l) {
        const auto& layer = layers.items[l];
        CheckHeldBlock(layer.items, layer.count);
        rows = GenerateArray<KVS::Array<Real>>(layer.count, [&](KVS::Array<Real>& values, int32_t p) {
            const auto& point = layer.items[p];
            EvaluateProcessField<Order, Real>(field, values, WorldPointOf<Real>{point.x, point.y});
        });
    });
}

template <int Order, class Real>
HRESULT RunWith(const FlatProcess2DTaskDataOf<Real>& task, ThreadPool& pool, IJobProgress* progress,
                IUnknown** outcome)
{
    const auto& input = *task.input;
    SingleStageProgress stage(progress);
    ProcessRunState<Real> run;
    FitProcessField2D<Order, Real>(run.field, pool, input, Table2D<SlopePair<Real>>{}, stage, 0.0,
                                   kStageFullScale, kTreeSolverFactories);
    auto& results = run.results;
    results.realisationNodes = GenerateArray<RowTable<SurfaceNodeT<Real>>>(
        run.field.realizations.count, [&](RowTable<SurfaceNodeT<Real>>& nodes, int32_t k) {
            // The table is sampled into the run state, not a local, so it is still freed if a step
            // fails before it is moved into the results.
            SampleProcessFieldNodes<Order, Real>(run.field, run.nodes, k, task.cellRatio);
            nodes = MoveNodeTable(run.nodes);
        });
    results.trendPointValues = PointValues<Order>(run.field, input.trendLayers);
    results.conditionPointValues = PointValues<Order>(run.field, input.conditionLayers);
    return HandOutOutcome<CoBSFlatProcess2DOutcome<Real>>(results, outcome);
}

template <class Real>
HRESULT Run(const FlatProcess2DTaskDataOf<Real>& task, IJobProgress* progress, IUnknown** outcome)
{
    // The order arrives as a type carrying a constant, which lets it serve as a template argument.
    return RunByMode(task, [&](auto order, ThreadPool& pool) {
        return RunWith<decltype(order)::value, Real>(task, pool, progress, outcome);
    });
}

} // namespace

HRESULT RunFlatProcess2DTask(const FlatProcess2DTaskDataF& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run<float>(task, progress, outcome);
}

HRESULT RunFlatProcess2DTask(const FlatProcess2DTaskDataD& task, IJobProgress* progress, IUnknown** outcome)
{
    return Run<double>(task, progress, outcome);
}
